/*
 * Tests the market-context tables and the settings store, each test on a fresh database. Most
 * checks probe a read at the exact boundary of completeness, t - 1 against t, and check that a
 * second write to the same key replaces the row. Triggers and raw inserts are used to force a
 * mid-call failure and to store values of the wrong type, so the error paths are checked as well.
 * The settings tests cover get, set and delete, and the cg_cache round trip.
 */
#include "bt/store/market_tables.h"

#include <gtest/gtest.h>

#include "bt/store/settings.h"
#include "bt/store/test_support.h"

namespace tw::bt::db {
namespace {

using testing::open_fresh;
using testing::scalar;
using testing::TempDir;

constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
// Day boundaries are counted from this value, so kDay0 + k * kDay are the opens of later daily
// candles.
constexpr int64_t kDay0 = 1'700'006'400'000;  // a UTC midnight

// Reduces a funding list to its times so whole lists compare in one EXPECT.
std::vector<int64_t> times(const std::vector<FundingRow>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.funding_time);
  return out;
}

TEST(TrainerContext, FundingBoundsAndLatest) {
  TempDir dir;
  auto conn = open_fresh(dir);
  const int64_t t0 = kDay0, t8 = kDay0 + 8 * kHour, t16 = kDay0 + 16 * kHour;
  ASSERT_TRUE(upsert_funding(conn, "BTCUSDT", {{t0, 0.0001}, {t8, -0.0002}, {t16, 0.0003}}));

  // t0 equals the exclusive lower bound and is left out.
  EXPECT_EQ(times(*funding_between(conn, "BTCUSDT", t0, t16)), (std::vector<int64_t>{t8, t16}));
  EXPECT_EQ(times(*funding_latest(conn, "BTCUSDT", t16, 3)), (std::vector<int64_t>{t0, t8, t16}));
  // One millisecond before t16, the t16 rate is not yet included.
  EXPECT_EQ(times(*funding_latest(conn, "BTCUSDT", t16 - 1, 3)), (std::vector<int64_t>{t0, t8}));
  // With n = 2 the oldest rate is dropped, not the newest.
  EXPECT_EQ(times(*funding_latest(conn, "BTCUSDT", t16, 2)), (std::vector<int64_t>{t8, t16}));
  // The first rate after t0 is the one at t8.
  EXPECT_EQ(funding_between(conn, "BTCUSDT", t0, t16)->front().rate, -0.0002);
  EXPECT_TRUE(funding_between(conn, "ETHUSDT", 0, t16)->empty());

  // A key written again is replaced, not doubled.
  ASSERT_TRUE(upsert_funding(conn, "BTCUSDT", {{t8, 0.5}}));
  // Still three rows after t8 is written again with a new rate.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM funding_history"), 3);
}

TEST(TrainerContext, DailyCompleteOnlyAfterTheWholeDay) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // With no stored candle, the highest high is absent rather than zero.
  EXPECT_EQ(*daily_max_high(conn, "BTCUSDT", "binance_1d", kDay0 + 5 * kDay), std::nullopt);
  ASSERT_TRUE(upsert_daily(conn, "BTCUSDT", "binance_1d",
                           {{kDay0 - kDay, 10, 5, 8, 100}, {kDay0, 12, 7, 9, 200}}));
  // One millisecond before the kDay0 candle ends, only the previous day is complete.
  auto before = daily_complete(conn, "BTCUSDT", "binance_1d", kDay0 + kDay - 1, 5);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ(before->front().open_time, kDay0 - kDay);
  EXPECT_EQ(*daily_max_high(conn, "BTCUSDT", "binance_1d", kDay0 + kDay - 1), 10.0);

  auto after = daily_complete(conn, "BTCUSDT", "binance_1d", kDay0 + kDay, 5);
  ASSERT_EQ(after->size(), 2u);
  // The whole row, including qv, is compared through the defaulted ==.
  EXPECT_EQ(after->back(), (DailyRow{kDay0, 12, 7, 9, 200}));
  EXPECT_EQ(*daily_max_high(conn, "BTCUSDT", "binance_1d", kDay0 + kDay), 12.0);
  // Rows are kept apart by source, so the spot source has nothing.
  EXPECT_TRUE(daily_complete(conn, "BTCUSDT", "spot_1d", kDay0 + kDay, 5)->empty());
}

