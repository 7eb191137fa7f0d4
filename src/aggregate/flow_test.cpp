/*
 * Checks how SymbolFlow folds trades in: per-source duplicate filtering, minute binning, price-row
 * rounding and cell-key packing, the tick fallback, candle rules, per-source totals, the last-id
 * and time bookkeeping, and prune. A trade built with no exchange or market set lands in source 0,
 * as the last_ts(0) and last_id(0) checks show. Each test builds a fresh flow, so no state carries
 * between them.
 */
#include "aggregate/flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "aggregate/bar_time.h"
#include "aggregate/test_trades.h"

namespace tw::aggregate {
namespace {

using testing::T;
using testing::trade;
using types::ExchangeId;
using types::Market;

// Finds the bin that starts at `bin`, then the cell of (src, row) through cell_key; gives null
// when either is missing, so callers can assert presence before reading the cell.
const Cell* cell_of(const SymbolFlow& f, int64_t bin, unsigned src, int64_t row) {
  auto it = f.bins().find(bin);
  return it == f.bins().end() ? nullptr : it->second.cells.find(cell_key(src, row));
}

TEST(SymbolFlow, ResentTradeIsDroppedAndLeavesEveryTotalAlone) {
  SymbolFlow f(0.1);
  EXPECT_TRUE(f.ingest(trade({.price = 100, .size = 2, .ts = 5'000, .id = 7})));
  // Same source and id but a different price, size and an earlier time: the filter keys on the id,
  // so the repeat is refused, and first_ts stays 5'000 instead of dropping to 1'000.
  EXPECT_FALSE(f.ingest(trade({.price = 101, .size = 9, .ts = 1'000, .id = 7})));
  ASSERT_EQ(f.bins().size(), 1u);
  const MinuteBin& bin = f.bins().begin()->second;
  ASSERT_EQ(bin.source_stats.size(), 1u);
  EXPECT_EQ(bin.source_stats[0].trade_count, 1u);
  EXPECT_DOUBLE_EQ(bin.source_stats[0].buy_vol, 2);
  EXPECT_EQ(f.first_ts(), 5'000);
  EXPECT_EQ(f.last_ts(0), 5'000);
  // Filters are per source: the same id from Bybit perp is another trade.
  EXPECT_TRUE(f.ingest(trade({.ts = 5'000, .id = 7, .ex = ExchangeId::Bybit})));
}

// With id 0 the key comes from the trade's fields, so the same fields twice are one trade, while a
// change of side or size makes a new key.
TEST(SymbolFlow, IdlessTradesWithEqualFieldsAreDuplicatesUnlessTheSideDiffers) {
  SymbolFlow f(0.1);
  const T t{.price = 100, .size = 1, .ts = 1'000, .id = 0};
  EXPECT_TRUE(f.ingest(trade(t)));
  EXPECT_FALSE(f.ingest(trade(t)));
  T other_side = t;
  other_side.sell = true;
  EXPECT_TRUE(f.ingest(trade(other_side)));
  // A distinct trade at the same time is kept.
  T other_size = t;
  other_size.size = 1.5;
  EXPECT_TRUE(f.ingest(trade(other_size)));
}

// With room for 3 keys, ids 1..4 leave {2, 3, 4}; re-sending 1 is accepted and evicts 2, giving
// {3, 4, 1}, so 4 is still refused.
TEST(SymbolFlow, FilterEvictionLetsAVeryOldRepeatIn) {
  SymbolFlow f(0.1, /*dup_limit=*/3);
  for (int64_t id = 1; id <= 4; ++id) ASSERT_TRUE(f.ingest(trade({.ts = id, .id = id})));
  EXPECT_TRUE(f.ingest(trade({.ts = 1, .id = 1})));
  EXPECT_FALSE(f.ingest(trade({.ts = 4, .id = 4})));
}

TEST(SymbolFlow, MinuteBinsFloorTowardMinusInfinity) {
  struct Case {
    int64_t ts, bin;
  } cases[] = {{0, 0}, {59'999, 0}, {60'000, 60'000}, {-1, -60'000}, {-60'000, -60'000}, {-60'001, -120'000}};
  for (const Case& c : cases) {
    SymbolFlow f(1);
    f.ingest(trade({.ts = c.ts, .id = 1}));
    ASSERT_EQ(f.bins().size(), 1u);
    EXPECT_EQ(f.bins().begin()->first, c.bin) << c.ts;
  }
}

TEST(SymbolFlow, PriceRowsRoundHalfAwayFromZeroAndKeepTheirSign) {
  SymbolFlow f(0.5);
  // Row = price / tick: 100.25 / 0.5 = 200.5 rounds to 201. A buy adds to the cell's ask and a
  // sell to its bid.
  f.ingest(trade({.price = 100.25, .size = 1, .id = 1}));            // 200.5 -> 201
  f.ingest(trade({.price = -0.25, .size = 2, .id = 2, .sell = true}));  // -0.5 -> -1
  ASSERT_NE(cell_of(f, 0, 0, 201), nullptr);
  EXPECT_FLOAT_EQ(cell_of(f, 0, 0, 201)->ask, 1);
  ASSERT_NE(cell_of(f, 0, 0, -1), nullptr);
  EXPECT_FLOAT_EQ(cell_of(f, 0, 0, -1)->bid, 2);
  // The row sits in the low 48 bits as two's complement, the source in the top 16; cell_row
  // sign-extends it back to -1.
  EXPECT_EQ(cell_key(0, -1), 0xFFFF'FFFF'FFFFULL);
  EXPECT_EQ(cell_key(5, -1) >> 48, 5u);
  EXPECT_EQ(cell_row(cell_key(5, -1)), -1);
  EXPECT_EQ(cell_src(cell_key(5, -1)), 5u);
}

TEST(SymbolFlow, UnusableTickFallsBackToOneCent) {
  for (double tick : {0.0, -1.0, std::nan("")}) EXPECT_DOUBLE_EQ(SymbolFlow(tick).tick(), 0.01) << tick;
  EXPECT_DOUBLE_EQ(SymbolFlow(0.5).tick(), 0.5);
}

TEST(SymbolFlow, CellsAddSizesInSinglePrecision) {
  SymbolFlow f(1);
  for (int64_t id = 1; id <= 3; ++id) f.ingest(trade({.price = 10, .size = 0.1, .id = id, .sell = true}));
  // Exact equality: three float additions of 0.1f, which need not equal the double sum 0.3.
  EXPECT_EQ(cell_of(f, 0, 0, 10)->bid, 0.1f + 0.1f + 0.1f);
  EXPECT_EQ(cell_of(f, 0, 0, 10)->ask, 0.0f);
}

TEST(SymbolFlow, CandlesTakeTheEarliestOpenAndTheLastFedLatestClose) {
  SymbolFlow f(0.1);
  f.set_candle_src(0);
  f.ingest(trade({.price = 100, .ts = 30'000, .id = 1}));
  // Fed second but earlier in time, 99 becomes the open; at the 40'000 tie the later-fed 102 is
  // the close, and high and low cover all four trades.
  f.ingest(trade({.price = 99, .ts = 10'000, .id = 2}));   // late: new open, not the close
  f.ingest(trade({.price = 103, .ts = 40'000, .id = 3}));
  f.ingest(trade({.price = 102, .ts = 40'000, .id = 4}));  // same time, fed later: the close
  const BinCandle& c = *f.bins().at(0).candle;
  EXPECT_DOUBLE_EQ(c.o, 99);
  EXPECT_EQ(c.o_ts, 10'000);
  EXPECT_DOUBLE_EQ(c.h, 103);
  EXPECT_DOUBLE_EQ(c.l, 99);
  EXPECT_DOUBLE_EQ(c.c, 102);
  EXPECT_EQ(c.c_ts, 40'000);
  EXPECT_DOUBLE_EQ(f.bins().at(0).perp->c, 102);
}

TEST(SymbolFlow, SpotTradesSkipThePerpCandleAndOtherSourcesSkipTheCandle) {
  SymbolFlow f(0.1);
  f.set_candle_src(0);
  f.ingest(trade({.price = 100, .id = 1, .market = Market::Spot}));      // source 1
  f.ingest(trade({.price = 100, .id = 1, .ex = ExchangeId::Okx}));       // source 4, perp
  const MinuteBin& bin = f.bins().at(0);
  // The candle source is 0 and neither trade comes from it, so there is no candle; the spot trade
  // leaves the perp candle to the OKX trade.
  EXPECT_FALSE(bin.candle.has_value());
  ASSERT_TRUE(bin.perp.has_value());
  EXPECT_EQ(bin.source_stats.size(), 2u);
  EXPECT_EQ(bin.source_stats[0].src, 1);
  EXPECT_EQ(bin.source_stats[1].src, 4);
}

TEST(SymbolFlow, SourceTotalsSplitBySide) {
  SymbolFlow f(1);
  f.ingest(trade({.price = 10, .size = 2, .id = 1}));
  f.ingest(trade({.price = 20, .size = 3, .id = 2, .sell = true}));
  const SourceStat& s = f.bins().at(0).source_stats.at(0);
  EXPECT_DOUBLE_EQ(s.buy_vol, 2);
  EXPECT_DOUBLE_EQ(s.buy_usd, 20);
  EXPECT_DOUBLE_EQ(s.sell_vol, 3);
  EXPECT_DOUBLE_EQ(s.sell_usd, 60);
  // Usd is price x size: 2 x 10 = 20 and 3 x 20 = 60, and max_usd is the larger single trade, 60.
  EXPECT_DOUBLE_EQ(s.max_usd, 60);
  EXPECT_EQ(s.trade_count, 2u);
}

TEST(SymbolFlow, TracksLastIdLastTimeAndFirstTime) {
  SymbolFlow f(1);
  EXPECT_EQ(f.first_ts(), SymbolFlow::kNoTrade);
  EXPECT_EQ(f.last_id(0), 0);
  f.ingest(trade({.ts = 500, .id = 10}));
  f.ingest(trade({.ts = 200, .id = 8}));
  // last_id is the highest id seen (10, not the later 8), last_ts the latest time, first_ts the
  // earliest.
  EXPECT_EQ(f.last_id(0), 10);
  EXPECT_EQ(f.last_ts(0), 500);
  EXPECT_EQ(f.first_ts(), 200);
  EXPECT_EQ(f.last_id(2), 0);
}

TEST(SymbolFlow, PruneKeepsBinsFromTheCutOffAndRaisesTheBufferStart) {
  SymbolFlow f(1);
  f.ingest(trade({.ts = 10'000, .id = 1}));
  f.ingest(trade({.ts = 70'000, .id = 2}));
  f.ingest(trade({.ts = 130'000, .id = 3}));
  f.prune(60'000);
  EXPECT_EQ(f.bins().size(), 2u);
  // Bins start at 0, 60'000 and 120'000; the cut drops only bin 0, and first_ts becomes the kept
  // bin's start, not the trade time 70'000.
  EXPECT_EQ(f.first_ts(), 60'000);
  f.ingest(trade({.ts = 125'000, .id = 4}));  // the ingest hint must not point at a pruned bin
  // 125'000 falls in bin 120'000, which now holds two trades.
  EXPECT_EQ(f.bins().at(120'000).source_stats[0].trade_count, 2u);
  f.prune(1'000'000);
  EXPECT_TRUE(f.bins().empty());
  EXPECT_EQ(f.first_ts(), SymbolFlow::kNoTrade);
  // Id 1 from source 0 is still remembered after every bin is gone.
  EXPECT_FALSE(f.ingest(trade({.ts = 10'000, .id = 1})));  // filters survive a prune
}

}  // namespace
}  // namespace tw::aggregate
