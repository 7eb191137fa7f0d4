/*
 * Table tests of the footprint view and of the signal-engine bars built from SymbolFlow. flow_of
 * sets candle source 0, keeps tick 1 so a price is its row, and numbers id-less trades 1, 2, 3… so
 * equal trade records are not dropped as duplicates. Each footprint case lists the expected bars
 * by start, cells and point of control; volume and delta are recomputed from the expected cells
 * rather than written out. The JSON test pins the cell array form and a non-finite number becoming
 * null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aggregate/bar_time.h"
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
constexpr int64_t kThu = 1'704'326'400'000;  // 2024-01-04 00:00 UTC, a Thursday
// Three days before kThu, the start of the week that holds it.
constexpr int64_t kMon = 1'704'067'200'000;  // 2024-01-01 00:00 UTC

SymbolFlow flow_of(const std::vector<T>& trades, double tick = 1) {
  SymbolFlow f(tick);
  f.set_candle_src(0);
  int64_t id = 1;
  for (T t : trades) {
    // Only trades without an explicit id get a number, so a case can still pin its own ids.
    if (t.id == 0) t.id = id++;
    f.ingest(trade(t));
  }
  return f;
}

struct Bar {
  int64_t t;
  std::vector<RowCell> cells;
  int64_t poc;
};

struct FpCase {
  std::string name;
  std::vector<T> trades;
  int64_t tf, from, to, group;
  uint32_t mask;
  std::vector<Bar> bars;
};

TEST(Footprint, TableOfCases) {
  const int64_t day = 86'400'000;
  // In the grouped case g = 4 floors rows -1, 4, 7, 0 to -1, 1, 1, 0, so row 1 holds 2 + 3 = 5 and
  // is the poc. Two-week bars put time 0 in the bar starting ten days earlier; three-day bars put
  // times 0, day, 4 day - 1 and 4 day in bars at -2 day, day, day and 4 day. Mask 0b10 keeps
  // source 1, the spot trade.
  const FpCase cases[] = {
      {"one trade", {{.price = 100, .size = 2, .ts = 1'000}}, 5 * kMin, 0, 5 * kMin, 1, 0xFFFF, {{0, {{100, 0, 2}}, 100}}},
      {"bar boundary",
       {{.price = 100, .ts = 299'999}, {.price = 101, .ts = 300'000, .sell = true}},
       5 * kMin, 0, 10 * kMin, 1, 0xFFFF,
       {{0, {{100, 0, 1}}, 100}, {300'000, {{101, 1, 0}}, 101}}},
      {"from inside a bar walks from the bar start; to is exclusive",
       {{.price = 100, .ts = 10'000}, {.price = 100, .ts = 5 * kMin}},
       5 * kMin, 4 * kMin, 5 * kMin, 1, 0xFFFF, {{0, {{100, 0, 1}}, 100}}},
      {"grouped rows floor toward minus infinity",
       {{.price = -1, .size = 1}, {.price = 4, .size = 2}, {.price = 7, .size = 3}, {.price = 0, .size = 4}},
       kMin, 0, kMin, 4, 0xFFFF, {{0, {{-1, 0, 1}, {0, 0, 4}, {1, 0, 5}}, 1}}},
      {"a mask that hides the venue keeps the bar, empty",
       {{.price = 100, .ex = ExchangeId::Okx}}, kMin, 0, kMin, 1, 0b1, {{0, {}, 0}}},
      {"a mask keeps the selected venue only",
       {{.price = 100, .size = 1}, {.price = 100, .size = 5, .market = Market::Spot}}, kMin, 0, kMin, 1, 0b10,
       {{0, {{100, 0, 5}}, 100}}},
      {"negative times", {{.price = 100, .ts = -1}}, 5 * kMin, -10 * kMin, 0, 1, 0xFFFF, {{-5 * kMin, {{100, 0, 1}}, 100}}},
      {"equal volumes: the lower row is the point of control",
       {{.price = 101, .size = 2}, {.price = 100, .size = 1}, {.price = 100, .size = 1, .sell = true}}, kMin, 0, kMin,
       1, 0xFFFF, {{0, {{100, 1, 1}, {101, 0, 2}}, 100}}},
      {"weekly bars start on Monday", {{.price = 100, .ts = kThu + 5'000}}, 7 * day, kThu, kThu + day, 1, 0xFFFF,
       {{kMon, {{100, 0, 1}}, 100}}},
      {"two-week bars start on a Monday", {{.price = 100, .ts = 0}}, 14 * day, 0, day, 1, 0xFFFF,
       {{-10 * day, {{100, 0, 1}}, 100}}},
      {"three-day bars start on 1970-01-02 plus multiples",
       {{.price = 100, .ts = 0}, {.price = 100, .ts = day}, {.price = 100, .ts = 4 * day - 1},
        {.price = 100, .ts = 4 * day}},
       3 * day, -2 * day, 5 * day, 1, 0xFFFF,
       {{-2 * day, {{100, 0, 1}}, 100}, {day, {{100, 0, 2}}, 100}, {4 * day, {{100, 0, 1}}, 100}}},
      {"a zero timeframe is empty", {{.price = 100}}, 0, 0, kMin, 1, 0xFFFF, {}},
      {"a negative timeframe is empty", {{.price = 100}}, -kMin, 0, kMin, 1, 0xFFFF, {}},
      {"a range after its end is empty", {{.price = 100}}, kMin, kMin, 0, 1, 0xFFFF, {}},
  };
  for (const FpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SymbolFlow f = flow_of(c.trades);
    const auto bars = f.footprint(c.tf, c.from, c.to, c.group, c.mask);
    ASSERT_EQ(bars.size(), c.bars.size());
    for (size_t i = 0; i < bars.size(); ++i) {
      EXPECT_EQ(bars[i].t, c.bars[i].t);
      EXPECT_EQ(bars[i].cells, c.bars[i].cells);
      EXPECT_EQ(bars[i].poc, c.bars[i].poc);
      // Each cell's bid + ask is summed in float before joining the double total, as footprint
      // does.
      double vol = 0, delta = 0;
      for (const RowCell& rc : c.bars[i].cells) {
        vol += rc.bid + rc.ask;
        delta += rc.ask - rc.bid;
      }
      EXPECT_DOUBLE_EQ(bars[i].vol, vol);
      EXPECT_DOUBLE_EQ(bars[i].delta, delta);
    }
  }
}

TEST(Footprint, WideBarsGatherRowsWithoutTheDenseArray) {
  // Rows a million apart force the hash path; the result must still be sorted.
  const SymbolFlow f = flow_of({{.price = 5'000'000, .ts = 0}, {.price = 1, .ts = 1}, {.price = 2'000'000, .ts = 2}});
  const auto bars = f.footprint(kMin, 0, kMin, 1, 0xFFFF);
  ASSERT_EQ(bars.size(), 1u);
  // The trades come in as rows 5'000'000, 1, 2'000'000, yet the cells must come out ascending.
  ASSERT_EQ(bars[0].cells.size(), 3u);
  EXPECT_EQ(bars[0].cells[0].row, 1);
  EXPECT_EQ(bars[0].cells[1].row, 2'000'000);
  EXPECT_EQ(bars[0].cells[2].row, 5'000'000);
}

TEST(Footprint, JsonFormWritesCellsAsArraysInShortestFloatForm) {
  const SymbolFlow f = flow_of({{.price = 100, .size = 0.1}, {.price = 100, .size = 0.3, .sell = true}});
  nlohmann::json j = f.footprint(kMin, 0, kMin, 1, 0xFFFF);
  ASSERT_TRUE(j.is_array());
  EXPECT_EQ(j[0]["t"], 0);
  EXPECT_EQ(j[0]["poc"], 100);
  // A cell is written as [row, bid, ask]: the sell of 0.3 into the bid, the buy of 0.1 from the
  // ask, each in shortest float form.
  EXPECT_EQ(j[0]["cells"].dump(), "[[100,0.3,0.1]]");
  EXPECT_DOUBLE_EQ(j[0]["vol"].get<double>(), static_cast<double>(0.3f + 0.1f));
  EXPECT_TRUE(j[0].contains("delta"));
  FpBar inf_bar;
  inf_bar.vol = std::numeric_limits<double>::infinity();
  // An infinite volume is written as null.
  EXPECT_TRUE(nlohmann::json(inf_bar)["vol"].is_null());
}

TEST(SigBars, PricesFromTheCandleSourceWithPerpFallbackAndVenueVolumes) {
  // Minute 0: candle source trades; minute 1: only OKX perp (fallback); minute 2: only spot.
  const SymbolFlow f = flow_of({
      {.price = 100, .size = 1, .ts = 0},
      {.price = 104, .size = 2, .ts = 30'000, .sell = true},
      {.price = 98, .size = 1, .ts = kMin, .ex = ExchangeId::Okx},
      {.price = 99, .size = 4, .ts = 2 * kMin, .market = Market::Spot},
  });
  const auto bars = f.sig_bars(5 * kMin, 0, 5 * kMin, 2, 0xFFFF);
  ASSERT_EQ(bars.size(), 1u);
  const SigBar& b = bars[0];
  EXPECT_EQ(b.t, 0);
  // Open 100 and high 104 come from minute 0's candle, close and low 98 from minute 1's perp
  // fallback; the spot-only minute 2 has neither candle and sets no price.
  EXPECT_EQ(b.open, 100);
  EXPECT_EQ(b.close, 98);
  EXPECT_EQ(b.high, 104);
  EXPECT_EQ(b.low, 98);
  // One fallback minute of a 5-minute bar: 1 x 0.2.
  EXPECT_DOUBLE_EQ(b.fallback_frac, 0.2);
  // All four trades: 1 + 2 + 1 + 4 = 8; source 0 alone traded 1 + 2 = 3.
  EXPECT_DOUBLE_EQ(b.venue_vol, 8);
  EXPECT_DOUBLE_EQ(b.lead_vol, 3);
  // Rows 100/2 = 50, 104/2 = 52, 98/2 = 49, 99/2 = 49.
  const std::map<int64_t, RowVol> rows = {{49, {0, 5}}, {50, {0, 1}}, {52, {2, 0}}};
  EXPECT_EQ(b.rows, rows);
  // Ask minus bid over the rows: (5 + 1) - 2 = 4.
  EXPECT_DOUBLE_EQ(b.delta, 4);
  EXPECT_DOUBLE_EQ(b.vol, 8);
}

TEST(SigBars, MaskedOutMinutesStillOpenTheirBarAndZeroTimeframeIsEmpty) {
  const SymbolFlow f = flow_of({{.price = 100, .ts = 0, .ex = ExchangeId::Gate}});
  // Mask 0b1 keeps only source 0, so the Gate trade's bar is still listed but has no rows and no
  // venue volume.
  const auto bars = f.sig_bars(kMin, 0, kMin, 1, 0b1);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_TRUE(bars[0].rows.empty());
  EXPECT_EQ(bars[0].venue_vol, 0);
  EXPECT_TRUE(f.sig_bars(0, 0, kMin, 1, 0xFFFF).empty());
}

}  // namespace
}  // namespace tw::aggregate
