/*
 * Tests the Gate adapter at two levels. The wire functions are fed recorded fixtures and
 * hand-written rows directly, with no network. GateTest points a Gate at a loopback GateFake for
 * REST and both WebSockets, and checks the request targets it sends, the converted values, the
 * caching of contract sizes, and the subscribe and ping frames.
 */
#include "adapters/venue_gate.h"

#include "adapters/test_support.h"
#include "fakes/gate_fake.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tw::adapters::tier2 {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using reliability::Prio;
using testing::StreamRun;
using types::Market;

TEST(GateNames, VenueCodes) {
  // US100USDT is the one renamed code. FOO shows that a symbol with no recognised quote gets USDT,
  // and spot and perpetual map alike.
  const std::pair<const char*, const char*> codes[] = {
      {"US100USDT", "NAS100_USDT"}, {"BTCUSDT", "BTC_USDT"}, {"ETHUSDC", "ETH_USDC"}, {"FOO", "FOO_USDT"}};
  // map_symbol makes no request, so a null REST client is enough here.
  Gate gate(nullptr);
  for (auto [symbol, code] : codes) {
    EXPECT_EQ(gate.map_symbol(Market::Perp, symbol), code);
    EXPECT_EQ(gate.map_symbol(Market::Spot, symbol), code);
  }
  EXPECT_TRUE(gate.id_sequenced());
}

TEST(GateTradeRows, SpotRows) {
  auto t = gate_spot_trade(json::parse(fakes::fixture("gate/rest_trades_spot.json"))[0], "BTCUSDT");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ts, 1710327648162);  // "1710327648162.035000": the whole millisecond below
  EXPECT_EQ(t->id, 7835390042);
  EXPECT_DOUBLE_EQ(t->size, 0.0002);
  EXPECT_DOUBLE_EQ(t->price, 73236.4);
  EXPECT_FALSE(t->is_buyer_maker);
  EXPECT_EQ(t->market, Market::Spot);
  EXPECT_EQ(t->exchange, types::ExchangeId::Gate);
  // Only the side is required: a bare "sell" row is kept and reads as buyer-maker.
  EXPECT_TRUE(gate_spot_trade(json::parse(R"({"side":"sell"})"), "X")->is_buyer_maker);
  // The side match is case-sensitive: "SELL" drops the row.
  EXPECT_FALSE(gate_spot_trade(json::parse(R"({"side":"SELL","amount":"1"})"), "X"));
  EXPECT_FALSE(gate_spot_trade(json::parse(R"({"amount":"1"})"), "X"));
}

