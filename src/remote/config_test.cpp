/*
 * Tests code generation and the record's repair and storage. A scripted ByteSource makes each
 * generated code exact, while one test uses the system source only to check the code's shape and
 * that two codes differ.
 */
#include "remote/config.h"

#include <gtest/gtest.h>

#include <deque>

#include "json/json.h"

using namespace tw::remote;

namespace {

// Hands out the scripted bytes, then zeros.
ByteSource scripted(std::deque<unsigned char> bytes) {
  // The shared_ptr lets every copy of the std::function share one queue, so bytes stay consumed
  // across calls.
  auto left = std::make_shared<std::deque<unsigned char>>(std::move(bytes));
  return [left](std::span<unsigned char> out) {
    for (auto& b : out) {
      if (left->empty()) {
        // Once the script runs out, zeros map to '0', which makes a fresh code 32 '0's.
        b = 0;
        continue;
      }
      b = left->front();
      left->pop_front();
    }
  };
}

const std::string kCode24 = "ABC-def_ghi jkl.mno/pqrs";  // 24 bytes, outside 0-9a-z

}  // namespace

TEST(AccessCode, RejectsTheTopBytesAndTakesTheRestModulo36) {
  // 252..255 are drawn again; 0 -> '0', 35 -> 'z', 36 -> '0', 71 -> 'z', 251 -> 251 % 36 = 35 -> 'z'.
  std::string code = new_access_code(scripted({252, 253, 254, 255, 0, 35, 36, 71, 251, 10}));
  ASSERT_EQ(code.size(), kCodeLength);
  // 252–255 are skipped; 0, 35, 36, 71, 251 and 10 map to 0, z, 0, z, z and a.
  EXPECT_EQ(code.substr(0, 6), "0z0zza");
  // The other 26 characters come from the zero bytes in the same 64-byte pool.
  EXPECT_EQ(code.substr(6), std::string(26, '0'));
}

TEST(AccessCode, FromTheSystemSourceIs32LowerCaseLettersAndDigits) {
  auto a = new_access_code(system_random()), b = new_access_code(system_random());
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(RemoteCfg, RepairOfTheStoredRecord) {
  // With an empty script, every new code is `fresh`, so a replaced token can be compared exactly.
  const auto random = scripted({});
  const std::string fresh(32, '0');
  struct Case {
    std::optional<std::string> stored;
    RemoteCfg want;
  };
  const std::string tok = "\"token\":\"" + kCode24 + "\"";
  // Ports 1023 and 65536 fall outside the range, -1 is below it, 8787.5 and 9000.0 are floats,
  // "8787" is a string, and the largest uint64 is clamped and then rejected; the string "true" and
  // the number 1 are not booleans; a 23-byte token and a numeric token are both replaced.
  const std::vector<Case> cases = {
      {std::nullopt, {fresh, false, 8787, false}},
      {"not json", {fresh, false, 8787, false}},
      {"[1,2]", {fresh, false, 8787, false}},
      {"{" + tok + ",\"port\":1023}", {kCode24, false, 8787, false}},
      {"{" + tok + ",\"port\":1024}", {kCode24, false, 1024, false}},
      {"{" + tok + ",\"port\":65535}", {kCode24, false, 65535, false}},
      {"{" + tok + ",\"port\":65536}", {kCode24, false, 8787, false}},
      {"{" + tok + ",\"port\":-1}", {kCode24, false, 8787, false}},
      {"{" + tok + ",\"port\":8787.5}", {kCode24, false, 8787, false}},
      {"{" + tok + ",\"port\":9000.0}", {kCode24, false, 8787, false}},
      {"{" + tok + ",\"port\":\"8787\"}", {kCode24, false, 8787, false}},
      {"{" + tok + ",\"port\":18446744073709551615}", {kCode24, false, 8787, false}},
      {"{" + tok + ",\"enabled\":true,\"tailscale_only\":true,\"port\":9001}", {kCode24, true, 9001, true}},
      {"{" + tok + ",\"enabled\":\"true\",\"tailscale_only\":1}", {kCode24, false, 8787, false}},
      {"{\"token\":\"" + kCode24.substr(1) + "\"}", {fresh, false, 8787, false}},  // 23 bytes
      {"{\"token\":12345678901234567890123456}", {fresh, false, 8787, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair(c.stored, random), c.want) << c.stored.value_or("(none)");
  }
}

TEST(RemoteCfg, StoredFormIsCompactWithSortedKeys) {
  EXPECT_EQ(stored_form({"abc", true, 9000, false}), R"({"enabled":true,"port":9000,"tailscale_only":false,"token":"abc"})");
  const RemoteCfg round{kCode24, true, 4321, true};
  // A round trip through the stored text gives back the same record, with the non-alphanumeric
  // 24-byte code kept.
  EXPECT_EQ(repair(stored_form(round), scripted({})), round);
}
