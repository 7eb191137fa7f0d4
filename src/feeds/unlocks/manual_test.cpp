/*
 * Tests clean_manual's checks and rewrites one entry at a time from a case table, then the
 * generated ids and error positions across several entries. It then runs manual_set against a
 * TestHost to check storing, the single "unlocks" emit and reading the list back.
 */
#include "feeds/unlocks/manual.h"

#include "feeds/unlocks/test_support.h"
#include "feeds/unlocks/unlocks.h"
#include "json/json.h"
#include "store/db.h"

#include <gtest/gtest.h>

#include <limits>

namespace tw::feeds::unlocks {
namespace {

using nlohmann::json;
using testing::TestHost;

// This value is in milliseconds. Integer division by 1000 gives the 1700000000 seen in the
// generated ids.
constexpr int64_t T = 1'700'000'000'000;

// This sets only the coin, the date T, the amount and the recipients. id, name and circ keep their
// defaults, so the id is always generated.
Manual entry(std::string coin, double tokens = 1000, std::vector<Alloc> allocs = {}) {
  Manual m;
  m.coin = std::move(coin);
  m.ts = T;
  m.tokens = tokens;
  m.allocs = std::move(allocs);
  return m;
}

TEST(CleanManual, ChecksAndCleansEachEntry) {
  // A case whose error is empty must pass, and only then are its coin and recipients compared.
  // coin defaults to "ALLO" because most cases use it.
  struct Case {
    const char* what;
    Manual given;
    std::string error;  // empty: passes
    std::vector<Alloc> allocs = {};
    std::string coin = "ALLO";
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Manual no_date = entry("ALLO");
  no_date.ts = 0;
  const std::string ticker = "unlock 1: the ticker should be letters and digits, like ALLO";
  // These are worked through the 0.01 % tolerance of 1000 tokens: 1000.05 is within 1000.1 and
  // 1001 is over it. A leftover of 0.05 is below the 0.1 threshold, so no remainder row is added.
  // "team" and "Insiders " are not kept categories, so both become Uncategorized.
  const Case cases[] = {
      {"blank and dollars around the ticker", entry(" $$allo "), "", {{"Unknown", "Uncategorized", 1000}}},
      {"a dash", entry("ALLO-1"), ticker},
      {"empty", entry(""), ticker},
      {"21 characters", entry(std::string(21, 'A')), ticker},
      {"20 characters", entry(std::string(20, 'A')), "", {{"Unknown", "Uncategorized", 1000}}, std::string(20, 'A')},
      {"no date", no_date, "unlock 1 (ALLO): pick a date"},
      {"no tokens", entry("ALLO", 0), "unlock 1 (ALLO): the token amount must be above 0"},
      {"negative tokens", entry("ALLO", -5), "unlock 1 (ALLO): the token amount must be above 0"},
      {"tokens not a number", entry("ALLO", nan), "unlock 1 (ALLO): the token amount must be above 0"},
      {"within 0.01 %", entry("ALLO", 1000, {{"A", "insiders", 600}, {"B", "privateSale", 400.05}}), "",
       {{"A", "insiders", 600}, {"B", "privateSale", 400.05}}},
      {"over", entry("ALLO", 1000, {{"A", "insiders", 600}, {"B", "privateSale", 401}}),
       "unlock 1 (ALLO): the recipients add up to more than the unlock"},
      {"the rest goes to Other", entry("ALLO", 1000, {{" A ", "insiders", 600}}), "",
       {{"A", "insiders", 600}, {"Other", "Uncategorized", 400}}},
      {"no remainder at 999.95", entry("ALLO", 1000, {{"A", "insiders", 999.95}}), "", {{"A", "insiders", 999.95}}},
      {"amounts of 0, below 0 or not finite are dropped",
       entry("ALLO", 1000, {{"Z", "insiders", 0}, {"N", "insiders", -1}, {"X", "insiders", nan}}), "",
       {{"Unknown", "Uncategorized", 1000}}},
      {"an unknown category", entry("ALLO", 1000, {{"", "team", 1000}}), "", {{"Other", "Uncategorized", 1000}}},
      {"an insiders recipient without a name", entry("ALLO", 1000, {{"", "insiders", 1000}}), "",
       {{"Team & insiders", "insiders", 1000}}},
      {"categories are exact", entry("ALLO", 1000, {{"x", "Insiders ", 1000}}), "", {{"x", "Uncategorized", 1000}}},
  };
  for (const Case& c : cases) {
    // Each case is cleaned as a one-entry list, so every expected message names unlock 1.
    auto got = clean_manual({c.given});
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].coin, c.coin) << c.what;
    EXPECT_EQ((*got)[0].allocs, c.allocs) << c.what;
  }
}

TEST(CleanManual, IdsSupplyAndPositions) {
  Manual named = entry("ALLO");
  named.id = " mine ";
  named.name = "  Allora ";
  named.circ = -3;
  // "allo" and "ALLO" both clean to coin ALLO and id prefix "allo". Only their positions 0 and 1
  // tell their ids apart. The named entry keeps its untrimmed id, its name is trimmed and its
  // negative circ becomes 0.
  auto got = clean_manual({entry("allo"), entry("ALLO"), named});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0].id, "allo-1700000000-0");
  EXPECT_EQ((*got)[1].id, "allo-1700000000-1") << "the same coin and time differ by position";
  EXPECT_EQ((*got)[2].id, " mine ") << "a given id stays, untrimmed";
  EXPECT_EQ((*got)[2].name, "Allora");
  EXPECT_EQ((*got)[2].circ, 0);
  // The first entry passes and the second fails on its dash, so the message carries position 2.
  auto second = clean_manual({entry("ALLO"), entry("BAD-")});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "unlock 2: the ticker should be letters and digits, like ALLO");
  // An empty list is not an error; it cleans to an empty list.
  EXPECT_TRUE(clean_manual({})->empty());
}

