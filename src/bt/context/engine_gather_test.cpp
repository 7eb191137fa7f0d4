/*
 * Stores a market history around one cursor time in a fresh database and checks that `gather`
 * keeps only records whose period has closed by that cursor. It also checks that `gather` picks
 * the newest recorded snapshot that decodes inside its window. The first test reuses one store
 * throughout, corrupting snapshots in turn and calling `gather` and `compute` again after each
 * change. The last two tests check the CoinGecko reader as of the cursor, and the time-text and
 * RSI helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bt/context/engine.h"
#include "bt/store/candles.h"
#include "bt/store/settings.h"
#include "bt/store/test_support.h"
#include "json/json.h"

namespace tw::bt::engine {
namespace {

using testing::open_fresh;
using testing::TempDir;

constexpr int64_t kMin = 60'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kT = 1'700'049'600'000;  // 12:00 UTC

// One candle per minute from `from` up to but not including `to`, all built around `close`. The
// third value (close + 1) is what the test reads back as today's high of 2001. The sixth and
// eighth values (3 and 2), summed over five minutes, give the expected 15 and 10.
std::vector<Candle> minutes(int64_t from, int64_t to, double close) {
  std::vector<Candle> out;
  for (int64_t t = from; t < to; t += kMin) out.push_back({t, close - 1, close + 1, close - 2, close, 3, 30, 2, 20, 5});
  return out;
}

TEST(TrainerMarketContext, GatherReadsOnlyWhatIsCompleteByTheCursor) {
  TempDir dir;
  auto conn = open_fresh(dir);
  const auto coin = metric_data::CoinMeta::from_symbol("1000AUSDT");
  // A day of closed minutes, and the minute that opens at the cursor (not closed by it).
  ASSERT_TRUE(db::upsert_1m(conn, "1000AUSDT", "binance", minutes(kT - kDay - 5 * kMin, kT + kMin, 2000)));
  // The settlement at kT + 1 lies after the cursor, so two rows are expected back.
  ASSERT_TRUE(db::upsert_funding(conn, "1000AUSDT", {{kT - 16 * 3'600'000, 0.0001}, {kT - 2 * kMin, 0.0002}, {kT + 1, 0.5}}));
  // Only the minutes from the last settlement (kT - 2 min) up to but not including kT are
  // expected, that is 0.0003 and 0.0004.
  ASSERT_TRUE(db::upsert_price_1m(conn, "1000AUSDT", "premium", {{kT - 3 * kMin, 0.1}, {kT - 2 * kMin, 0.0003}, {kT - kMin, 0.0004}, {kT, 0.9}}));
  // A five-minute record opening at kT - 300000 closes exactly at kT and is expected. The one
  // opening a millisecond later would close after the cursor.
  ASSERT_TRUE(db::upsert_fd(conn, "1000AUSDT", "oi_5m", {{kT - 600'000, 5e6, 2.5e3}, {kT - 300'000, 6e6, 3e3}, {kT - 299'999, 1, 1}}));
  // The day opening at kT - kDay + 1 ends after the cursor, so its high of 9999 and volume of 20
  // must not appear.
  ASSERT_TRUE(db::upsert_daily(conn, "1000AUSDT", "binance_1d", {{kT - 2 * kDay, 2500, 1, 2, 10}, {kT - kDay + 1, 9999, 1, 2, 20}}));
  // The snapshot window reaches back 900000 ms: this one, a millisecond older, lies outside it,
  // and the one at kT + 1 lies after the cursor.
  ASSERT_TRUE(recorder::insert_snapshot(conn, "1000AUSDT", kT - 900'001, {.price = 1}));
  ASSERT_TRUE(recorder::insert_snapshot(conn, "1000AUSDT", kT - 900'000, {.price = 2}));
  ASSERT_TRUE(recorder::insert_snapshot(conn, "1000AUSDT", kT + 1, {.price = 3}));

  auto in = gather(conn, coin, kT);
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(in->mult, 1000);
  EXPECT_EQ(in->futures_window.count, 1440);
  EXPECT_EQ(in->futures_window.end_ms, kT);
  EXPECT_EQ(in->futures_window.volume_5m, 15);
  EXPECT_EQ(in->futures_window.taker_buy_5m, 10);
  EXPECT_EQ(in->spot_window, WindowSummary{});  // no spot minutes
  ASSERT_EQ(in->funding.size(), 2u);
  EXPECT_EQ(in->funding.back().funding_time, kT - 2 * kMin);
  EXPECT_EQ(in->premium, (std::vector<double>{0.0003, 0.0004}));  // the minutes since that settlement
  ASSERT_TRUE(in->oi_5m);
  EXPECT_EQ(in->oi_5m->ts, kT - 300'000);
  EXPECT_EQ(in->oi_5m->v2, 3e3);
  EXPECT_EQ(in->futures_daily_qv, std::vector<double>{10});
  EXPECT_EQ(in->daily_max_high, 2500);
  EXPECT_EQ(in->today_high, 2001);
  ASSERT_TRUE(in->snapshot);
  EXPECT_EQ(in->snapshot->ts, kT - 900'000);
  EXPECT_EQ(in->snapshot->data.price, 2);
  EXPECT_FALSE(in->hourly_closes.empty());
  // No CoinGecko entry was stored.
  EXPECT_TRUE(in->cg_missing);

  // A snapshot that does not decode is passed over for the next older one in the window, and named.
  ASSERT_TRUE(recorder::insert_snapshot(conn, "1000AUSDT", kT - 600'000, {.price = 4}));
  // Writes over the stored data directly, so the newest snapshot in the window no longer decodes.
  conn.raw().exec("UPDATE snapshots SET data = 'broken' WHERE ts = " + std::to_string(kT - 600'000));
  auto skipped = gather(conn, coin, kT);
  ASSERT_TRUE(skipped) << skipped.error().message;
  ASSERT_TRUE(skipped->snapshot);
  EXPECT_EQ(skipped->snapshot->data.price, 2);
  ASSERT_EQ(skipped->unreadable_snapshots.size(), 1u);
  // The price note names the recorded snapshot that was used, and each unreadable snapshot gives
  // exactly one warning.
  const Computed computed = compute(*skipped);
  EXPECT_TRUE(computed.quality.at("price").note.starts_with("Recorded snapshot at ")) << computed.quality.at("price").note;
  EXPECT_EQ(std::count_if(computed.warnings.begin(), computed.warnings.end(),
                          [](const std::string& w) { return w.starts_with("recorded snapshot unreadable: "); }),
            1);
  // With none left that decodes, the panel is rebuilt from the history alone.
  conn.raw().exec("UPDATE snapshots SET data = 'broken' WHERE ts = " + std::to_string(kT - 900'000));
  // The price-1 snapshot at kT - 900001 still decodes but lies outside the window, so no snapshot
  // is expected.
  auto none = gather(conn, coin, kT);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->snapshot);
  EXPECT_EQ(none->unreadable_snapshots.size(), 2u);
  // With no spot minutes stored, the rebuilt price comes from futures.
  EXPECT_EQ(compute(*none).quality.at("price").note, "Futures 1m close at the cursor (no spot market)");
}

TEST(TrainerMarketContext, CoinGeckoValuesAsOfTheCursor) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // Exactly three days (259200000 ms) before the cursor.
  const int64_t old = kT - 259'200'000;
  // Fails the test at once when a write fails.
  auto set = [&](const std::string& key, const nlohmann::json& v) { ASSERT_TRUE(db::cg_set(conn, key, 1, v)); };
  set("cg:id:AAA", {{"id", "aaa"}});
  set("cg:markets:aaa", {{"current_price", 2}, {"fully_diluted_valuation", "1e9"}, {"ath", 5}, {"ath_date", "bad"}});
  set("cg:chart:aaa", {{"prices", {{old, 1.5}, {kT - 1000, 1.8}, {kT + 1000, 9.0}, "x", {1}}},
                       {"market_caps", {{old, 3e6}, {kT + 1000, 9e9}}}});
  auto v = cg_snapshot(conn, "aaa", kT);
  // Two checks: the read succeeded, and a value was found.
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->current_price, 2);
  EXPECT_EQ((*v)->fdv, std::nullopt);  // not a number
  EXPECT_EQ((*v)->ath, 5);
  EXPECT_EQ((*v)->ath_date_ms, std::nullopt);
  EXPECT_EQ((*v)->chart_max, 1.8);
  // A point exactly three days old is used, with the price of the same time.
  EXPECT_EQ((*v)->mcap_ts, old);
  EXPECT_EQ((*v)->mcap, 3e6);
  EXPECT_EQ((*v)->mcap_price, 1.5);
  // One millisecond later, the same point is more than three days old and the market-cap timestamp
  // falls back to 0.
  EXPECT_EQ((*cg_snapshot(conn, "aaa", kT + 1))->mcap_ts, 0);

  set("cg:id:AAA", {{"id", 7}});
  // An id entry that is not a string gives a successful read with no value, not an error.
  EXPECT_EQ(*cg_snapshot(conn, "aaa", kT), std::nullopt);
  EXPECT_EQ(*cg_snapshot(conn, "bbb", kT), std::nullopt);
}

TEST(TrainerMarketContext, TimeTextAndRsi) {
  // The +01:00 offset is subtracted, so 13:00:00.5 local is kT plus 500 ms.
  EXPECT_EQ(iso_ms("2023-11-15T13:00:00.5+01:00"), kT + 500);
  EXPECT_EQ(iso_ms("15 Nov 2023"), std::nullopt);
  std::vector<double> closes;
  // Alternating 10 and 11 gives eight rises and seven falls over 15 changes, so the RSI sits just
  // above 50.
  for (int i = 0; i < 16; ++i) closes.push_back(i % 2 ? 11 : 10);
  EXPECT_NEAR(*rsi14(closes), 53.5, 0.5);
  closes.pop_back();
  // Fifteen closes are one short, so there is no value.
  EXPECT_EQ(rsi14(closes), std::nullopt);
}

}  // namespace
}  // namespace tw::bt::engine
