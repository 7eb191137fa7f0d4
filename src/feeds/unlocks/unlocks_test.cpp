/*
 * Checks how the calendar's sources meet: manual_event borrowing a dataset project, all() ordering
 * dataset, manual and document unlocks and hiding covered document coins, from_store reading the
 * three stored keys with its fallbacks for old or unreadable text, and day_start's flooring.
 */
#include "feeds/unlocks/unlocks.h"

#include "feeds/unlocks/test_support.h"
#include "json/json.h"
#include "store/db.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlocks {
namespace {

using testing::dataset_event;
using testing::manual_entry;
using testing::TestHost;

// Milliseconds; dataset event ids carry the time in seconds, so an event at T is expected as
// "abc:1700000000".
constexpr int64_t T = 1'700'000'000'000;

std::vector<std::string> ids(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.id);
  return out;
}

TEST(ManualEvent, BorrowsTheDatasetProjectOfItsCoin) {
  Event covered = dataset_event("abc-protocol", "ABC", T);
  covered.name = "ABC Protocol";
  covered.circ = 777;
  Event flagged = dataset_event("flagged", "ABC", T);
  flagged.manual = true;
  // The flagged event comes first, so the borrowed project must skip it and take `covered`, the
  // first unflagged ABC event, not `other`.
  const std::vector<Event> dataset = {flagged, covered, dataset_event("other", "ABC", T)};

  Manual mine = manual_entry("m1", "ABC", T + 5);
  Event e = manual_event(mine, dataset);
  EXPECT_EQ(e.id, "manual:m1");
  EXPECT_EQ(e.slug, "abc-protocol") << "the first unflagged event of the coin";
  EXPECT_EQ(e.name, "ABC Protocol");
  EXPECT_EQ(e.gecko, "abc-protocol-gecko");
  EXPECT_EQ(e.circ, 777);
  EXPECT_EQ(e.price, 0);
  EXPECT_EQ(e.ts, T + 5);
  EXPECT_EQ(e.tokens, 50);
  EXPECT_EQ(e.allocs, mine.allocs);
  EXPECT_TRUE(e.manual);
  EXPECT_FALSE(e.docs);

  // An entry's own name and supply take precedence over the borrowed ones.
  mine.name = "Mine";
  mine.circ = 5;
  e = manual_event(mine, dataset);
  EXPECT_EQ(e.name, "Mine");
  EXPECT_EQ(e.circ, 5);

  // No dataset event of XYZ9: the slug becomes "manual-" with the coin lowercased, the name is the
  // coin, and there is no CoinGecko id or supply.
  e = manual_event(manual_entry("m2", "XYZ9", T), dataset);
  EXPECT_EQ(e.slug, "manual-xyz9");
  EXPECT_EQ(e.name, "XYZ9");
  EXPECT_EQ(e.gecko, "");
  EXPECT_EQ(e.circ, 0);
}

