/*
 * Checks the trade queries of `Db` against a fresh database file. Rows are mostly written straight
 * into `trades` through a second connection, so each test controls timestamps, source ids and
 * sides exactly. Only rows that go through `push_trade` and `flush` also reach `bigtrades`. Each
 * test then reads the rows back through one query method and checks filters, bounds, ordering,
 * batching or errors.
 */
#include <gtest/gtest.h>

#include <limits>

#include "store/db.h"
#include "store/test_support.h"

namespace tw::store {
namespace {

using testing::count;
using testing::open_db;
using testing::raw;
using testing::TempDir;
using testing::trade;
using types::ExchangeId;
using types::Market;

// Each test gets its own temporary directory and database, so rows never carry over between tests.
class TradeQueries : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<Db> db = open_db(dir.file());

  // The big-trades rebuild of the new file is over once the writer answers a flush; rows written
  // behind the writer's back are not copied by it afterwards.
  void SetUp() override { db->flush(); }

  // Rows written straight into `trades` (ts, src, px, sz, side, id), bypassing the writer.
  void insert(std::initializer_list<std::tuple<int64_t, int64_t, double, double, int64_t, int64_t>> rows,
              const std::string& sym = "BTCUSDT") {
    auto c = raw(dir.file());
    // Columns are bound in table order (ts, src, sym, px, sz, side, id); the symbol is the third
    // column although it is the last parameter.
    SQLite::Statement q(c, "INSERT INTO trades VALUES(?,?,?,?,?,?,?)");
    for (const auto& [ts, src, px, sz, side, id] : rows) {
      // The statement is reused for every row, so it must be reset before new values are bound and
      // it runs again.
      q.reset();
      q.bind(1, ts);
      q.bind(2, src);
      q.bind(3, sym);
      q.bind(4, px);
      q.bind(5, sz);
      q.bind(6, side);
      q.bind(7, id);
      q.exec();
    }
  }
};

// The row below has notional 60,000 but exists only in `trades`. A minimum of 49,999 finds it and
// a minimum of 50,000 does not, so at 50,000 the query reads `bigtrades`.
TEST_F(TradeQueries, BigTradesPickTheTableByTheMinimum) {
  insert({{1000, 0, 100, 600, 1, 1}});  // in `trades` only
  auto below = db->big_trades("BTCUSDT", 0, 2000, ~0u, 100, 49'999);
  auto at = db->big_trades("BTCUSDT", 0, 2000, ~0u, 100, 50'000);
  ASSERT_TRUE(below && at);
  EXPECT_EQ(below->size(), 1u);
  EXPECT_EQ(at->size(), 0u);

  // Going through the writer puts the trade in `bigtrades` too, so the 50,000 query now finds it.
  db->push_trade(trade(1500, 100, 700, 2));
  db->flush();
  at = db->big_trades("BTCUSDT", 0, 2000, ~0u, 100, 50'000);
  ASSERT_TRUE(at);
  ASSERT_EQ(at->size(), 1u);
  EXPECT_EQ((*at)[0].id, 2);
  EXPECT_EQ((*at)[0].symbol, "BTCUSDT");
  // A range whose start equals its end returns nothing, even for a trade stamped exactly there.
  EXPECT_EQ(db->big_trades("BTCUSDT", 1500, 1500, ~0u, 100, 50'000)->size(), 0u);
}

// The limit counts the rows of the selected sources only: other venues' rows never use it up.
TEST_F(TradeQueries, BigTradesVenueMaskComesBeforeTheLimit) {
  // Sources 0, 0, 2 and 34. With only bit 2 set, the rows of source 0 are filtered out before the
  // limit of 1 applies, so id 3 is returned rather than id 1.
  insert({{1000, 0, 1, 1, 1, 1}, {1001, 0, 1, 1, 1, 2}, {1002, 2, 1, 1, 1, 3}, {1003, 34, 1, 1, 1, 4}});
  const uint32_t only_bybit_perp = 1u << 2;
  auto got = db->big_trades("BTCUSDT", 0, 2000, only_bybit_perp, 1, 0);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].id, 3);
  // A source id beyond 31 takes the bit of its id modulo 32 (34 -> bit 2), as before.
  EXPECT_EQ(db->big_trades("BTCUSDT", 0, 2000, only_bybit_perp, 3, 0)->size(), 2u);
  // An empty mask selects no source at all.
  EXPECT_EQ(db->big_trades("BTCUSDT", 0, 2000, 0, 3, 0)->size(), 0u);
}

TEST_F(TradeQueries, StoredRowsReadBackAsTrades) {
  // Side 1 reads back as not buyer-maker and side 0 as buyer-maker; source 5 is expected to read
  // back as an OKX spot trade.
  insert({{1000, 5, 10, 2, 1, 77}, {1001, 0, 10, 2, 0, 78}, {1002, 40, 10, 2, 1, 79}});
  auto got = db->big_trades("BTCUSDT", 0, 2000, ~0u, 10, 0);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].exchange, ExchangeId::Okx);
  EXPECT_EQ((*got)[0].market, Market::Spot);
  EXPECT_FALSE((*got)[0].is_buyer_maker);
  EXPECT_TRUE((*got)[1].is_buyer_maker);
  EXPECT_EQ((*got)[2].exchange, ExchangeId::Binance);  // source id 40 names no venue
  EXPECT_EQ((*got)[2].market, Market::Perp);
}

TEST_F(TradeQueries, UnreadableRowIsAnErrorNotACrash) {
  // The id column holds text, so decoding the row fails; both the big-trades query and the replay
  // must report an error.
  raw(dir.file()).exec("INSERT INTO trades VALUES(1000, 0, 'BTCUSDT', 1, 1, 1, 'not a number')");
  auto got = db->big_trades("BTCUSDT", 0, 2000, ~0u, 10, 0);
  EXPECT_FALSE(got);
  EXPECT_FALSE(db->replay_symbol("BTCUSDT", 0, 10, [](auto&&) {}));
}

TEST_F(TradeQueries, LookupsAroundOneSource) {
  EXPECT_FALSE(db->has_trades("BTCUSDT"));
  // Source 0 trades at 1000 and 2000; source 2 trades once at 1500, between them.
  insert({{1000, 0, 1, 1, 1, 10}, {2000, 0, 1, 1, 1, 11}, {1500, 2, 1, 1, 1, 99}});
  EXPECT_TRUE(db->has_trades("BTCUSDT"));
  EXPECT_FALSE(db->has_trades("ETHUSDT"));

  EXPECT_EQ(db->last_trade_before("BTCUSDT", 0, 2000), (LastTrade{10, 1000}));  // strictly before
  EXPECT_EQ(db->last_trade_before("BTCUSDT", 0, 2001), (LastTrade{11, 2000}));
  EXPECT_EQ(db->last_trade_before("BTCUSDT", 0, 1000), std::nullopt);
  EXPECT_EQ(db->first_trade_from("BTCUSDT", 0, 1000), (LastTrade{10, 1000}));  // at or after
  EXPECT_EQ(db->first_trade_from("BTCUSDT", 0, 1001), (LastTrade{11, 2000}));
  EXPECT_EQ(db->first_trade_from("BTCUSDT", 0, 2001), std::nullopt);

  // Source 2's trade at 1500 lies strictly inside (1000, 2000). Moving the start to 1500 leaves it
  // on the bound, and asking about source 2 itself leaves only source 0's rows, which sit on the
  // bounds.
  EXPECT_TRUE(db->other_sources_traded("BTCUSDT", 0, 1000, 2000));
  EXPECT_FALSE(db->other_sources_traded("BTCUSDT", 0, 1500, 2000));  // bounds are exclusive
  EXPECT_FALSE(db->other_sources_traded("BTCUSDT", 2, 1000, 2000));
}

TEST_F(TradeQueries, GapsOfOneSource) {
  // Source 0's gaps are 10,000, 30,000 and 1,000 ms. Source 2's row at 20,000 must not split the
  // 30,000 gap.
  insert({{0, 0, 1, 1, 1, 1}, {10'000, 0, 1, 1, 1, 2}, {40'000, 0, 1, 1, 1, 3}, {41'000, 0, 1, 1, 1, 4},
          {20'000, 2, 1, 1, 1, 5}});
  EXPECT_EQ(db->trade_gaps("BTCUSDT", 0, 0, 25'000), (std::vector<TradeGap>{{10'000, 40'000}}));
  EXPECT_EQ(db->trade_gaps("BTCUSDT", 0, 40'000, 25'000), std::vector<TradeGap>{});
  // With a minimum of 9,999, the 10,000 gap from 0 also counts; the 1,000 gap never does.
  EXPECT_EQ(db->trade_gaps("BTCUSDT", 0, 0, 9'999), (std::vector<TradeGap>{{0, 10'000}, {10'000, 40'000}}));
}

TEST_F(TradeQueries, TickCandlesBuildBarsAndTakeSpotVolumeFromBinanceSpot) {
  // With 5,000 ms bars: 1000 and 4999 form bar 0 (open 10, high 12, close 12, volume 1+2=3, side-1
  // volume 1); 5000 opens the next bar.
  insert({{1000, 0, 10, 1, 1, 1}, {4999, 0, 12, 2, 0, 2}, {5000, 0, 11, 1, 1, 3}});
  auto got = db->tick_candles("BTCUSDT", 0, 5000, 0, 10'000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Candle>{{0, 10, 12, 10, 12, 3, 1, 0, 0}, {5000, 11, 11, 11, 11, 1, 1, 0, 0}}));

  // Another venue's perpetual still reads spot volume from source 1; spot-only bars are dropped.
  insert({{2000, 4, 10, 1, 1, 4}, {2500, 1, 10, 3, 1, 5}, {3000, 1, 10, 2, 0, 6}, {7000, 1, 10, 9, 1, 7}});
  // Source 4's bar 0 takes the source 1 trades at 2500 and 3000 as the last two fields: 3+2=5
  // total, and 3 on side 1. Source 1's trade at 7000 has no source 4 trade in its bar, so no bar
  // is made.
  got = db->tick_candles("BTCUSDT", 4, 5000, 0, 10'000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Candle>{{0, 10, 10, 10, 10, 1, 1, 5, 3}}));
}

TEST_F(TradeQueries, TickCandlesAlignWeeksToMondayAndRejectAZeroPeriod) {
  // Trades at 0 and -1 ms straddle the epoch; weekly bars must still put them in one bar.
  insert({{0, 0, 10, 1, 1, 1}, {-1, 0, 10, 1, 1, 2}});
  auto weekly = db->tick_candles("BTCUSDT", 0, 604'800'000, -10, 10);
  ASSERT_TRUE(weekly);
  ASSERT_EQ(weekly->size(), 1u);
  EXPECT_EQ((*weekly)[0].t, -259'200'000);  // Monday 1969-12-29
  auto three_day = db->tick_candles("BTCUSDT", 0, 259'200'000, -10, 10);
  ASSERT_TRUE(three_day);
  EXPECT_EQ((*three_day)[0].t, -172'800'000);
  // With 1,000 ms bars, -1 and 0 fall into separate bars.
  EXPECT_EQ((*db->tick_candles("BTCUSDT", 0, 1000, -10, 10)).size(), 2u);
  EXPECT_FALSE(db->tick_candles("BTCUSDT", 0, 0, -10, 10));
  EXPECT_FALSE(db->tick_candles("BTCUSDT", 0, -1000, -10, 10));
}

TEST_F(TradeQueries, ReplayStreamsEveryTradeInBatches) {
  // 45,000 rows are inserted with falling timestamps and sources cycling 0 to 3. The replay must
  // still hand them over in ascending time and count all of them.
  raw(dir.file()).exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<45000) "
      "INSERT INTO trades SELECT 100000-i, i % 4, 'BTCUSDT', 1, 1, 1, i FROM n");
  std::vector<size_t> sizes;
  int64_t last_ts = std::numeric_limits<int64_t>::min();
  bool ordered = true, unnamed = true;
  auto n = db->replay_symbol("BTCUSDT", 0, 20'000, [&](std::vector<types::NormalizedTrade>&& batch) {
    sizes.push_back(batch.size());
    for (const auto& t : batch) {
      ordered = ordered && t.ts >= last_ts;
      unnamed = unnamed && t.symbol.empty();
      last_ts = t.ts;
    }
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 45'000u);
  // The batch size is 20,000, so 45,000 rows arrive as two full batches and a remainder of 5,000.
  EXPECT_EQ(sizes, (std::vector<size_t>{20'000, 20'000, 5'000}));
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(unnamed);

  bool called = false;
  // A symbol without trades yields a count of zero and no callback.
  auto none = db->replay_symbol("ETHUSDT", 0, 20'000, [&](auto&&) { called = true; });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_FALSE(called);
}

TEST_F(TradeQueries, PruneRemovesExactlyWhatIsOlderThanEachCutoff) {
  // Each trade has notional 60,000, so it lands in `bigtrades` as well as `trades`.
  for (int64_t ts : {999, 1000, 1001}) db->push_trade(trade(ts, 100, 600, ts));
  db->flush();
  for (int64_t ts : {1999, 2000}) {
    db->put_oi(types::OiPoint{ts, ExchangeId::Bybit, "BTCUSDT", 1, 1});
    db->put_positioning("BTCUSDT", Positioning{ts, 1, 1, 1, 1});
  }
  for (int64_t ts : {2999, 3000}) {
    types::FundingPoint f;
    f.ts = ts;
    f.symbol = "BTCUSDT";
    db->put_funding(f);
  }
  // Each cutoff removes only rows strictly older than it: 999 goes, while 1000, 2000 and 3000 stay
  // in their tables.
  ASSERT_TRUE(db->prune(1000, 2000, 3000));
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades WHERE ts>=1000"), 2);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 2);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM bigtrades"), 2);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM oi"), 1);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM positioning"), 1);
  EXPECT_EQ(count(dir.file(), "SELECT MIN(ts) FROM funding"), 3000);
}

}  // namespace
}  // namespace tw::store
