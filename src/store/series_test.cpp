/*
 * Tests the series functions of Db against a fresh database file for each test. Each check reads
 * either through Db itself or through a second raw connection (raw, count) that sees the file as
 * another process would. The cases cover the write filters and conflict rules for open interest,
 * funding and positioning, the cap on liquidation reads, the candle round trip, and how coverage
 * ranges merge and survive a failed merge.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store/db.h"
#include "store/test_support.h"

namespace tw::store {
namespace {

using testing::count;
using testing::open_db;
using testing::raw;
using testing::TempDir;
using types::ExchangeId;

class Series : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<Db> db = open_db(dir.file());

  // Reads the stored rows of every symbol and interval, ordered by a, so assertions check the
  // table itself rather than range_covered's answers.
  std::vector<std::pair<int64_t, int64_t>> ranges() {
    auto c = raw(dir.file());
    SQLite::Statement q(c, "SELECT a,b FROM candle_ranges ORDER BY a");
    std::vector<std::pair<int64_t, int64_t>> out;
    while (q.executeStep()) out.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getInt64());
    return out;
  }
};

types::OiPoint oi(int64_t ts, double usd, double base, ExchangeId ex = ExchangeId::Binance) {
  return types::OiPoint{ts, ex, "BTCUSDT", usd, base};
}

// next_ts is 8 hours (28,800,000 ms) ahead, matching interval_h 8. index is set but not stored, so
// reads show 0.
types::FundingPoint funding(int64_t ts, double rate, std::optional<double> pred = std::nullopt) {
  types::FundingPoint p;
  p.ts = ts;
  p.exchange = ExchangeId::Bybit;
  p.symbol = "BTCUSDT";
  p.rate = rate;
  p.next_ts = ts + 28'800'000;
  p.predicted = pred;
  p.interval_h = 8;
  p.mark = 65'000;
  p.index = 64'990;
  return p;
}

TEST_F(Series, OpenInterestKeepsOnlyPositiveSamplesAndReplacesByKey) {
  // Both are rejected: usd 0 here, base -1 on the next line.
  db->put_oi(oi(300'000, 0, 5));
  db->put_oi(oi(300'000, 5, -1));
  // The 900,000 point has base 0 and is rejected. That leaves 600,000 and the Okx point at
  // 1,200,000.
  const std::vector<types::OiPoint> many = {oi(600'000, 10, 1), oi(900'000, 10, 0), oi(1'200'000, 12, 1.2, ExchangeId::Okx)};
  db->put_oi_many(many);
  db->put_oi(oi(600'000, 20, 2));  // same symbol, exchange and time: replaced
  auto got = db->get_oi_raw("BTCUSDT", 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ts, 600'000);
  EXPECT_EQ(got[0].usd, 20);
  EXPECT_EQ(got[1].exchange, ExchangeId::Okx);
  EXPECT_EQ(got[1].symbol, "BTCUSDT");
  // From 700,000 on, only the 1,200,000 row remains.
  EXPECT_EQ(db->get_oi_raw("BTCUSDT", 700'000).size(), 1u);
}

TEST_F(Series, CleanOpenInterestReadsThreeDaysOfContext) {
  // Read from the spike on, the window alone is too short to de-glitch; the three days of
  // context before it make the spike recognisable, and only the points from `from` come back.
  const int64_t from = 400'000'000;
  std::vector<types::OiPoint> points;
  for (int i = 0; i < 30; ++i) {
    // 30 samples 300,000 ms apart, running from from-30,000,000 to from-300,000. Sample 15, at
    // from-25,500,000, carries the spike base 1100, and usd is always twice base.
    const int64_t ts = from - 100 * 300'000 + i * 300'000;
    const double base = i == 15 ? 1100 : 1000;
    points.push_back(oi(ts, base * 2, base));
  }
  points.push_back(oi(from, 2000, 1000));
  points.push_back(oi(from + 300'000, 2000, 1000));
  db->put_oi_many(points);
  auto raw_points = db->get_oi_opt("BTCUSDT", from - 100 * 300'000, false);
  EXPECT_EQ(raw_points[15].base, 1100);
  // Reading from the spike returns samples 15..29 (15 points) plus the two at and after `from`,
  // which makes 17. The context read reaches back past every earlier sample.
  auto cleaned = db->get_oi_opt("BTCUSDT", from - 100 * 300'000 + 15 * 300'000, true);
  ASSERT_EQ(cleaned.size(), 17u);
  // The test expects the spike to come back as base 1000 and usd 2000.
  EXPECT_EQ(cleaned[0].base, 1000);
  EXPECT_DOUBLE_EQ(cleaned[0].usd, 2000);
  // From `from` itself, only the two later points are returned.
  EXPECT_EQ(db->get_oi_opt("BTCUSDT", from, true).size(), 2u);
}

TEST_F(Series, FundingSingleReplacesManyKeepsAndPredictedMayBeAbsent) {
  db->put_funding(funding(1000, 0.0001));
  const std::vector<types::FundingPoint> many = {funding(1000, 0.9), funding(2000, 0.0002, 0.0003)};
  // The batch's 0.9 at ts 1000 hits the stored key and is ignored. Its ts 2000 point is new and is
  // stored.
  db->put_funding_many(many);
  auto got = db->get_funding("BTCUSDT", 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rate, 0.0001);  // not overwritten by the batch
  EXPECT_EQ(got[0].predicted, std::nullopt);
  // index is not stored, so it reads back as the default.
  EXPECT_EQ(got[0].index, 0);
  EXPECT_EQ(got[0].exchange, ExchangeId::Bybit);
  EXPECT_EQ(got[0].next_ts, 1000 + 28'800'000);
  EXPECT_EQ(got[0].interval_h, 8);
  EXPECT_EQ(got[0].mark, 65'000);
  EXPECT_EQ(got[1].predicted, 0.0003);

  db->put_funding(funding(2000, 0.0005));  // the single write replaces
  EXPECT_EQ(db->get_funding("BTCUSDT", 1500)[0].rate, 0.0005);

  // A row with a NULL where a value is required is skipped, not fatal.
  raw(dir.file()).exec("INSERT INTO funding VALUES(3000, 1, 'BTCUSDT', NULL, 0, NULL, 8, 1)");
  EXPECT_EQ(db->get_funding("BTCUSDT", 0).size(), 2u);
}

TEST_F(Series, PositioningIsStoredByKey) {
  db->put_positioning("BTCUSDT", Positioning{1000, 1.1, 1.2, 1.3, 0.9});
  db->put_positioning("BTCUSDT", Positioning{1000, 2.1, 2.2, 2.3, 1.9});
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM positioning"), 1);
  // 2.1 * 10 casts to 21, showing that the second sample replaced the first.
  EXPECT_EQ(count(dir.file(), "SELECT CAST(gls*10 AS INTEGER) FROM positioning"), 21);
}

// A chart asks for the last hours; past the cap it must lose the oldest rows, not the newest.
TEST_F(Series, LiquidationsReadBackTheNewestTwentyThousandOldestFirst) {
  db->put_liq(5, "BTCUSDT", true, 100, 2);
  auto one = db->get_liqs("BTCUSDT", 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].sell);
  EXPECT_EQ(one[0].usd, 200);
  // 1*10 + 0 = 10: the sell was stored as side 1 and ex as 0.
  EXPECT_EQ(count(dir.file(), "SELECT side*10 + ex FROM liqs"), 10);

  // Adds rows at ts 101..25,100. From 100 that gives 25,000 candidates, and the newest 20,000 of
  // them are 5,101..25,100.
  raw(dir.file()).exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<25000) "
      "INSERT INTO liqs(ts,sym,side,px,qty,usd,ex) SELECT 100+i,'BTCUSDT',0,1,1,1,0 FROM n");
  auto many = db->get_liqs("BTCUSDT", 100);
  ASSERT_EQ(many.size(), 20'000u);
  EXPECT_EQ(many.front().ts, 5'101);
  EXPECT_EQ(many.back().ts, 25'100);
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; }));
  // Only the row at ts 5 lies below 101, so 25,000 rows remain.
  db->prune_liqs(101);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM liqs"), 25'000);
}

TEST_F(Series, CandlesRoundTripWithoutSpotFields) {
  // The first candle sets sv and stb to 7, which are not stored.
  const std::vector<Candle> candles = {{60'000, 1, 2, 0.5, 1.5, 10, 4, 7, 7}, {120'000, 1.5, 3, 1, 2, 5, 1}};
  db->put_candles("BTCUSDT", "1m", candles);
  // Replaces the 120,000 candle.
  db->put_candles("BTCUSDT", "1m", std::vector<Candle>{{120'000, 9, 9, 9, 9, 9, 9}});
  auto got = db->get_candles("BTCUSDT", "1m", 60'000, 180'000);
  ASSERT_EQ(got.size(), 2u);
  // sv and stb read back as 0.
  EXPECT_EQ(got[0], (Candle{60'000, 1, 2, 0.5, 1.5, 10, 4, 0, 0}));
  EXPECT_EQ(got[1].o, 9);
  // to is exclusive, so the 120,000 candle is left out.
  EXPECT_EQ(db->get_candles("BTCUSDT", "1m", 60'000, 120'000).size(), 1u);
  EXPECT_EQ(db->get_candles("BTCUSDT", "5m", 0, 1'000'000).size(), 0u);
}

TEST_F(Series, RangesMergeWhenTheyOverlapOrTouch) {
  db->add_range("BTCUSDT", "1m", 100, 200);
  // The two ranges touch at 200 and merge.
  db->add_range("BTCUSDT", "1m", 200, 300);
  EXPECT_EQ(ranges(), (std::vector<std::pair<int64_t, int64_t>>{{100, 300}}));
  EXPECT_TRUE(db->range_covered("BTCUSDT", "1m", 120, 280));
  // 301 does not touch 300, so this range stays separate.
  db->add_range("BTCUSDT", "1m", 301, 400);
  EXPECT_EQ(ranges(), (std::vector<std::pair<int64_t, int64_t>>{{100, 300}, {301, 400}}));
  EXPECT_FALSE(db->range_covered("BTCUSDT", "1m", 250, 350));
  EXPECT_FALSE(db->range_covered("BTCUSDT", "5m", 120, 280));
  // This range spans both rows, so they collapse into one.
  db->add_range("BTCUSDT", "1m", 50, 500);
  EXPECT_EQ(ranges(), (std::vector<std::pair<int64_t, int64_t>>{{50, 500}}));
}

TEST_F(Series, RangeMergeThatFailsHalfWayKeepsTheRecordedRanges) {
  db->add_range("BTCUSDT", "1m", 100, 200);
  // The insert of the merged range fails after the overlapping rows were deleted.
  raw(dir.file()).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON candle_ranges WHEN NEW.b = 400 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  db->add_range("BTCUSDT", "1m", 150, 400);
  EXPECT_EQ(ranges(), (std::vector<std::pair<int64_t, int64_t>>{{100, 200}}));
  EXPECT_TRUE(db->range_covered("BTCUSDT", "1m", 100, 200));
}

TEST_F(Series, ListingStart) {
  EXPECT_EQ(db->listing_start("BTCUSDT", "1m"), std::nullopt);
  db->set_listing_start("BTCUSDT", "1m", 1'500'000'000'000);
  // The second call replaces the first.
  db->set_listing_start("BTCUSDT", "1m", 1'600'000'000'000);
  EXPECT_EQ(db->listing_start("BTCUSDT", "1m"), 1'600'000'000'000);
}

}  // namespace
}  // namespace tw::store