// With a multiplier of 0.01, -3 contracts is 0.03 base units and buyer-maker. A null
// create_time_ms falls back to create_time in seconds, number or text, times 1000. A size that is
// zero, unparsable, null or missing drops the row.
TEST(GateTradeRows, FuturesRowsCountSignedContracts) {
  struct Case {
    const char* row;
    bool kept;
    double size;
    bool buyer_maker;
    int64_t ts;
  } cases[] = {
      {R"({"size":-3,"create_time_ms":1545136464123.9,"id":1})", true, 0.03, true, 1545136464123},
      {R"({"size":"5","create_time_ms":null,"create_time":1700000000,"id":1})", true, 0.05, false, 1700000000000},
      {R"({"size":"-108","create_time":"1700000000","id":1})", true, 1.08, true, 1700000000000},
      {R"({"size":0,"create_time":1})", false, 0, false, 0},
      {R"({"size":"abc","create_time":1})", false, 0, false, 0},
      {R"({"size":null,"create_time":1})", false, 0, false, 0},
      {R"({"create_time":1})", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    auto t = gate_futures_trade(json::parse(c.row), "BTCUSDT", 0.01);
    ASSERT_EQ(t.has_value(), c.kept) << c.row;
    if (!t) continue;
    EXPECT_DOUBLE_EQ(t->size, c.size) << c.row;
    EXPECT_EQ(t->is_buyer_maker, c.buyer_maker) << c.row;
    EXPECT_EQ(t->ts, c.ts) << c.row;
    EXPECT_EQ(t->market, Market::Perp);
  }
}

TEST(GateStreamMessage, OnlyUpdatesOfTheTradesChannel) {
  StreamSymbolMap subs;
  // The subscribed BTC_USDT contract has multiplier 0.01, so the recorded 108 contracts become
  // 1.08.
  subs["BTC_USDT"] = StreamSymbol{"BTCUSDT", 0.01};
  auto futures = gate_stream_message(fakes::GateFake::trades_update(false, "BTC_USDT"), Market::Perp, subs);
  ASSERT_EQ(futures.size(), 1u);
  EXPECT_EQ(futures[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(futures[0].size, 1.08);
  EXPECT_TRUE(futures[0].is_buyer_maker);
  EXPECT_EQ(futures[0].ts, 1545136464123);
  EXPECT_EQ(futures[0].id, 27753479);

  // A contract the stream did not subscribe has no known multiplier: dropped, never counted as one
  // unit per contract.
  EXPECT_TRUE(gate_stream_message(fakes::GateFake::trades_update(false, "ETH_USDT"), Market::Perp, subs).empty());

  // The recorded spot update: "result" is one object (and names "id_market" twice).
  auto spot = gate_stream_message(fakes::fixture("gate/ws_spot_trades_update.json"), Market::Spot, subs);
  ASSERT_EQ(spot.size(), 1u);
  EXPECT_EQ(spot[0].symbol, "GTUSDT");
  EXPECT_EQ(spot[0].ts, 1606292218213);
  EXPECT_TRUE(spot[0].is_buyer_maker);
  EXPECT_DOUBLE_EQ(spot[0].size, 16.47);

  // Each of these must yield no trades: a subscribe ack, a pong, another channel, malformed JSON,
  // a spot update on a futures stream, a trade-shaped row on the ping channel, and a result that
  // is neither array nor object.
  for (const std::string& nothing :
       {fakes::GateFake::subscribe_ack(false), fakes::fixture("gate/ws_futures_pong.json"),
        fakes::fixture("gate/ws_futures_tickers_update.json"), std::string("{nope"),
        fakes::GateFake::trades_update(true, "BTC_USDT"),  // a spot update on a futures stream
        std::string(R"({"channel":"futures.ping","event":"update","result":[{"size":1,"contract":"BTC_USDT"}]})"),
        std::string(R"({"channel":"futures.trades","event":"update","result":"x"})")}) {
    EXPECT_TRUE(gate_stream_message(nothing, Market::Perp, subs).empty()) << nothing;
  }
}

class GateTest : public ::testing::Test {
 protected:
  GateTest() {
    config.rest_base = fake.rest_base();
    config.spot_ws_url = fake.spot_ws_url();
    config.futures_ws_url = fake.futures_ws_url();
    // A short ping interval lets the stream test see a ping frame well inside its 5-second wait.
    config.ping_ms = 50;
    config.ws.subscribe_gap_ms = 0;
    gate = std::make_shared<Gate>(testing::system_rest(), config);
  }

  fakes::GateFake fake;
  GateConfig config;
  net::Runtime rt;
  std::shared_ptr<Gate> gate;
};

// The fake lists no ETH_USDT contract, so the venue's 404 comes back as the error and no size is
// cached.
TEST_F(GateTest, UnknownContractIsTheVenuesErrorAndKeepsNothing) {
  auto unknown = rt.block_on(gate->symbol_meta(Market::Perp, "ETHUSDT", Prio::live));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("HTTP 404")) << unknown.error().message;
  EXPECT_FALSE(gate->cached_contract_size("ETHUSDT"));
}

TEST_F(GateTest, SpotMetadataKeepsThePairNameAndCandlesAreUnsupported) {
  fake.list_pair("US100_USDT");
  auto spot = rt.block_on(gate->symbol_meta(Market::Spot, "US100USDT", Prio::live));
  ASSERT_TRUE(spot) << spot.error().message;
  EXPECT_EQ(fake.server().requests().back().target, "/api/v4/spot/currency_pairs/US100_USDT");
  EXPECT_DOUBLE_EQ(spot->tick_size, 0.000001);
  EXPECT_EQ(spot->price_precision, 6u);
  EXPECT_DOUBLE_EQ(spot->lot_size, 0.001);
  EXPECT_DOUBLE_EQ(spot->min_notional, 1.0);
  EXPECT_EQ(spot->contract_size, 1);
  EXPECT_EQ(spot->symbol, "US100USDT");

  // An empty pair document reads its precisions as 0, so the tick and lot are both 10^0 = 1.
  fake.server().route("GET", "/api/v4/spot/currency_pairs/BTC_USDT", fakes::HttpReply::json("{}"));
  auto bare = rt.block_on(gate->symbol_meta(Market::Spot, "BTCUSDT", Prio::live));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->tick_size, 1);
  EXPECT_EQ(bare->lot_size, 1);

  EXPECT_TRUE(testing::refused_as_unsupported(rt.block_on(gate->klines("BTCUSDT", "1m", 0, 1, Prio::user)),
                                              "gate klines"));
  // Refused symbols must send nothing, so the request count before and after must match.
  const size_t before = fake.server().requests().size();
  EXPECT_FALSE(rt.block_on(gate->funding_rate("BTC/../X", Prio::live)));
  EXPECT_FALSE(rt.block_on(gate->recent_trades(Market::Spot, "btc", 0, 0, Prio::live)));
  EXPECT_EQ(fake.server().requests().size(), before);
}

TEST_F(GateTest, FundingAndOpenInterestFromTheContractDocument) {
  auto f = rt.block_on(gate->funding_rate("BTCUSDT", Prio::live));
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_DOUBLE_EQ(f->rate, 0.0001);
  EXPECT_EQ(f->next_ts, 1741363200000);
  EXPECT_EQ(f->predicted, 0.0001);
  EXPECT_DOUBLE_EQ(f->interval_h, 8);
  EXPECT_DOUBLE_EQ(f->mark, 18);
  EXPECT_DOUBLE_EQ(f->index, 89025.82000000001);

  // funding_interval is in seconds, divided by 3600 with a floor of 1 hour: 14400 gives 4, 1800
  // gives 0.5 raised to 1, and null reads 0, raised to 1.
  const std::pair<const char*, double> intervals[] = {{"14400", 4}, {"1800", 1}, {"null", 1}};
  for (auto [interval, hours] : intervals) {
    json doc = json::parse(fakes::GateFake::contract_document("BTC_USDT", "10"));
    doc["funding_interval"] = json::parse(interval);
    fake.server().route("GET", "/api/v4/futures/usdt/contracts/BTC_USDT", fakes::HttpReply::json(doc.dump()));
    EXPECT_DOUBLE_EQ(rt.block_on(gate->funding_rate("BTCUSDT", Prio::live))->interval_h, hours) << interval;
  }

  // With multiplier "10", open interest is position_size times 10 contracts in base units, then
  // times the mark price of 18 in USD.
  fake.list_contract("BTC_USDT", "10");
  auto oi = rt.block_on(gate->open_interest("BTCUSDT", Prio::live));
  ASSERT_TRUE(oi);
  EXPECT_DOUBLE_EQ(oi->base, 11835253.0 * 10);
  EXPECT_DOUBLE_EQ(oi->usd, 11835253.0 * 10 * 18);
  EXPECT_EQ(oi->exchange, types::ExchangeId::Gate);
  EXPECT_FALSE(rt.block_on(gate->open_interest("ETHUSDT", Prio::live)));
}

TEST_F(GateTest, RecentSpotTradesSortOldestFirstAndAnErrorDocumentReadsAsNone) {
  // since_ms equals the fixture trade's whole millisecond, so the trade is kept.
  auto spot = rt.block_on(gate->recent_trades(Market::Spot, "BTCUSDT", 0, 1710327648162, Prio::backfill));
  ASSERT_TRUE(spot);
  ASSERT_EQ(spot->size(), 1u);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v4/spot/trades?currency_pair=BTC_USDT&limit=1000");

  // Timestamps arrive as 30, 10 and 10.9, which truncates to 10. The row with side "x" is dropped,
  // and the three kept rows come out as ids 1, 2, 3.
  fake.server().route("GET", "/api/v4/spot/trades",
                      fakes::HttpReply::json(R"([{"side":"buy","create_time_ms":"30","id":3},{"side":"x"},
                                                 {"side":"sell","create_time_ms":"10","id":1},
                                                 {"side":"buy","create_time_ms":"10.9","id":2}])"));
  auto sorted = rt.block_on(gate->recent_trades(Market::Spot, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(sorted);
  ASSERT_EQ(sorted->size(), 3u);
  EXPECT_EQ((*sorted)[0].id, 1);
  EXPECT_EQ((*sorted)[1].id, 2);
  EXPECT_EQ((*sorted)[2].id, 3);

  // An error object in place of the trade array reads as an empty list, not a failure.
  fake.server().route("GET", "/api/v4/spot/trades",
                      fakes::HttpReply::json(R"({"label":"INVALID_PARAM_VALUE","message":"x"})"));
  auto error_document = rt.block_on(gate->recent_trades(Market::Spot, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(error_document);
  EXPECT_TRUE(error_document->empty());
}

TEST_F(GateTest, StreamSubscribesPingsAndDeliversConvertedTrades) {
  // Futures runs first and spot second; the upgrade paths checked at the end follow this order.
  for (bool spot : {false, true}) {
    // Seconds, because the subscribe message's time is checked in seconds.
    const int64_t before_s = types::now_ms() / 1000;
    StreamRun run(rt, gate, spot ? Market::Spot : Market::Perp, {"BTCUSDT"});
    auto connected = run.next();
    ASSERT_TRUE(connected && connected->is_connected());
    auto trade = run.next();
    ASSERT_TRUE(trade && !trade->is_connected()) << spot;
    EXPECT_EQ(trade->trade().symbol, "BTCUSDT");
    // On futures, 108 contracts with the fake's multiplier of 10 give 1080 base units.
    EXPECT_DOUBLE_EQ(trade->trade().size, spot ? 16.47 : 1080);  // 108 contracts of 10 on futures
    const std::string ping = spot ? R"({"channel":"spot.ping","time":0})" : R"({"channel":"futures.ping","time":0})";
    EXPECT_TRUE(fake.server().wait_for_frame([&](const fakes::WsReceived& f) { return f.payload == ping; }, 5s));
    // The stream is stopped before the sent frames are inspected, so no more frames arrive during
    // the checks.
    run.task.abort();

    const auto frames = fake.server().ws_frames();
    ASSERT_FALSE(frames.empty());
    bool found = false;
    // Each subscribe frame for this market's channel must carry a time between the start of the
    // run and now, and must match the expected text exactly.
    for (const auto& f : frames) {
      if (f.payload.find("\"event\":\"subscribe\"") == std::string::npos) continue;
      const json sent = json::parse(f.payload);
      if (sent["channel"] != (spot ? "spot.trades" : "futures.trades")) continue;
      found = true;
      const int64_t t = sent["time"].get<int64_t>();
      EXPECT_GE(t, before_s);
      EXPECT_LE(t, types::now_ms() / 1000);
      EXPECT_EQ(f.payload, std::string(R"({"channel":")") + (spot ? "spot" : "futures") +
                               R"(.trades","event":"subscribe","payload":["BTC_USDT"],"time":)" + std::to_string(t) + "}");
    }
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(fake.server().ws_upgrades()[0].path, "/v4/ws/usdt");
  EXPECT_EQ(fake.server().ws_upgrades()[1].path, "/ws/v4/");
}

}  // namespace
}  // namespace tw::adapters::tier2