TEST(ManualSet, StoresReplacesAndAnnounces) {
  auto host = std::make_shared<TestHost>();
  Unlocks u;
  // The one recipient takes 21232500 of 169860000 tokens. The rest exceeds 0.01 %, so an "Other"
  // row is added, which gives the two allocs checked below.
  auto saved = manual_set(*host, u, json::parse(R"([{"coin": " $$allo ", "ts": 1700000000000, "tokens": 169860000,
      "allocs": [{"to": "Private Investors", "cat": "privateSale", "tokens": 21232500}]}])"));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0]["coin"], "ALLO");
  EXPECT_EQ((*saved)[0]["allocs"].size(), 2u);
  EXPECT_EQ(manual_get(u), *saved);
  ASSERT_EQ(host->emitted().size(), 1u);
  EXPECT_EQ(host->emitted()[0].event, "unlocks");
  // Both the stored text and a fresh Unlocks read from the store must equal the in-memory list.
  auto stored = manuals_from_text(host->db().kv_get(kManualKey).value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, u.manual());
  EXPECT_EQ(Unlocks::from_store(host->db())->manual(), u.manual()) << "read back at the next start";

  // Each of these three calls fails at a different step: the date check, a top-level object and an
  // unreadable ts. None of them changes the list or emits a second event.
  auto refused = manual_set(*host, u, json::parse(R"([{"coin": "ALLO", "ts": 0, "tokens": 1}])"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unlock 1 (ALLO): pick a date");
  auto not_list = manual_set(*host, u, json::parse(R"({"coin": "ALLO"})"));
  ASSERT_FALSE(not_list);
  EXPECT_TRUE(not_list.error().message.starts_with("not a list of unlocks: ")) << not_list.error().message;
  EXPECT_FALSE(manual_set(*host, u, json::parse(R"([{"ts": "soon"}])")));
  EXPECT_EQ(manual_get(u), *saved) << "nothing changed";
  EXPECT_EQ(host->emitted().size(), 1u);

  // An empty array is a valid list: it clears the entries and is stored as "[]".
  auto cleared = manual_set(*host, u, json::array());
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, json::array());
  EXPECT_EQ(host->db().kv_get(kManualKey), "[]");
}

}  // namespace
}  // namespace tw::feeds::unlocks