TEST(UnlocksAll, MergesDatasetManualAndDocsInThatOrderAtEqualTimes) {
  auto host = std::make_shared<TestHost>();
  Unlocks u;
  u.set_dataset({dataset_event("abc", "ABC", T), dataset_event("llama", "LLAMA", T + 10'000)}, T);
  // m2 sits one millisecond before T, so it sorts ahead of everything at T.
  u.set_manual({manual_entry("m1", "ABC", T), manual_entry("m2", "MINE", T - 1)});
  DocsEntry doc{manual_entry("d1", "DOC", T), "https://doc.example/paper.pdf", 0.42};
  DocsEntry hidden_by_manual{manual_entry("d2", "MINE", T), "https://mine.example", 1};
  DocsEntry hidden_by_dataset{manual_entry("d3", "LLAMA", T), "https://llama.example", 1};
  u.set_docs(*host, {doc, hidden_by_manual, hidden_by_dataset});
  ASSERT_EQ(host->emitted().size(), 1u);
  EXPECT_EQ(host->emitted()[0].event, "unlocks");
  EXPECT_EQ(host->emitted()[0].payload, nlohmann::json::object());

  const std::vector<Event> all = u.all();
  // At T the order is dataset abc, manual m1, docs d1; d2 is dropped because MINE has a manual
  // entry and d3 because LLAMA has dataset unlocks; llama at T + 10,000 ms ends the list.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"manual:m2", "abc:1700000000", "manual:m1", "docs:d1", "llama:1700000010"}))
      << "a manual entry of a dataset coin stays; document unlocks of covered coins do not";
  // A document unlock carries both flags, takes its link and price from the DocsEntry, and gets
  // the same "manual-" slug as an entry of an uncovered coin.
  const Event& d = all[3];
  EXPECT_TRUE(d.docs);
  EXPECT_TRUE(d.manual);
  EXPECT_EQ(d.src, "https://doc.example/paper.pdf");
  EXPECT_EQ(d.price, 0.42);
  EXPECT_EQ(d.slug, "manual-doc");

  // Only dataset coins count; MINE and DOC come from manual and document entries.
  EXPECT_EQ(u.llama_coins(), (std::set<std::string, std::less<>>{"ABC", "LLAMA"}));
}

TEST(UnlocksFromStore, CacheOpensAndManualEntries) {
  auto host = std::make_shared<TestHost>();
  store::Db& db = host->db();
  {
    // An empty store gives the loading status and a fetch time of 0.
    auto u = Unlocks::from_store(db);
    EXPECT_TRUE(u->events().empty());
    EXPECT_EQ(u->fetched(), 0);
    EXPECT_EQ(u->status(), (Status{false, "loading DefiLlama's unlock data"}));
  }
  const std::vector<Event> events = {dataset_event("abc", "ABC", T)};
  (void)db.kv_set(kCacheKey, cache_text({2, T, events}));
  (void)db.kv_set(kOpensKey, R"({"ABCUSDT:1699920000000": 1.25})");
  (void)db.kv_set(kManualKey, manuals_text({manual_entry("m1", "ABC", T)}));
  {
    auto u = Unlocks::from_store(db);
    EXPECT_EQ(u->events(), events);
    EXPECT_EQ(u->fetched(), T);
    EXPECT_EQ(u->status(), (Status{true, "from the last download"}));
    EXPECT_EQ(u->opens(), (Opens{{"ABCUSDT:1699920000000", 1.25}}));
    EXPECT_EQ(u->manual().size(), 1u);
  }
  (void)db.kv_set(kCacheKey, cache_text({1, T, events}));
  (void)db.kv_set(kOpensKey, R"({"ABCUSDT:1": "1.25"})");
  (void)db.kv_set(kManualKey, "[{\"coin\": 5}]");
  {
    auto u = Unlocks::from_store(db);
    EXPECT_EQ(u->events(), events) << "an older format keeps its events";
    EXPECT_EQ(u->fetched(), 0) << "but counts as never fetched";
    EXPECT_FALSE(u->status().ok);
    EXPECT_TRUE(u->opens().empty());
    EXPECT_TRUE(u->manual().empty());
  }
  (void)db.kv_set(kCacheKey, "{broken");
  EXPECT_TRUE(Unlocks::from_store(db)->events().empty());
}

TEST(DayStart, RoundsTowardMinusInfinity) {
  EXPECT_EQ(day_start(0), 0);
  EXPECT_EQ(day_start(86'399'999), 0);
  EXPECT_EQ(day_start(86'400'000), 86'400'000);
  // Flooring rather than truncating: -1 ms falls in the day that starts at -86,400,000.
  EXPECT_EQ(day_start(-1), -86'400'000) << "before 1970 the day starts earlier, not later";
  EXPECT_EQ(open_key("XUSDT", -1), "XUSDT:-86400000");
}

}  // namespace
}  // namespace tw::feeds::unlocks
