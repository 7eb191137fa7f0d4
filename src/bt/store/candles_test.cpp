/*
 * Tests the aggregator and the candle store against fresh temporary databases. minute(i) is a
 * fixed candle i minutes after a UTC midnight, so every expected open, close and volume (one per
 * minute) follows from indices. Most tests write minutes, add coverage, call aggregate_cached,
 * then compare returned opens and fields and count kept rows by origin.
 */
#include "bt/store/candles.h"

#include <gtest/gtest.h>

#include "bt/store/aggregate.h"
#include "bt/store/coverage.h"
#include "bt/store/test_support.h"

namespace tw::bt::db {
namespace {

using testing::open_fresh;
using testing::scalar;
using testing::TempDir;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kT0 = 1'700'006'400'000;  // a UTC midnight
constexpr const char* kSym = "BTCUSDT";
constexpr const char* kSrc = "binance";

// Minute i after kT0: prices rise by one per minute, volumes of one.
Candle minute(int64_t i) {
  const double p = 100.0 + static_cast<double>(i);
  // The fields are open_time, o, h, l, c, volume, quote_volume, taker_buy_base, taker_buy_quote
  // and trades, with volume one, so a bar's volume counts its minutes.
  return {kT0 + i * kMin, p, p + 2, p - 1, p + 0.5, 1.0, p, 0.25, p / 4, 3};
}
std::vector<Candle> minutes(int64_t first, int64_t count) {
  std::vector<Candle> out;
  for (int64_t i = first; i < first + count; ++i) out.push_back(minute(i));
  return out;
}
std::vector<int64_t> opens(const std::vector<Candle>& bars) {
  std::vector<int64_t> out;
  for (const auto& b : bars) out.push_back(b.open_time);
  return out;
}
int64_t stored_bars(Conn& conn, int64_t origin) {
  return scalar(conn, "SELECT COUNT(*) FROM candles_tf WHERE origin=" + std::to_string(origin));
}

TEST(TrainerAggregate, FoldsMinutesIntoEpochAlignedBars) {
  // 10:00, 10:01, 10:02 into 5-minute bars.
  const int64_t ten = kT0 + 10 * kHour;
  std::vector<Candle> in = {{ten, 10, 12, 9, 11, 1, 10, 0.5, 5, 2},
                            {ten + kMin, 11, 15, 10, 14, 2, 20, 1, 10, 3},
                            {ten + 2 * kMin, 14, 14, 8, 9, 3, 30, 1.5, 15, 4}};
  // Traced: open 10, high max(12,15,14)=15, low min(9,10,8)=8, close 9 from the last minute,
  // volume 1+2+3=6, trades 2+3+4=9.
  auto bars = aggregate::aggregate(in, 5 * kMin, ten + 5 * kMin);
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->size(), 1u);
  EXPECT_EQ(bars->front(), (Candle{ten, 10, 15, 8, 9, 6, 60, 3, 30, 9}));

