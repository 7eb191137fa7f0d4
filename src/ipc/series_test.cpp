/*
 * Tests the series commands against a rig hub, seeding its database either through the hub's own
 * store calls or by raw SQL inserts, and checks the row shapes, how the venue mask and limit
 * combine, which table big_trades reads, and the empty and missing cases.
 */
#include "ipc/series.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <limits>

#include "hub/hub.h"
#include "ipc/test_support.h"

namespace tw::ipc {
namespace {

using nlohmann::json;
using testing::kAllVenues;
using testing::kNow;
using testing::Rig;
using testing::trade;

// The tests expect this mask to keep the source 0 rows and drop the source 1 rows.
constexpr uint32_t kPerpetuals = 21845;

// Writes rows straight into a trade table of the rig's database.
void insert(Rig& r, const char* table, int64_t ts, int src, double px, double sz, int side = 1) {
  // A second connection to the rig's file; the 5,000 ms busy timeout lets it wait out locks held
  // by the hub's own connection instead of failing at once.
  SQLite::Database db(r.dir.file().string(), SQLite::OPEN_READWRITE, 5'000);
  SQLite::Statement q(db, std::string("INSERT INTO ") + table + " VALUES(?,?,?,?,?,?,?)");
  q.bind(1, static_cast<int64_t>(ts));
  q.bind(2, src);
  q.bind(3, "BTCUSDT");
  q.bind(4, px);
  q.bind(5, sz);
  q.bind(6, side);
  q.bind(7, static_cast<int64_t>(ts));
  q.exec();
}

TEST(BigTrades, TheVenueMaskFiltersBeforeTheLimit) {
  Rig r;
  // 100 rows, 60 of them spot (source 1).
  for (int i = 0; i < 100; ++i) insert(r, "trades", kNow - 1'000 + i, i % 5 < 3 ? 1 : 0, 100, 1);
  auto reply = big_trades(r.hub(), "BTCUSDT", 0, kNow, 0, kPerpetuals, 100);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->size(), 40u);
  for (const auto& row : *reply) EXPECT_EQ(row[4], 0);
  // The limit counts the selected sources' rows only: the first 10 perpetual rows, however many spot
  // rows lie between them.
  auto ten = big_trades(r.hub(), "BTCUSDT", 0, kNow, 0, kPerpetuals, 10);
  ASSERT_TRUE(ten);
  ASSERT_EQ(ten->size(), 10u);
  for (const auto& row : *ten) EXPECT_EQ(row[4], 0);
  // Source 0 takes the offsets whose i % 5 is 3 or 4, so 3, 4, 8, 9 and on to 23, 24: the tenth
  // such row is at offset 24.
  EXPECT_EQ(ten->back()[0], kNow - 1'000 + 24);
  // A limit of 0 returns no rows even with every venue selected.
  EXPECT_EQ(big_trades(r.hub(), "BTCUSDT", 0, kNow, 0, kAllVenues, 0)->size(), 0u);
}

TEST(BigTrades, FiftyThousandAndUpReadTheBigTradesTable) {
  Rig r;
  // A new file's one-off big-trades rebuild empties that table and refills it from the trades: let it
  // finish before the rows go in by hand.
  ASSERT_TRUE(hub::testing::eventually([&] { return r.hub().db()->kv_get("bigtrades_v") == "1"; }));
  // One row only in each table, so the reply tells which one was read.
  insert(r, "trades", kNow - 2'000, 0, 60'000, 1, 0);
  insert(r, "bigtrades", kNow - 1'000, 2, 70'000, 1, 1);
  struct Case {
    double min;
    int64_t ts;
  } cases[] = {{49'999.99, kNow - 2'000}, {50'000, kNow - 1'000}};
  for (const auto& c : cases) {
    auto reply = big_trades(r.hub(), "BTCUSDT", 0, kNow, c.min, kAllVenues, 50'000);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 1u) << c.min;
    EXPECT_EQ((*reply)[0][0], c.ts) << c.min;
  }
  // [ts, px, sz, side (1 taker bought), src, usd]
  EXPECT_EQ((*big_trades(r.hub(), "BTCUSDT", 0, kNow, 50'000, kAllVenues, 1))[0],
            json::array({kNow - 1'000, 70'000.0, 1.0, 1, 2, 70'000.0}));
}

TEST(BigTrades, AnOverflowingNotionalIsWrittenNull) {
  Rig r;
  const double huge = std::numeric_limits<double>::max();
  // The largest double times a size of 10 overflows to infinity.
  insert(r, "trades", kNow - 1'000, 0, huge, 10);
  auto reply = big_trades(r.hub(), "BTCUSDT", 0, kNow, 0, kAllVenues, 10);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 1u);
  // Only the usd column turns null; px keeps its finite value.
  EXPECT_EQ((*reply)[0][5], nullptr);
  EXPECT_EQ((*reply)[0][1], huge);
}

TEST(StoredSeries, LiquidationsOpenInterestAndFunding) {
  Rig r;
  auto& db = *r.hub().db();
  db.put_liq(kNow - 2'000, "BTCUSDT", true, 100, 2);
  db.put_liq(kNow - 1'000, "BTCUSDT", false, 101, 1);
  // Starting at kNow - 1,500 drops the older liquidation; the kept one is a buy (side 0) with usd
  // 101 * 1 = 101.
  EXPECT_EQ(liquidations(r.hub(), "BTCUSDT", kNow - 1'500),
            (json{{"rows", json::array({json::array({kNow - 1'000, 0, 101.0, 1.0, 101.0})})}}));
  EXPECT_EQ(liquidations(r.hub(), "ETHUSDT", 0), (json{{"rows", json::array()}}));

  types::OiPoint oi{kNow - 60'000, types::ExchangeId::Bybit, "BTCUSDT", 5e9, 5e4};
  db.put_oi(oi);
  // Absent, true and false all return the single stored point unchanged.
  for (std::optional<bool> clean : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    const json got = oi_series(r.hub(), "BTCUSDT", kNow - 120'000, clean);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (json{{"ts", kNow - 60'000}, {"exchange", "bybit"}, {"symbol", "BTCUSDT"}, {"usd", 5e9},
                            {"base", 5e4}}));
  }
  // A from of kNow lies after the stored point, so nothing is returned.
  EXPECT_EQ(oi_series(r.hub(), "BTCUSDT", kNow, std::nullopt), json::array());

  types::FundingPoint f;
  f.ts = kNow - 60'000;
  f.symbol = "BTCUSDT";
  f.rate = 0.0001;
  f.next_ts = kNow + 3'600'000;
  f.interval_h = 8;
  f.mark = 100;
  db.put_funding(f);
  const json funding = funding_series(r.hub(), "BTCUSDT", 0);
  ASSERT_EQ(funding.size(), 1u);
  // The point was stored without an exchange set and reads back as binance, and its unset
  // predicted rate as null.
  EXPECT_EQ(funding[0]["exchange"], "binance");
  EXPECT_EQ(funding[0]["rate"], 0.0001);
  EXPECT_EQ(funding[0]["predicted"], nullptr);
}

TEST(SymbolMeta, WhatTheHubLearnedOrNothing) {
  Rig r;
  EXPECT_EQ(symbol_meta(r.hub(), "BTCUSDT"), nullptr);
  EXPECT_EQ(symbol_metas(r.hub(), "BTCUSDT"), json::array());
  r.watch("BTCUSDT");
  const json meta = symbol_meta(r.hub(), "BTCUSDT");
  EXPECT_EQ(meta["symbol"], "BTCUSDT");
  EXPECT_EQ(meta["tick_size"], 0.1);
  // The lookup is case sensitive: the lowercase symbol finds nothing.
  EXPECT_EQ(symbol_meta(r.hub(), "btcusdt"), nullptr);
  // The per-source list fills in some time after the symbol is watched, so the test polls for it
  // rather than reading it once.
  ASSERT_TRUE(hub::testing::eventually([&] { return !symbol_metas(r.hub(), "BTCUSDT").empty(); }));
  const json per_source = symbol_metas(r.hub(), "BTCUSDT");
  EXPECT_EQ(per_source[0]["src"], 0);
  EXPECT_EQ(per_source[0]["name"], "binance:perp");
  EXPECT_EQ(per_source[0]["meta"]["symbol"], "BTCUSDT");
}

}  // namespace
}  // namespace tw::ipc
