/*
 * Checks value_area and the range views of SymbolFlow on small hand-made trade lists. With the
 * flow built at tick 1 and a group of 1, a trade's price reads directly as its row. The expected
 * rows, bits, sums and shares are traced by hand from those trades, and the JSON checks pin down
 * how each view is serialized.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aggregate/flow.h"
#include "aggregate/test_trades.h"
#include "aggregate/views_json.h"
#include "json/json.h"

namespace tw::aggregate {
namespace {

using testing::T;
using testing::trade;
using types::ExchangeId;
using types::Market;

constexpr int64_t kMin = 60'000;

// Ids run from 1 upward in list order, so each trade carries its own id.
SymbolFlow flow_of(const std::vector<T>& trades) {
  SymbolFlow f(1);
  int64_t id = 1;
  for (T t : trades) {
    t.id = id++;
    f.ingest(trade(t));
  }
  return f;
}

// All volume goes to the ask side, in consecutive rows starting at `first_row`.
std::vector<RowCell> rows_of(const std::vector<float>& vols, int64_t first_row = 0) {
  std::vector<RowCell> rows;
  for (size_t i = 0; i < vols.size(); ++i) rows.push_back(RowCell{first_row + static_cast<int64_t>(i), 0, vols[i]});
  return rows;
}

// Trace of the POC-at-bottom case: the total is 100, the target 70, and row 0 covers 50. Up is 20
// against an empty side below, so the area steps up two rows to 70 and stops. In the equal-maxima
// case the POC alone covers 20 of a target of 15.
TEST(ValueArea, TableOfCases) {
  struct Case {
    std::string name;
    std::vector<float> vols;
    double fraction;
    int64_t poc, val, vah;
  } cases[] = {
      {"steps up when up is not less than down", {10, 10, 40, 10, 30}, 0.7, 2, 2, 4},
      {"POC at the lowest row: upward steps only", {50, 10, 10, 10, 10, 10}, 0.7, 0, 0, 2},
      {"POC at the top: downward steps", {10, 10, 10, 50}, 0.7, 3, 1, 3},
      {"equal maxima: the lowest row is the POC", {5, 20, 20, 5}, 0.3, 1, 1, 1},
      {"a fraction of 1 or more takes everything", {1, 2, 3, 2, 1}, 1.5, 2, 0, 4},
      {"single row", {7}, 0.7, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Profile p = value_area(rows_of(c.vols, 100), c.fraction);
    EXPECT_EQ(p.poc, 100 + c.poc) << c.name;
    EXPECT_EQ(p.val, 100 + c.val) << c.name;
    EXPECT_EQ(p.vah, 100 + c.vah) << c.name;
    EXPECT_TRUE(p.rows.empty());
  }
  const Profile none = value_area({}, 0.7);
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.poc, 0);
}

TEST(Profile, SumsMaskedRowsFromTheMinuteOfFrom) {
  const SymbolFlow f = flow_of({
      {.price = 100, .size = 1, .ts = 30'000},
      {.price = 101, .size = 2, .ts = 70'000, .sell = true},
      {.price = 103, .size = 4, .ts = 80'000, .ex = ExchangeId::Okx},
      {.price = 100, .size = 8, .ts = 2 * kMin},  // at `to`: left out
  });
  // `from` 45000 widens to the minute at 0, so the trade at 30000 counts. Group 2 puts prices 100
  // and 101 into row 50, the sell of 2 on the bid side and the buy of 1 on the ask side. Mask 0b1
  // keeps source 0 only.
  const Profile p = f.profile(45'000, 2 * kMin, 2, 0b1, 0.7);
  // 100/2 = 50, 101/2 = 50; OKX masked out.
  EXPECT_EQ(p.rows, (std::vector<RowCell>{{50, 2, 1}}));
  EXPECT_DOUBLE_EQ(p.total, 3);
  EXPECT_EQ(p.start, 45'000);
  EXPECT_EQ(p.end, 2 * kMin);
  const nlohmann::json j = p;
  // Object keys come out in alphabetical order, and each row as [row, bid, ask].
  EXPECT_EQ(j.dump(), R"({"end":120000,"poc":50,"rows":[[50,2.0,1.0]],"start":45000,"total":3.0,"vah":50,"val":50})");

  const Profile empty = f.profile(10 * kMin, 5 * kMin, 1, 0xFFFF, 0.7);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.start, 10 * kMin);
}

TEST(Tpo, MarksPeriodsPerRowAndStopsAfterSixtyFourPeriods) {
  const SymbolFlow f = flow_of({
      {.price = 10, .ts = 0},
      {.price = 12, .ts = 1},
      {.price = 11, .ts = 2 * kMin},
      {.price = 50, .ts = 64 * 2 * kMin},  // period 64: not marked
  });
  // Minute 0 spans rows 10 to 12, with 11 filled in. The trade at 2 minutes adds period 1 to row
  // 11. The trade at 128 minutes has index 64 and is cut off.
  const auto rows = f.tpo(0, 1'000 * kMin, 1, 0xFFFF, 2 * kMin);
  EXPECT_EQ(rows, (std::vector<TpoRow>{{10, 0b1}, {11, 0b11}, {12, 0b1}}));
  // Period index counts from `from`, not from an aligned start.
  EXPECT_EQ(f.tpo(-kMin, kMin, 1, 0xFFFF, kMin), (std::vector<TpoRow>{{10, 0b10}, {11, 0b10}, {12, 0b10}}));
  EXPECT_TRUE(f.tpo(0, kMin, 1, 0xFFFF, 0).empty());
  EXPECT_TRUE(f.tpo(0, kMin, 1, 0xFFFF, -5).empty());
  EXPECT_TRUE(f.tpo(0, kMin, 1, 0, kMin).empty());
}

TEST(Tpo, OneMinuteMarksAtMost2001Rows) {
  const SymbolFlow f = flow_of({{.price = 1'000, .ts = 0}, {.price = 6'000, .ts = 1}});
  // Row 1000 plus 2000 makes 3000 the last marked row.
  const auto rows = f.tpo(0, kMin, 1, 0xFFFF, kMin);
  ASSERT_EQ(rows.size(), 2001u);
  EXPECT_EQ(rows.front().row, 1'000);
  EXPECT_EQ(rows.back().row, 3'000);
}

TEST(BarStats, SumsMaskedSourcesPerBar) {
  const SymbolFlow f = flow_of({
      {.price = 10, .size = 1, .ts = 0},
      {.price = 20, .size = 2, .ts = kMin, .sell = true},
      {.price = 30, .size = 3, .ts = 2 * kMin, .market = Market::Spot},
      {.price = 40, .size = 4, .ts = 5 * kMin, .ex = ExchangeId::Htx},
  });
  // `from` at one minute aligns to bar 0. Mask 0b1 leaves out the spot and HTX trades, so bar 0
  // holds the buy of 10 x 1 and the sell of 20 x 2.
  const auto stats = f.bar_stats(5 * kMin, kMin, 10 * kMin, 0b1);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].t, 0);
  EXPECT_DOUBLE_EQ(stats[0].buy_vol, 1);
  EXPECT_DOUBLE_EQ(stats[0].sell_vol, 2);
  EXPECT_DOUBLE_EQ(stats[0].buy_usd, 10);
  EXPECT_DOUBLE_EQ(stats[0].sell_usd, 40);
  EXPECT_EQ(stats[0].trade_count, 2u);
  EXPECT_DOUBLE_EQ(stats[0].max_usd, 40);
  // The HTX-only bar is masked out but still opens its record.
  EXPECT_EQ(stats[1].t, 5 * kMin);
  EXPECT_EQ(stats[1].trade_count, 0u);
  // Serialized as an array in this order: t, buy_vol, sell_vol, buy_usd, sell_usd, trade_count,
  // max_usd.
  EXPECT_EQ(nlohmann::json(stats[0]).dump(), "[0,1.0,2.0,10.0,40.0,2,40.0]");
  EXPECT_TRUE(f.bar_stats(0, 0, kMin, 0xFFFF).empty());
}

TEST(BarStats, BarStartsFollowTheSharedAlignment) {
  constexpr int64_t kDay = 86'400'000;
  constexpr int64_t kThu = 1'704'326'400'000, kMon = 1'704'067'200'000;
  struct Case {
    int64_t ts, tf, t;
  } cases[] = {{-1, 5 * kMin, -5 * kMin},        {-5 * kMin, 5 * kMin, -5 * kMin}, {kThu + 1, 7 * kDay, kMon},
               {kThu, 3 * kDay, kThu}, {kThu - 1, 3 * kDay, kThu - 3 * kDay}, {kDay - 1, 3 * kDay, -2 * kDay},  {kDay, 3 * kDay, kDay}};
  // Bars floor toward minus infinity, so -1 falls in the bar from -5 minutes. kMon lies three days
  // before kThu. Three-day bars start where kDay does, so kDay - 1 falls in the bar from -2 *
  // kDay. sig_bars must give the same starts.
  for (const Case& c : cases) {
    const SymbolFlow f = flow_of({{.ts = c.ts}});
    const auto stats = f.bar_stats(c.tf, c.ts, c.ts + 1, 0xFFFF);
    ASSERT_EQ(stats.size(), 1u) << c.ts;
    EXPECT_EQ(stats[0].t, c.t) << c.ts << " tf " << c.tf;
    const auto bars = f.sig_bars(c.tf, c.ts, c.ts + 1, 1, 0xFFFF);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].t, c.t);
  }
}

TEST(VenueShares, SharesOfTheRowBandLargestFirst) {
  const SymbolFlow f = flow_of({
      {.price = 10, .size = 1, .ts = 0},
      {.price = 10, .size = 3, .ts = 1, .ex = ExchangeId::Bybit},
      {.price = 11, .size = 4, .ts = 2, .ex = ExchangeId::Bybit},  // outside the band
      {.price = 10, .size = 6, .ts = kMin},                         // outside the span
  });
  // Only the two trades at row 10 within [0, kMin) count: 3 of 4 on source 2 and 1 on source 0.
  const auto shares = f.venue_shares(kMin, 0, 9, 10, 1, 0xFFFF);
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].src, 2);
  EXPECT_DOUBLE_EQ(shares[0].share, 0.75);
  EXPECT_EQ(shares[1].src, 0);
  EXPECT_DOUBLE_EQ(shares[1].share, 0.25);
  EXPECT_TRUE(f.venue_shares(kMin, 0, 20, 30, 1, 0xFFFF).empty());
  EXPECT_TRUE(f.venue_shares(0, 0, 9, 10, 1, 0xFFFF).empty());
}

}  // namespace
}  // namespace tw::aggregate