  // A minute opening at 10:04 is not complete at 10:04:59.999.
  in.push_back({ten + 4 * kMin, 9, 99, 1, 50, 1, 1, 1, 1, 1});
  // The 10:04 minute completes at 10:05, one millisecond after this cursor, so its high of 99 is
  // skipped.
  EXPECT_EQ(aggregate::aggregate(in, 5 * kMin, ten + 5 * kMin - 1)->front().h, 15);
  // Negative times floor towards minus infinity.
  EXPECT_EQ(aggregate::aggregate({{-kMin, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, kHour, 0)->front().open_time, -kHour);
}

TEST(TrainerAggregate, RefusesABarLengthOfZeroOrLess) {
  EXPECT_FALSE(aggregate::Aggregator::make(0, 1));
  EXPECT_FALSE(aggregate::aggregate({minute(0)}, -60'000, kT0 + kHour));
}

TEST(TrainerCandles, CursorOnAMinuteBoundarySeesTheMinuteBefore) {
  TempDir dir;
  auto conn = open_fresh(dir);
  ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, minutes(0, 10)));
  // At cursor 00:05 the visible minutes open 00:00 to 00:04 (five), reveal adds 00:05 (six), and
  // the close is minute 4's.
  const int64_t t = kT0 + 5 * kMin;
  auto visible = visible_1m(conn, kSym, kSrc, kT0, t);
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible->back().open_time, t - kMin);
  EXPECT_EQ(visible->size(), 5u);
  EXPECT_EQ(reveal_1m(conn, kSym, kSrc, kT0, t)->size(), 6u);
  EXPECT_EQ(**last_visible_close(conn, kSym, kSrc, t), minute(4).c);
  EXPECT_EQ(*last_visible_close(conn, kSym, kSrc, kT0 + kMin - 1), std::nullopt);
}

TEST(TrainerCandles, RowOfAWrongTypeIsAnError) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // trades holds the real 2.5, which col_i64 refuses, so the error names that column.
  conn.raw().exec("INSERT INTO candles_1m VALUES ('BTCUSDT','binance',0,1,1,1,1,1,1,1,1,2.5)");
  auto read = visible_1m(conn, kSym, kSrc, 0, kMin);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("trades"), std::string::npos) << read.error().message;
}

TEST(TrainerCandles, OneMinuteLengthStoresNothing) {
  TempDir dir;
  auto conn = open_fresh(dir);
  ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, minutes(0, 10)));
  ASSERT_TRUE(coverage::add(conn, kSym, kSrc, kT0, kT0 + 10 * kMin));
  // With a one-minute length each minute is its own bar, and no row is kept.
  auto bars = aggregate_cached(conn, kSym, kSrc, kT0, kT0 + 10 * kMin, kMin);
  ASSERT_TRUE(bars);
  EXPECT_EQ(*bars, minutes(0, 10));
  EXPECT_EQ(stored_bars(conn, 0), 0);
}

TEST(TrainerCandles, FormingBarOfTheMinutesSoFar) {
  TempDir dir;
  auto conn = open_fresh(dir);
  ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, minutes(0, 60)));
  ASSERT_TRUE(coverage::add(conn, kSym, kSrc, kT0, kT0 + 60 * kMin));
  const int64_t tf = 15 * kMin;
  // Seven minutes into the third bar.
  auto bars = aggregate_cached(conn, kSym, kSrc, kT0, kT0 + 2 * tf + 7 * kMin, tf);
  ASSERT_TRUE(bars);
  EXPECT_EQ(opens(*bars), (std::vector<int64_t>{kT0, kT0 + tf, kT0 + 2 * tf}));
  EXPECT_EQ(bars->back().o, minute(30).o);
  EXPECT_EQ(bars->back().c, minute(36).c);
  EXPECT_EQ(bars->back().volume, 7.0);
  EXPECT_EQ(stored_bars(conn, 0), 2);  // the forming bar is never kept

  // A cursor on the bar's open: no forming bar; the cached bars are served as they were built.
  auto on_open = aggregate_cached(conn, kSym, kSrc, kT0, kT0 + 2 * tf, tf);
  // The second call reads the stored bars back, which must equal the built ones field for field.
  EXPECT_EQ(*on_open, std::vector<Candle>(bars->begin(), bars->begin() + 2));
  // From inside the forming bar: only the forming bar, or nothing before its first minute ends.
  EXPECT_EQ(opens(*aggregate_cached(conn, kSym, kSrc, kT0 + 2 * tf, kT0 + 2 * tf + 7 * kMin, tf)),
            (std::vector<int64_t>{kT0 + 2 * tf}));
  // With the cursor at 00:30:59.999 no minute of the forming bar is complete, so the result is
  // empty.
  EXPECT_TRUE(aggregate_cached(conn, kSym, kSrc, kT0 + 2 * tf, kT0 + 2 * tf + kMin - 1, tf)->empty());
}

