/*
 * Checks the exact refusal texts and the accepted ranges of the argument readers, the wording of
 * each style for an absent key, record reading through Fields, and that read_args stops at the
 * first refusal. Texts are compared whole, so any change of wording in the readers shows up here.
 */
#include "base/args.h"

#include <gtest/gtest.h>

#include "json/json.h"

using nlohmann::json;
using tw::base::Args;
using tw::base::ArgStyle;

namespace {

// Puts one JSON value under key k, reads it as T in window style and returns the refusal message,
// or "accepted" when the read succeeds.
template <class T>
std::string refusal(const char* value_json) {
  json args = {{"k", json::parse(value_json)}};
  auto r = Args(args, "cmd").get<T>("k");
  return r ? std::string("accepted") : r.error().message;
}

// Window-style prefix that every refusal from the helper carries before its reason.
constexpr const char* kPrefix = "invalid args `k` for command `cmd`: ";

}  // namespace

TEST(Args, RefusalsNameKeyCommandAndReason) {
  struct Case {
    std::string got;
    std::string reason;
  };
  // 9223372036854775808 is INT64_MAX + 1, so the JSON library holds it unsigned and it is refused
  // as a value, while 1e3 parses as a float and is refused as a type; a map inside an optional
  // still reaches the inner reader, since only null or absence read as empty.
  const Case cases[] = {
      {refusal<std::string>("5"), "invalid type: integer `5`, expected a string"},
      {refusal<std::string>("null"), "invalid type: null, expected a string"},
      {refusal<int64_t>("1.5"), "invalid type: floating point `1.5`, expected i64"},
      {refusal<int64_t>("1e3"), "invalid type: floating point `1000.0`, expected i64"},
      {refusal<int64_t>("\"7\""), "invalid type: string \"7\", expected i64"},
      {refusal<int64_t>("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {refusal<uint32_t>("-1"), "invalid value: integer `-1`, expected u32"},
      {refusal<uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {refusal<uint64_t>("-3"), "invalid value: integer `-3`, expected u64"},
      {refusal<double>("true"), "invalid type: boolean `true`, expected f64"},
      {refusal<bool>("[]"), "invalid type: sequence, expected a boolean"},
      {refusal<std::vector<std::string>>("[\"a\", 2]"), "invalid type: integer `2`, expected a string"},
      {refusal<std::optional<uint32_t>>("{}"), "invalid type: map, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, kPrefix + c.reason);
}

TEST(Args, AcceptedValuesAndRanges) {
  // Each number sits exactly on a range limit: INT64_MIN, the u32 maximum and UINT64_MAX; "f" is
  // an integer that the double reader still accepts.
  json args = json::parse(R"({"i": -9223372036854775808, "u": 4294967295, "big": 18446744073709551615,
                              "f": 3, "b": false, "s": "x", "n": null, "any": [1, {"a": 2}]})");
  Args a(args, "cmd");
  EXPECT_EQ(*a.get<int64_t>("i"), INT64_MIN);
  EXPECT_EQ(*a.get<uint32_t>("u"), 4294967295u);
  EXPECT_EQ(*a.get<uint64_t>("big"), UINT64_MAX);
  EXPECT_EQ(*a.get<double>("f"), 3.0);
  EXPECT_EQ(*a.get<bool>("b"), false);
  EXPECT_EQ(*a.get<std::string>("s"), "x");
  EXPECT_EQ(*a.get<json>("any"), json::parse(R"([1, {"a": 2}])"));
  // Optional: absent and null both read as not given.
  EXPECT_EQ(*a.get<std::optional<int64_t>>("n"), std::nullopt);
  EXPECT_EQ(*a.get<std::optional<int64_t>>("absent"), std::nullopt);
  EXPECT_EQ(*a.get<std::optional<std::string>>("s"), "x");
}

TEST(Args, MissingKeyWordingPerStyle) {
  json args = json::object();
  // Window style refuses an absent required key before any type reader runs.
  EXPECT_EQ(Args(args, "open_url").get<std::string>("url").error().message,
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  // The remote reader sees an absent key as null.
  EXPECT_EQ(Args(args, "kv_get", ArgStyle::remote).get<std::string>("key").error().message,
            "bad argument 'key': invalid type: null, expected a string");
  // Arguments that are not an object at all hold no keys.
  json not_object = json::array();
  EXPECT_FALSE(Args(not_object, "x").get<json>("k").has_value());
}

namespace {
// A sample record with a required string, a required u32 and an optional integer, read through
// Fields below.
struct View {
  std::string symbol;
  uint32_t mask;
  std::optional<int64_t> group;
};
}  // namespace

// Fields are read in declaration order and the first refusal is returned unchanged; Args::refused
// then adds the key and command prefix.
template <>
struct tw::base::ArgType<View> {
  static Read<View> read(const json& v) {
    Fields f(v, "struct View");
    if (!f.ok()) return std::unexpected(f.refusal());
    auto symbol = f.get<std::string>("symbol");
    if (!symbol) return std::unexpected(symbol.error());
    auto mask = f.get<uint32_t>("mask");
    if (!mask) return std::unexpected(mask.error());
    auto group = f.get<std::optional<int64_t>>("group");
    if (!group) return std::unexpected(group.error());
    return View{*symbol, *mask, *group};
  }
};

TEST(Args, RecordsReportTheirFields) {
  // symbol reads successfully, so the refusal names the next field, mask.
  EXPECT_EQ(refusal<View>(R"({"symbol": "BTCUSDT"})"), std::string(kPrefix) + "missing field `mask`");
  EXPECT_EQ(refusal<View>(R"("BTCUSDT")"), std::string(kPrefix) + "invalid type: string \"BTCUSDT\", expected struct View");
  // Extra keys are ignored, so the unknown field "extra" does not refuse the record.
  EXPECT_EQ(refusal<View>(R"({"symbol": "B", "mask": 1, "extra": true})"), "accepted");
}

TEST(Args, ReadArgsStopsAtTheFirstRefusal) {
  json args = {{"level", 5}, {"msg", 7}};
  // Both values are wrong, but reading stops at level, so msg never appears in the error.
  auto r = tw::base::read_args<std::string, std::string>(Args(args, "log_js"), {"level", "msg"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid args `level` for command `log_js`: invalid type: integer `5`, expected a string");
  json good = {{"level", "warn"}, {"msg", "hi"}};
  auto ok = tw::base::read_args<std::string, std::string>(Args(good, "log_js"), {"level", "msg"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<1>(*ok), "hi");
}
