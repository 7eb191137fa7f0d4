/*
 * Checks that a cell built without its task creates the calendar only once, from a cache stored in
 * the test database. It also checks that the snapshot and coin list are priced from a ticker fed
 * to the market detector. The stored cache is a version-2 download fetched a second before now,
 * holding one event a day ahead. So the snapshot reports that fetch time and notes it came from
 * the last download.
 */
#include "feeds/unlocks/cell.h"

#include "feeds/feeds.h"
#include "feeds/unlocks/test_support.h"
#include "json/json.h"
#include "store/db.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlocks {
namespace {

using testing::dataset_event;
using testing::TestHost;
using Logs = feeds::testing::Logs;

TEST(UnlocksCell, CreatedOnceFromTheStoreAndPricedFromTheLiveFeed) {
  Logs::get().clear();
  auto host = std::make_shared<TestHost>();
  const int64_t now = host->clock().now_ms();
  (void)host->db().kv_set(kCacheKey, cache_text({2, now - 1000, {dataset_event("abc", "ABC", now + 86'400'000, 10, 2.0)}}));
  Cells cells{feeds::testing::without_tasks()};
  UnlocksCell cell({}, false);
  EXPECT_EQ(cell.if_created(), nullptr);
  cells.market(host)->with_detector([&](market::Detector& d) { d.on_ticker("ABCUSDT", now, 2.5, 0, 1e6); });

  const nlohmann::json snap = unlocks_get(cells, cell, host);
  ASSERT_EQ(snap["items"].size(), 1u);
  EXPECT_EQ(snap["items"][0]["symbol"], "ABCUSDT");
  EXPECT_EQ(snap["items"][0]["price"], 2.5);
  EXPECT_EQ(snap["note"], "from the last download");
  EXPECT_EQ(snap["updated"], now - 1000);
  const nlohmann::json coins = unlock_coins(cells, cell, host);
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_EQ(coins[0]["symbol"], "ABCUSDT");
  EXPECT_EQ(cell.get(cells, host), cell.if_created());
  EXPECT_EQ(Logs::get().matching("INFO tarnwick::feeds overview unlocks: started").size(), 1u);
}

}  // namespace
}  // namespace tw::feeds::unlocks