TEST(TrainerCandles, BarOverPartlyCoveredMinutesIsReturnedButNotKept) {
  TempDir dir;
  auto conn = open_fresh(dir);
  ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, minutes(0, 60)));
  ASSERT_TRUE(coverage::add(conn, kSym, kSrc, kT0, kT0 + 30 * kMin));
  // Coverage ends at 00:30, so the hour bar built from minutes 0 to 59 is returned but fails
  // inside_one; the second hour has no minutes and yields no bar.
  auto first = aggregate_cached(conn, kSym, kSrc, kT0, kT0 + 2 * kHour, kHour);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().volume, 60.0);
  EXPECT_EQ(stored_bars(conn, 0), 0);

  ASSERT_TRUE(coverage::add(conn, kSym, kSrc, kT0 + 30 * kMin, kT0 + kHour));
  auto second = aggregate_cached(conn, kSym, kSrc, kT0, kT0 + 2 * kHour, kHour);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(stored_bars(conn, 0), 1);
  EXPECT_EQ(*cached_opens(conn, kSym, kSrc, kHour, kT0, kT0 + kHour), (std::set<int64_t>{kT0}));
}

TEST(TrainerCandles, StoringMinutesDropsTheBuiltBarsTheyMayChange) {
  TempDir dir;
  auto conn = open_fresh(dir);
  // Rows of tf one minute are inserted directly with the default origin; upsert_1m of 10:00 to
  // 10:59 then drops those opening in (10:00 the day before, 10:59].
  const int64_t ten = kT0 + kDay + 10 * kHour;  // 10:00 of the second day
  auto bar_at = [](int64_t open) { return Candle{open, 1, 1, 1, 1, 1, 1, 1, 1, 1}; };
  // Built bars at 10:00 of the day before (kept: the window starts after it), 10:01 of the day
  // before and 10:59 (dropped), 11:00 (kept); a native bar inside the window (kept).
  for (int64_t open : {ten - kDay, ten - kDay + kMin, ten + 59 * kMin, ten + 60 * kMin}) {
    conn.raw().exec("INSERT INTO candles_tf(symbol,source,tf,open_time,o,h,l,c,volume,quote_volume,taker_buy_base,"
                    "taker_buy_quote,trades) VALUES ('BTCUSDT','binance',60000," + std::to_string(open) +
                    ",1,1,1,1,1,1,1,1,1)");
  }
  // This native bar lies inside that window but has origin 1, so it survives.
  ASSERT_TRUE(upsert_tf(conn, kSym, kSrc, kHour, {bar_at(ten)}));
  std::vector<Candle> hour;
  for (int64_t i = 0; i < 60; ++i) hour.push_back(bar_at(ten + i * kMin));
  ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, hour));
  EXPECT_EQ(*cached_opens(conn, kSym, kSrc, kMin, 0, ten + kDay), (std::set<int64_t>{ten - kDay, ten + 60 * kMin}));
  EXPECT_EQ(stored_bars(conn, 1), 1);

  // An empty list changes nothing.
  ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, {}));
  EXPECT_EQ(stored_bars(conn, 0), 2);
}

TEST(TrainerCandles, FailedCacheWriteKeepsNoBarOfTheCall) {
  TempDir dir;
  auto conn = open_fresh(dir);
  ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, minutes(0, 180)));
  ASSERT_TRUE(coverage::add(conn, kSym, kSrc, kT0, kT0 + 180 * kMin));
  // Bars are inserted in ascending order, so 00:00 and 01:00 are written under tf_cache before the
  // 02:00 insert aborts.
  conn.raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON candles_tf WHEN NEW.open_time = " +
                  std::to_string(kT0 + 2 * kHour) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto bars = aggregate_cached(conn, kSym, kSrc, kT0, kT0 + 3 * kHour, kHour);
  ASSERT_FALSE(bars);
  EXPECT_NE(bars.error().message.find("refused"), std::string::npos);
  // Rolling back to the savepoint removes the two bars already written.
  EXPECT_EQ(stored_bars(conn, 0), 0);
  EXPECT_FALSE(conn.in_transaction());
}

