/*
 * Tests that the stored state loads from a JSON object or from an array in key order, fills
 * missing keys with defaults, skips unknown keys and refuses values of the wrong shape. A written
 * state is read back through state_text and state_from_text and compared through coin_json, which
 * also fixes the order of a coin's keys.
 */
#include "feeds/unlock_docs/records.h"

#include "feeds/unlock_docs/test_support.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlock_docs {
namespace {

TEST(StateText, ASparseCoinAndExtraKeysLoad) {
  // "extra" and "future_key" are unknown and skipped, and the largest uint64_t must load exactly
  // into hash.
  auto got = state_from_text(R"({"extra": 1, "last_read": 7,
    "coins": {"ABC": {"coin": "ABC", "price": null, "hash": 18446744073709551615, "schedule": {"found": true},
                      "future_key": true}}})");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->last_find, 0);
  EXPECT_EQ(got->last_read, 7);
  ASSERT_EQ(got->coins.size(), 1u);
  const DocCoin& c = got->coins.at("ABC");
  // The stored null price reads as 0.
  EXPECT_EQ(c.price, 0);
  EXPECT_EQ(c.hash, 18446744073709551615ull);
  ASSERT_TRUE(c.schedule);
  EXPECT_TRUE(c.schedule->found);
  EXPECT_FALSE(c.tge);
  EXPECT_TRUE(c.unlocks.empty());
  EXPECT_EQ(c.stage, "");
}

TEST(StateText, TheArrayFormLoads) {
  // Positional form: 5 and 6 fill last_find and last_read, and the coin's array stops after "coin"
  // and "name", so its other fields keep their defaults.
  auto got = state_from_text(R"([5, 6, {"ABC": ["ABC", "Abc"]}])");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->last_find, 5);
  EXPECT_EQ(got->last_read, 6);
  EXPECT_EQ(got->coins.at("ABC").name, "Abc");
}

TEST(StateText, AWrittenStateReadsBackInKeyOrder) {
  DocsState s;
  s.last_find = 11;
  s.last_read = 12;
  DocCoin c = testing::coin("ABC");
  c.links = {"https://abc.example"};
  c.pages = {{"https://abc.example/t", "Tokenomics", 25, 4000}};
  c.hash = 5;
  c.read_hash = 7;
  c.tge = "2025-03";
  c.schedule = Schedule{true, "", "2025-01-01", std::nullopt, {testing::group("Team", "insiders", 10)}, ""};
  c.unlocks = {{"docs-abc-1", "ABC", "ABC Project", 1000, 10, 1000, {{"Team", "insiders", 10}}}};
  c.status = "ok";
  // Infinity is not finite, so it is written as null and comes back as 0; the expected coin is set
  // to 0 before comparing.
  c.price = std::numeric_limits<double>::infinity();  // written as null, read as 0
  s.coins.emplace("ABC", c);

  const std::string text = state_text(s);
  auto back = state_from_text(text);
  ASSERT_TRUE(back) << back.error().message;
  c.price = 0;
  // DocCoin has no operator==, so the two coins are compared as their JSON forms.
  EXPECT_EQ(coin_json(back->coins.at("ABC")), coin_json(c));
  EXPECT_EQ(back->last_find, 11);

  std::vector<std::string> keys;
  const nlohmann::ordered_json written = coin_json(c);
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"coin", "name", "gecko", "symbol", "price", "circ", "total", "links", "links_at",
                                            "user_urls", "pages", "pdf", "found_at", "stage", "note", "hash", "read_hash",
                                            "read_at", "schedule", "tge", "unlocks", "status", "review_note"}));
  // The state's own keys come first in their fixed order, so the text opens with last_find.
  EXPECT_EQ(text.substr(0, 13), R"({"last_find":)");
}

TEST(StateText, AStoredCoinOfTheWrongShapeIsRefused) {
  // A string where links expects an array, and an array where coins expects an object, are both
  // refused.
  EXPECT_FALSE(state_from_text(R"({"coins": {"ABC": {"links": "https://abc.example"}}})"));
  EXPECT_FALSE(state_from_text(R"({"coins": []})"));
  EXPECT_FALSE(state_from_text("not json"));
}

}  // namespace
}  // namespace tw::feeds::unlock_docs
