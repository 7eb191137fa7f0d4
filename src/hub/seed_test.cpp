// The REST seed of a symbol without stored trades, and what happens when it fails.
#include <gtest/gtest.h>

#include <atomic>

#include "hub/history_test_support.h"

namespace tw::hub {
namespace {

using namespace testing;

constexpr const char* k503 = "HTTP 503 Service Unavailable for https://fapi.binance.com/fapi/v1/aggTrades: busy";

// With no trade stored, the seed hands the last 30 minutes of both markets to ingest (not live).
TEST(HubSeed, SymbolWithoutStoredTradesIsSeededFromBothMarkets) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.binance().on_trades([&](const ScriptedVenue::TradeCall& call) -> Result<adapters::Trades> {
    const bool spot = call.market == types::Market::Spot;
    return adapters::Trades{trade("BTCUSDT", 100, 1, kT0 - 20 * kMin, spot ? 7 : 5, false, types::ExchangeId::Binance,
                                  call.market),
                            trade("BTCUSDT", 101, 1, kT0 - 25 * kMin, spot ? 6 : 4, false, types::ExchangeId::Binance,
                                  call.market)};
  });
  rig.watch("BTCUSDT");
  ASSERT_TRUE(eventually([&] { return rig.hub->db()->flush() && rig.hub->db()->has_trades("BTCUSDT"); }));
  const auto calls = rig.binance().trade_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].market, types::Market::Perp);
  EXPECT_EQ(calls[1].market, types::Market::Spot);
  EXPECT_EQ(calls[0].since_ms, kT0 - 30 * kMin);
  ASSERT_TRUE(eventually([&] { return rig.hub->db()->writer_stats().committed == 4; }));
  EXPECT_EQ(rig.hub->db()->last_trade_before("BTCUSDT", 0, kT0), (store::LastTrade{5, kT0 - 20 * kMin}));
  EXPECT_TRUE(rig.hub->tape("BTCUSDT", 10).empty());  // REST trades never reach the tape
  EXPECT_FALSE(rig.hub->db()->kv_get("seed:BTCUSDT"));
}

// The seed's first page answers 503 (after the gateway's own retries): the window is recorded, the
// health row says why, and the retries fetch the span up to the first stored trade once the venue
// answers again.
TEST(HubSeed, FailedSeedIsRecordedShownAndFetchedAgain) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.binance().on_trades([&](const ScriptedVenue::TradeCall& call) -> Result<adapters::Trades> {
    if (call.market == types::Market::Spot) return fail("HTTP 400 Bad Request for x: {\"code\":-1121,\"msg\":\"Invalid symbol.\"}");
    return fail(k503);
  });
  std::atomic<int> window_calls{0};
  rig.binance().on_window([&](const ScriptedVenue::WindowCall& call) -> Result<adapters::TradeWindow> {
    if (++window_calls == 1) return fail(k503);
    adapters::TradeWindow w;
    w.complete = true;
    for (int64_t t = call.from_ms, id = 1; t <= call.to_ms; t += kMin, ++id) w.trades.push_back(trade("BTCUSDT", 100, 1, t, id));
    return w;
  });
  rig.watch("BTCUSDT");

  // Recorded for the perpetual only (the spot market does not exist), with the error in the row.
  ASSERT_TRUE(eventually([&] { return rig.hub->db()->kv_get("seed:BTCUSDT").has_value(); }));
  const auto record = nlohmann::json::parse(*rig.hub->db()->kv_get("seed:BTCUSDT"));
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0]["src"], 0);
  EXPECT_EQ(record[0]["from"], kT0 - 30 * kMin);
  auto note_of = [&]() -> std::string {
    const auto snapshot = rig.hub->health_snapshot();
    for (const auto& row : snapshot["streams"])
      if (row["src"] == 0 && row["symbol"] == "BTCUSDT") return row["note"];
    return "no row";
  };
  EXPECT_EQ(note_of(), std::string("seed failed: ") + k503);

  // The first retry fails too and waits; after the back-off the window is fetched whole.
  const int64_t wake_at = rig.clock.steady_ms() + 1'000;
  ASSERT_TRUE(eventually([&] { return window_calls == 1 && rig.clock.pending_at(wake_at) > 0; }));
  rig.clock.advance(1'000);
  ASSERT_TRUE(eventually([&] { return !rig.hub->db()->kv_get("seed:BTCUSDT").has_value(); }));
  EXPECT_EQ(window_calls, 2);
  const auto calls = rig.binance().window_calls();
  EXPECT_EQ(calls.back().from_ms, kT0 - 30 * kMin);
  EXPECT_EQ(calls.back().prio, reliability::Prio::heal);
  EXPECT_EQ(note_of(), "");
  ASSERT_TRUE(rig.hub->db()->flush());
  EXPECT_EQ(rig.hub->db()->first_trade_from("BTCUSDT", 0, 0), (store::LastTrade{1, kT0 - 30 * kMin}));
}

// An open window recorded by an earlier run is fetched after the next start, up to the first trade
// that run stored.
TEST(HubSeed, WindowLeftOpenByAnEarlierRunIsFetchedAtStart) {
  TempDir dir;
  {
    auto db = store::Db::open(dir.path() / "terminal.db");
    ASSERT_TRUE(db);
    (*db)->push_trade(trade("BTCUSDT", 100, 1, kT0 - 10 * kMin, 900));
    ASSERT_TRUE((*db)->flush());
    ASSERT_TRUE((*db)->kv_set("seed:BTCUSDT", R"([{"src":0,"from":)" + std::to_string(kT0 - 40 * kMin) +
                                                  R"(,"error":"could not connect"}])"));
  }
  HistoryRig rig(dir.path());
  rig.binance().on_window([](const ScriptedVenue::WindowCall& call) -> Result<adapters::TradeWindow> {
    return adapters::TradeWindow{{trade("BTCUSDT", 100, 1, call.from_ms, 1)}, true};
  });
  rig.watch("BTCUSDT");
  rig.hub->gate()->open();
  ASSERT_TRUE(eventually([&] { return !rig.hub->db()->kv_get("seed:BTCUSDT").has_value(); }));
  const auto calls = rig.binance().window_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::pair(calls[0].from_ms, calls[0].to_ms), std::pair(kT0 - 40 * kMin, kT0 - 10 * kMin - 1));
}

}  // namespace
}  // namespace tw::hub