TEST(TrainerCandles, StartInsideABarGivesEachWholeBarOnce) {
  struct Case {
    const char* name;
    int64_t from, to;  // after kT0
    std::vector<int64_t> want;  // bar opens after kT0
  };
  // Each start is floored to its hour, so "inside the first bar" serves the whole 00:00 bar rather
  // than one built from 00:20.
  const Case cases[] = {
      {"inside the first bar", 20 * kMin, 3 * kHour + 40 * kMin, {0, kHour, 2 * kHour, 3 * kHour}},
      {"a minute before a bar ends", 59 * kMin, 2 * kHour, {0, kHour}},
      {"inside the forming bar", 3 * kHour + 20 * kMin, 3 * kHour + 40 * kMin, {3 * kHour}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto conn = open_fresh(dir);
    ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, minutes(0, 240)));
    ASSERT_TRUE(coverage::add(conn, kSym, kSrc, kT0, kT0 + 240 * kMin));
    // Twice: the second call reads what the first one kept.
    for (int call = 0; call < 2; ++call) {
      auto bars = aggregate_cached(conn, kSym, kSrc, kT0 + c.from, kT0 + c.to, kHour);
      ASSERT_TRUE(bars) << c.name;
      std::vector<int64_t> want;
      for (int64_t open : c.want) want.push_back(kT0 + open);
      EXPECT_EQ(opens(*bars), want) << c.name << ", call " << call;
      for (const auto& bar : *bars) {
        // Every bar holds all of its minutes up to the cursor, from its own open on.
        const int64_t i = (bar.open_time - kT0) / kMin;
        EXPECT_EQ(bar.o, minute(i).o) << c.name << ", call " << call;
        // The volume counts the minutes from the bar's open to the cursor, capped at 60: 40 for
        // the 03:00 bar at 03:40.
        EXPECT_EQ(bar.volume, static_cast<double>(std::min<int64_t>(60, (kT0 + c.to - bar.open_time) / kMin)))
            << c.name << ", call " << call;
      }
    }
    // Only whole hours were kept, on both calls.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM candles_tf WHERE volume <> 60"), 0) << c.name;
  }
}

TEST(TrainerCandles, NativeBarsAndMissingRuns) {
  TempDir dir;
  auto conn = open_fresh(dir);
  ASSERT_TRUE(upsert_tf(conn, kSym, kSrc, kHour, {Candle{kT0 + kHour, 1, 2, 0.5, 1.5, 10, 15, 4, 6, 7}}));
  EXPECT_EQ(stored_bars(conn, 1), 1);
  const auto have = *cached_opens(conn, kSym, kSrc, kHour, kT0, kT0 + 4 * kHour);
  // Only 01:00 is present, so 02:00 and 03:00 join into one run.
  EXPECT_EQ(missing_runs(have, kT0, kT0 + 4 * kHour, kHour),
            (std::vector<db::Run>{{kT0, kT0 + kHour}, {kT0 + 2 * kHour, kT0 + 4 * kHour}}));
  // The last run ends at a whole bar even past `to`.
  EXPECT_EQ(missing_runs({}, 0, 90, 60), (std::vector<db::Run>{{0, 120}}));
  EXPECT_TRUE(missing_runs({}, 0, 90, 0).empty());
  // A native bar is served by the cache path like a built one.
  ASSERT_TRUE(upsert_1m(conn, kSym, kSrc, minutes(0, 240)));
  // No coverage was added, so the 00:00 bar is built but not kept, while the 01:00 bar comes from
  // the cache with volume 10, not the 60 its minutes would give.
  auto bars = aggregate_cached(conn, kSym, kSrc, kT0, kT0 + 2 * kHour, kHour);
  ASSERT_EQ(bars->size(), 2u);
  EXPECT_EQ((*bars)[1].volume, 10.0);
}

}  // namespace
}  // namespace tw::bt::db
