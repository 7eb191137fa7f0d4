/*
 * Round-trip and boundary tests for the record JSON forms. They cover the writers' key order and
 * which Event members are required. They check that a non-finite price is written as null and then
 * fails the read. They check that a Manual tolerates missing and unknown keys but not wrong types
 * or a repeated key. They check that a Cache needs fetched and events but defaults ver to 0.
 */
#include "feeds/unlocks/event.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"

namespace tw::feeds::unlocks {
namespace {

using nlohmann::json;

// A fixed event whose tokens, 15, equal the sum of its two allocs, 10 and 5; the second alloc has
// an empty recipient.
Event sample() {
  Event e;
  e.id = "alpha:1700000000";
  e.ts = 1'700'000'000'000;
  e.name = "Alpha";
  e.coin = "ABC";
  e.gecko = "alpha";
  e.slug = "alpha";
  e.tokens = 15;
  e.price = 2.5;
  e.circ = 5000;
  e.allocs = {{"Team", "insiders", 10}, {"", "airdrop", 5}};
  return e;
}

TEST(EventJson, WritesItsKeysInOrderAndReadsBack) {
  const auto written = event_json(sample());
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "ts", "name", "coin", "gecko", "slug", "tokens", "price", "circ",
                                            "allocs", "manual", "docs", "src"}));
  auto back = event_from_json(json::parse(written.dump()));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, sample());
}

TEST(EventJson, RequiredMembersAndDefaults) {
  json full = json::parse(event_json(sample()).dump());
  // Each required member is removed in turn from a full record, and every such read must fail.
  for (const char* key : {"id", "ts", "name", "coin", "gecko", "slug", "tokens", "price", "circ", "allocs"}) {
    json missing = full;
    missing.erase(key);
    EXPECT_FALSE(event_from_json(missing)) << key;
  }
  json wrong = full;
  wrong["ts"] = "1700000000000";
  EXPECT_FALSE(event_from_json(wrong));
  Event nan = sample();
  nan.price = std::numeric_limits<double>::quiet_NaN();
  const json nulled = json::parse(event_json(nan).dump());
  EXPECT_TRUE(nulled["price"].is_null()) << "not finite is written as null";
  EXPECT_FALSE(event_from_json(nulled)) << "and null fails the read";

  // Dropping the three optional members and adding an unknown key still reads, with the dropped
  // ones at their defaults.
  json lean = full;
  lean.erase("manual");
  lean.erase("docs");
  lean.erase("src");
  lean["extra"] = 1;
  auto read = event_from_json(lean);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->manual);
  EXPECT_EQ(read->src, "");
}

TEST(ManualJson, EveryKeyMayBeMissingButNotMistypedOrTwice) {
  auto empty = manual_from_text("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Manual{});
  auto some = manual_from_text(R"({"coin":"ALLO","ts":1700000000000,"tokens":5,"allocs":[{"to":"a","cat":"b","tokens":5}],"x":1})");
  ASSERT_TRUE(some) << some.error().message;
  EXPECT_EQ(some->coin, "ALLO");
  EXPECT_EQ(some->allocs.size(), 1u);
  EXPECT_FALSE(manual_from_text(R"({"coin":"A","coin":"B"})")) << "a key given twice";
  EXPECT_FALSE(manual_from_text(R"({"ts":"soon"})"));
  EXPECT_FALSE(manual_from_text("[1]"));

  // A circ of 0 still round-trips as a number, and two equal records stay two in the read-back
  // list.
  Manual m{"allo-1", "ALLO", "Allora", 1'700'000'000'000, 1000, 0, {{"Team", "insiders", 600}}};
  const auto written = manual_json(m);
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "coin", "name", "ts", "tokens", "circ", "allocs"}));
  auto list = manuals_from_text(manuals_text({m, m}));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Manual>{m, m}));
}

TEST(CacheJson, VersionDefaultsToZeroAndEventsAreRequired) {
  Cache c{kCacheVersion, 42, {sample()}};
  auto back = cache_from_text(cache_text(c));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->ver, 2u);
  EXPECT_EQ(back->fetched, 42);
  EXPECT_EQ(back->events, c.events);
  auto old = cache_from_text(R"({"fetched": 7, "events": []})");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->ver, 0u);
  // No fetched fails, no events fails, and an event missing its members fails the whole cache.
  EXPECT_FALSE(cache_from_text(R"({"ver": 2, "events": []})"));
  EXPECT_FALSE(cache_from_text(R"({"ver": 2, "fetched": 1})"));
  EXPECT_FALSE(cache_from_text(R"({"ver": 2, "fetched": 1, "events": [{"id": "x"}]})"));
  EXPECT_FALSE(cache_from_text("not json"));
}

}  // namespace
}  // namespace tw::feeds::unlocks