TEST(TrainerContext, PricesOfCompleteMinutes) {
  TempDir dir;
  auto conn = open_fresh(dir);
  const int64_t o = kDay0 + 10 * 60'000;
  ASSERT_TRUE(upsert_price_1m(conn, "BTCUSDT", "mark", {{o - 60'000, 1.0}, {o, 2.0}, {o + 60'000, 3.0}}));
  // At o + 59,999 the minute opened at o has not ended, so the previous minute is returned.
  EXPECT_EQ(price_close_at(conn, "BTCUSDT", "mark", o + 59'999)->value(), (PriceRow{o - 60'000, 1.0}));
  EXPECT_EQ(price_close_at(conn, "BTCUSDT", "mark", o + 60'000)->value(), (PriceRow{o, 2.0}));
  // Another kind of the same symbol has no rows.
  EXPECT_FALSE(price_close_at(conn, "BTCUSDT", "index", o + 60'000)->has_value());
  // The end o + 60,000 excludes the minute opened at o + 60,000, which ends only at o + 120,000.
  EXPECT_EQ(*price_series(conn, "BTCUSDT", "mark", o - 60'000, o + 60'000), (std::vector<double>{1.0, 2.0}));
}

TEST(TrainerContext, FuturesDataOfEndedPeriods) {
  TempDir dir;
  auto conn = open_fresh(dir);
  const int64_t ts = kDay0 + 5 * kHour;
  // The second point has no v2; it is stored as NULL and read back as absent.
  ASSERT_TRUE(upsert_fd(conn, "BTCUSDT", "oi_1h", {{ts - kHour, 1.5, 10.0}, {ts, 2.5, std::nullopt}}));
  // One millisecond before the hour opened at ts ends, only the earlier point is returned.
  auto early = fd_latest(conn, "BTCUSDT", "oi_1h", kHour, ts + kHour - 1, 10);
  ASSERT_EQ(early->size(), 1u);
  EXPECT_EQ(early->front(), (FdPoint{ts - kHour, 1.5, 10.0}));
  auto late = fd_latest(conn, "BTCUSDT", "oi_1h", kHour, ts + kHour, 10);
  ASSERT_EQ(late->size(), 2u);
  EXPECT_EQ(late->back(), (FdPoint{ts, 2.5, std::nullopt}));
}

TEST(TrainerContext, UpsertIsAllOrNothing) {
  TempDir dir;
  auto conn = open_fresh(dir);
  conn.raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON funding_history WHEN NEW.funding_time = 3 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger rejects only the third record, yet the first two must not remain either. The
  // returned error carries the trigger's message.
  auto stored = upsert_funding(conn, "BTCUSDT", {{1, 0.1}, {2, 0.2}, {3, 0.3}});
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message.find("refused"), std::string::npos);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM funding_history"), 0);
  // An empty upsert is a success.
  EXPECT_TRUE(upsert_funding(conn, "BTCUSDT", {}));
}

TEST(TrainerContext, ReadOfAWrongTypeIsAnError) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // SQLite keeps a text in a REAL column when it does not read as a number.
  conn.raw().exec("INSERT INTO funding_history VALUES ('BTCUSDT', 5, 'abc')");
  // The text stored in the rate column makes the whole read fail, not just that row.
  EXPECT_FALSE(funding_latest(conn, "BTCUSDT", 10, 5));
}

TEST(TrainerSettings, WrittenTwiceKeepsOneRowAndBadTextIsAnErrorOfThatKey) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // A key that was never set is a success holding no value.
  EXPECT_EQ(*get_setting(conn, "offline"), std::nullopt);
  ASSERT_TRUE(set_setting(conn, "offline", true));
  ASSERT_TRUE(set_setting(conn, "offline", false));
  // The second write replaced the first under the same key.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(get_setting(conn, "offline")->value(), nlohmann::json(false));

  conn.raw().exec("INSERT INTO settings VALUES ('sim_cfg', '{not json')");
  auto bad = get_setting(conn, "sim_cfg");
  ASSERT_FALSE(bad);
  // The error names the key whose stored text failed to parse.
  EXPECT_EQ(bad.error().message, "setting sim_cfg is not valid JSON");
  // A bad value under one key does not affect reading the other keys.
  EXPECT_TRUE(get_setting(conn, "offline"));

  // After deletion the key reads as absent again.
  ASSERT_TRUE(delete_setting(conn, "sim_cfg"));
  EXPECT_EQ(*get_setting(conn, "sim_cfg"), std::nullopt);
}

TEST(TrainerSettings, CoinGeckoCache) {
  TempDir dir;
  auto conn = open_fresh(dir);
  EXPECT_EQ(*cg_get(conn, "cg:id:BTC"), std::nullopt);
  ASSERT_TRUE(cg_set(conn, "cg:id:BTC", 100, {{"id", "bitcoin"}}));
  // A second cg_set for the same key replaces the fetch time and value.
  ASSERT_TRUE(cg_set(conn, "cg:id:BTC", 200, {{"id", "bitcoin"}}));
  auto got = cg_get(conn, "cg:id:BTC");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->fetched_ms, 200);
  EXPECT_EQ((*got)->value["id"], "bitcoin");
  conn.raw().exec("INSERT INTO cg_cache VALUES ('cg:chart:x', 1, 'nope')");
  // Text stored in the json column that is not valid JSON makes cg_get fail.
  EXPECT_FALSE(cg_get(conn, "cg:chart:x"));
}

}  // namespace
}  // namespace tw::bt::db
