/*
 * Checks the KuCoin adapter and its wire readers against a fake KuCoin with separate spot and
 * futures hosts. The pure tests cover name mapping, the reading of REST matches and stream frames,
 * and the token answer. The fixture tests drive the adapter through the fake: KucoinTest gives
 * each test a fresh fake, a runtime to block on coroutines, and an adapter pointed at both hosts.
 * Several tests reroute an endpoint mid-test and then assert request counts, so the order of steps
 * within a test matters.
 */
#include "adapters/venue_kucoin.h"
#include "adapters/idless_ids.h"

#include "adapters/helpers.h"
#include "adapters/test_support.h"
#include "adapters/venues.h"
#include "fakes/kucoin_fake.h"
#include "json/json.h"
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tw::adapters::tier2 {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using reliability::Prio;
using testing::StreamRun;
using types::Market;

// A subscribe gap of 0 makes streams send their subscriptions at once instead of pacing them.
KucoinConfig config_for(const fakes::KucoinFake& fake) {
  KucoinConfig config;
  config.spot_base = fake.spot_base();
  config.futures_base = fake.futures_base();
  config.ws.subscribe_gap_ms = 0;
  return config;
}

class KucoinTest : public ::testing::Test {
 protected:
  // The adapter uses the system gateway and clock, with both bases aimed at the fake.
  KucoinTest() { kucoin = std::make_shared<Kucoin>(testing::system_rest(), config_for(fake)); }

  fakes::KucoinFake fake;
  net::Runtime rt;
  std::shared_ptr<Kucoin> kucoin;
};

// Spot names take a dash; perpetual names take an M suffix and spell BTC as XBT. The reverse
// mapping must accept both venue styles.
TEST(KucoinNames, SpotPerpetualAndUnsubscribedNames) {
  struct Case {
    const char* symbol;
    const char* spot;
    const char* perp;
  } cases[] = {{"BTCUSDT", "BTC-USDT", "XBTUSDTM"}, {"ETHUSDC", "ETH-USDC", "ETHUSDCM"}, {"WBTCUSDT", "WBTC-USDT", "WBTCUSDTM"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kucoin_spot_name(c.symbol), c.spot);
    EXPECT_EQ(kucoin_perp_name(c.symbol), c.perp);
  }
  const std::pair<const char*, const char*> back[] = {
      {"XBTUSDTM", "BTCUSDT"}, {"MKRUSDTM", "MKRUSDT"}, {"BTC-USDT", "BTCUSDT"}, {"ETH-USDC", "ETHUSDC"}};
  for (auto [name, symbol] : back) EXPECT_EQ(kucoin_symbol_of(name), symbol) << name;
}

// The spot "time" is in nanoseconds: 7123456789 / 1'000'000 = 7123 ms.
TEST(KucoinMatch, SideTimeSizeAndId) {
  auto spot = kucoin_trade(json::parse(R"({"side":"sell","time":7123456789,"price":"65000","size":0.5,"tradeId":"a1"})"),
                           Market::Spot, "BTCUSDT", 1);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->ts, 7123);
  EXPECT_DOUBLE_EQ(spot->price, 65000);
  EXPECT_DOUBLE_EQ(spot->size, 0.5);
  EXPECT_TRUE(spot->is_buyer_maker);
  EXPECT_EQ(spot->id, 0);  // the spot REST history names no trade: neither road takes "tradeId"
  EXPECT_EQ(spot->market, Market::Spot);
  EXPECT_EQ(spot->exchange, types::ExchangeId::Kucoin);

  // Perpetuals read "ts"; nanoseconds beyond 2^53, as numbers or texts, lose no millisecond.
  const json perp = json::parse(R"({"side":"buy","ts":1709897616745999999,"time":1,"price":"1","size":4,"tradeId":"a1"})");
  // Perpetual sizes scale by the multiplier: 4 contracts x 0.001 = 0.004. The ts
  // 1709897616745999999 truncates to 1709897616745, dropping 999999 ns rather than rounding.
  auto p = kucoin_trade(perp, Market::Perp, "BTCUSDT", 0.001);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ts, 1709897616745);
  EXPECT_DOUBLE_EQ(p->size, 0.004);
  EXPECT_FALSE(p->is_buyer_maker);
  EXPECT_EQ(p->id, text_trade_id("a1"));
  EXPECT_GE(p->id, 0);
  // A nanosecond time given as text is read the same as a number.
  EXPECT_EQ(kucoin_trade(json::parse(R"({"side":"buy","time":"1545913818099033203"})"), Market::Spot, "X", 1)->ts,
            1545913818099);

  // Dropped in turn: a side in the wrong case, no side, a numeric side, and a row that is not an
  // object.
  for (const char* dropped : {R"({"side":"Buy"})", R"({"price":"1"})", R"({"side":1})", R"(["buy"])"}) {
    EXPECT_FALSE(kucoin_trade(json::parse(dropped), Market::Spot, "X", 1)) << dropped;
  }
  // Trades without a text id are told apart by the flow from their content, not by one shared id.
  EXPECT_EQ(kucoin_trade(json::parse(R"({"side":"buy"})"), Market::Spot, "X", 1)->id, 0);
  // A numeric tradeId is not a text id, so it gives id 0 as well.
  EXPECT_EQ(kucoin_trade(json::parse(R"({"side":"buy","tradeId":7})"), Market::Spot, "X", 1)->id, 0);
}

// A spot match pushed with its "tradeId" and the same trade in a REST history page (recorded without
// one) get one id, so a backfill overlapping the stream adds nothing twice.
TEST(KucoinMatch, APushedSpotMatchAndTheSameTradeOfARestPageGetOneId) {
  // The pushed match is rewritten with the recorded row's fields, so the two differ only in the
  // push's tradeId and its text time.
  json pushed = json::parse(fakes::KucoinFake::spot_match("BTC-USDT"));
  const json row = json::parse(fakes::fixture("kucoin/rest_trade_histories_spot.json"))["data"][0];
  for (const char* key : {"price", "size", "side", "time"}) pushed["data"][key] = row[key];
  pushed["data"]["time"] = row["time"].dump();  // the push writes its nanoseconds as a text
  StreamSymbolMap subs;
  subs["BTC-USDT"] = StreamSymbol{"BTCUSDT", 1};
  auto streamed = kucoin_stream_frame(pushed.dump(), Market::Spot, subs);
  auto fetched = kucoin_trade(row, Market::Spot, "BTCUSDT", 1);
  ASSERT_EQ(streamed.size(), 1u);
  ASSERT_TRUE(fetched);
  // Separate numberers, as on the stream and backfill roads, so equal ids can come only from the
  // trade's content.
  IdlessIds stream_ids, page_ids;
  stream_ids.number(streamed[0]);
  page_ids.number(*fetched);
  EXPECT_NE(fetched->id, 0);
  EXPECT_EQ(streamed[0].id, fetched->id);
}

TEST(KucoinStreamFrame, MessagesOnlyAttributedBySubscriptionOrByName) {
  StreamSymbolMap subs;
  // A multiplier of 0.001 for the perpetual code; MKRUSDTM is left out on purpose.
  subs["XBTUSDTM"] = StreamSymbol{"BTCUSDT", 0.001};
  auto perp = kucoin_stream_frame(fakes::KucoinFake::futures_match("XBTUSDTM"), Market::Perp, subs);
  ASSERT_EQ(perp.size(), 1u);
  EXPECT_EQ(perp[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(perp[0].size, 0.001);
  EXPECT_DOUBLE_EQ(perp[0].price, 3200);
  EXPECT_EQ(perp[0].ts, 1553846281766);
  EXPECT_EQ(perp[0].id, text_trade_id("5c9dd00970744d6f5a3d32fc"));

  // A contract the stream holds no multiplier for: dropped, never counted as one unit per contract.
  EXPECT_TRUE(kucoin_stream_frame(fakes::KucoinFake::futures_match("MKRUSDTM"), Market::Perp, subs).empty());

  // Spot sizes are never multiplied, whatever the table holds.
  StreamSymbolMap spot_subs;
  spot_subs["BTC-USDT"] = StreamSymbol{"BTCUSDT", 0.001};
  auto spot = kucoin_stream_frame(fakes::KucoinFake::spot_match("BTC-USDT"), Market::Spot, spot_subs);
  ASSERT_EQ(spot.size(), 1u);
  EXPECT_DOUBLE_EQ(spot[0].size, 0.01022222);
  EXPECT_EQ(spot[0].ts, 1545913818099);

  // Welcome, ack, pong, malformed text and a recorded execution message all give no trades on this
  // table.
  for (const std::string& nothing :
       {fakes::KucoinFake::welcome(), fakes::KucoinFake::ack(), fakes::KucoinFake::pong(), std::string("{oops"),
        fakes::fixture("kucoin/ws_perp_execution_message.json")}) {
    EXPECT_TRUE(kucoin_stream_frame(nothing, Market::Perp, subs).empty()) << nothing;
  }
}

TEST(KucoinToken, AddressAndKeepAliveFromTheAnswer) {
  const json spot = json::parse(fakes::fixture("kucoin/ws_spot_bullet_public_response.json"));
  // The connect id is "tw" plus the time given, here 1234.
  const auto socket = kucoin_socket_of(spot, 1234);
  EXPECT_EQ(socket.url, "wss://ws-api-spot.kucoin.com/?token=" + spot["data"]["token"].get<std::string>() +
                            "&connectId=tw1234");
  EXPECT_EQ(socket.ping_interval_ms, 18000);
  // The keep-alive runs 2000 ms below the server's interval, here and for the default below.
  EXPECT_EQ(kucoin_keep_alive_ms(socket.ping_interval_ms), 16000);

  // Without servers there is no endpoint and the interval defaults to 10000 ms. In the token, '&'
  // and '#' are percent-encoded and '=' is kept.
  const auto bare = kucoin_socket_of(json::parse(R"({"data":{"token":"t&x=1#f"}})"), 5);
  EXPECT_EQ(bare.url, "?token=t%26x=1%23f&connectId=tw5");
  EXPECT_EQ(bare.ping_interval_ms, 10000);
  EXPECT_EQ(kucoin_keep_alive_ms(bare.ping_interval_ms), 8000);
  // A missing token gives an empty token value, not a failure.
  EXPECT_EQ(kucoin_socket_of(json::parse(R"({"data":{"instanceServers":[]}})"), 5).url, "?token=&connectId=tw5");
}

// A virtual clock makes the connect id predictable. The limiter is read before and after to show
// the request takes exactly 3 tokens.
TEST(KucoinToken, PostsOnceOnTheMarketsApiWithWeightThree) {
  fakes::KucoinFake fake;
  base::VirtualClock clock;
  auto rest = std::make_shared<reliability::Rest>(*net::CurlHttpClient::create(), clock);
  KucoinConfig config = config_for(fake);
  config.clock = &clock;
  Kucoin kucoin(rest, config);
  net::Runtime rt;
  const double before = rest->limiter(types::ExchangeId::Kucoin)->tokens_now();

  auto perp = rt.block_on(kucoin.token(Market::Perp, Prio::live));
  ASSERT_TRUE(perp) << perp.error().message;
  EXPECT_TRUE(perp->url.starts_with(fake.futures_ws_endpoint() + "?token=vYNlCtbz4XNJ"));
  EXPECT_TRUE(perp->url.ends_with("&connectId=tw" + std::to_string(clock.now_ms())));
  EXPECT_EQ(perp->ping_interval_ms, 50000);
  EXPECT_DOUBLE_EQ(rest->limiter(types::ExchangeId::Kucoin)->tokens_now(), before - 3);
  ASSERT_EQ(fake.futures().requests().size(), 1u);
  EXPECT_EQ(fake.futures().requests()[0].method, "POST");
  EXPECT_EQ(fake.futures().requests()[0].target, "/api/v1/bullet-public");
  // The token POST carries no body.
  EXPECT_TRUE(fake.futures().requests()[0].body.empty());

  auto spot = rt.block_on(kucoin.token(Market::Spot, Prio::live));
  ASSERT_TRUE(spot);
  EXPECT_TRUE(spot->url.starts_with(fake.spot_ws_endpoint() + "?token=2neAiuYvAU61"));
  EXPECT_EQ(fake.spot().request_count("/api/v1/bullet-public"), 1u);

  // The status is not looked at, and nothing is retried.
  fake.futures().route("POST", "/api/v1/bullet-public",
                       fakes::HttpReply::json(fakes::KucoinFake::token_answer(false, "ws://127.0.0.1:1/e"), 500));
  // A 500 carrying a token body is still taken. The count of 2 (one per call) shows the POST was
  // not repeated.
  auto served = rt.block_on(kucoin.token(Market::Perp, Prio::live));
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->url.starts_with("ws://127.0.0.1:1/e?token="));
  EXPECT_EQ(fake.futures().request_count("/api/v1/bullet-public"), 2u);
}

// Each case reroutes the token POST; the stream must fail with a matching error text before
// emitting any event.
TEST_F(KucoinTest, TokenFailureEndsTheStreamBeforeAnyConnection) {
  struct Case {
    const char* name;
    fakes::HttpReply reply;
    const char* error;  // a part of the error text
  } cases[] = {
      {"network", fakes::HttpReply::drop(), "POST"},
      {"not json", fakes::HttpReply::text("<html>busy</html>", 503), "kucoin: connection token answer is not JSON"},
  };
  for (const auto& c : cases) {
    fake.futures().route("POST", "/api/v1/bullet-public", c.reply);
    EventSender events(8);
    auto result = rt.block_on(kucoin->run_trade_stream(Market::Perp, {"BTCUSDT"}, events));
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << c.name << ": " << result.error().message;
    EXPECT_FALSE(events.try_recv()) << c.name;
  }
  EXPECT_EQ(fake.futures().ws_connections_total(), 0);
  // Two token POSTs, one per case; the contract was never described, because the token step runs
  // first.
  EXPECT_EQ(fake.futures().request_count("/api/v1/bullet-public"), 2u);
  EXPECT_EQ(fake.futures().request_count("/api/v1/contracts/XBTUSDTM"), 0u);

  // A JSON error answer gives no address; the connection attempt then fails.
  fake.futures().route("POST", "/api/v1/bullet-public", fakes::HttpReply::json(R"({"code":"400100","msg":"busy"})"));
  EventSender events(8);
  EXPECT_FALSE(rt.block_on(kucoin->run_trade_stream(Market::Perp, {"BTCUSDT"}, events)));
  EXPECT_EQ(fake.futures().ws_connections_total(), 0);
}

TEST_F(KucoinTest, SpotMetadataFromThePairList) {
  auto meta = rt.block_on(kucoin->symbol_meta(Market::Spot, "BTCUSDT", Prio::live));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(meta->tick_size, 0.000001);
  EXPECT_DOUBLE_EQ(meta->lot_size, 0.0001);
  EXPECT_DOUBLE_EQ(meta->min_notional, 0.1);
  EXPECT_EQ(meta->contract_size, 1);
  EXPECT_EQ(meta->price_precision, 6u);
  // Spot metadata leaves the contract-size cache empty.
  EXPECT_FALSE(kucoin->cached_contract_size("BTCUSDT"));

  auto unknown = rt.block_on(kucoin->symbol_meta(Market::Spot, "ETHUSDT", Prio::live));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "kucoin spot: unknown ETH-USDT");
  // A "data" object instead of a list counts as no pair at all.
  fake.spot().route("GET", "/api/v2/symbols", fakes::HttpReply::json(R"({"code":"200000","data":{}})"));
  EXPECT_EQ(rt.block_on(kucoin->symbol_meta(Market::Spot, "BTCUSDT", Prio::live)).error().message,
            "kucoin spot: unknown BTC-USDT");

  // Bad symbols, on either market and for funding, must be refused before any request reaches
  // either host.
  const size_t before = fake.spot().requests().size() + fake.futures().requests().size();
  for (const char* bad : {"BTC&symbol=X", "eth/../x", ""}) {
    for (Market m : {Market::Spot, Market::Perp}) {
      auto failed = rt.block_on(kucoin->symbol_meta(m, bad, Prio::live));
      ASSERT_FALSE(failed);
      EXPECT_TRUE(failed.error().message.starts_with("kucoin: ")) << failed.error().message;
    }
    EXPECT_FALSE(rt.block_on(kucoin->funding_rate(bad, Prio::live)));
  }
  EXPECT_EQ(fake.spot().requests().size() + fake.futures().requests().size(), before);
}

TEST_F(KucoinTest, RecentSpotTradesAndPerpetualsWithoutAKnownSize) {
  // after_id 5 has no effect on the page.
  auto spot = rt.block_on(kucoin->recent_trades(Market::Spot, "BTCUSDT", 5, 0, Prio::backfill));
  ASSERT_TRUE(spot) << spot.error().message;
  ASSERT_EQ(spot->size(), 1u);
  EXPECT_EQ((*spot)[0].ts, 1709897616745);
  EXPECT_DOUBLE_EQ((*spot)[0].size, 0.0045303);
  EXPECT_TRUE((*spot)[0].is_buyer_maker);
  EXPECT_EQ(fake.spot().requests().back().target, "/api/v1/market/histories?symbol=BTC-USDT");

  // A contract whose description fails is held back: no trades with a guessed size.
  auto unknown = rt.block_on(kucoin->recent_trades(Market::Perp, "SOLUSDT", 0, 0, Prio::backfill));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "kucoin: contract size unknown for SOLUSDT");

  // Two identical prints without a trade id are two trades.
  fake.futures().route("GET", "/api/v1/trade/history",
                       fakes::HttpReply::json(R"({"data":[{"side":"buy","price":"5","size":2,"ts":3000000},)"
                                              R"({"side":"buy","price":"5","size":2,"ts":3000000}]})"));
  auto twins = rt.block_on(kucoin->recent_trades(Market::Perp, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(twins) << twins.error().message;
  ASSERT_EQ(twins->size(), 2u);
  EXPECT_NE((*twins)[0].id, 0);
  EXPECT_NE((*twins)[0].id, (*twins)[1].id);

  // Times 2000000 and 1000000 ns become 2 and 1 ms and come back oldest first; the row with side
  // "x" is dropped.
  fake.spot().route("GET", "/api/v1/market/histories",
                    fakes::HttpReply::json(R"({"data":[{"side":"buy","time":2000000},{"side":"sell","time":1000000},{"side":"x"}]})"));
  auto sorted = rt.block_on(kucoin->recent_trades(Market::Spot, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_EQ(sorted->size(), 2u);
  EXPECT_EQ((*sorted)[0].ts, 1);
  EXPECT_EQ((*sorted)[1].ts, 2);
}

TEST_F(KucoinTest, FundingAndOpenInterestFromTheContractDescription) {
  const int64_t before = types::now_ms();
  auto f = rt.block_on(kucoin->funding_rate("BTCUSDT", Prio::live));
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_DOUBLE_EQ(f->rate, 0.000136);
  EXPECT_EQ(f->predicted, 0.00008);
  EXPECT_DOUBLE_EQ(f->interval_h, 8);
  // The next funding lies 14'400'000 ms (4 hours) after the call's time, so it is bounded by the
  // clock before and after.
  EXPECT_GE(f->next_ts, before + 14'400'000);
  EXPECT_LE(f->next_ts, types::now_ms() + 14'400'000);
  EXPECT_DOUBLE_EQ(f->mark, 4010.52);
  EXPECT_DOUBLE_EQ(f->index, 4000.23);
  EXPECT_EQ(f->exchange, types::ExchangeId::Kucoin);
  EXPECT_EQ(fake.futures().requests().back().target, "/api/v1/contracts/XBTUSDTM");

  // A granularity of 0 or null gives a 1-hour interval, and a description without an estimate
  // gives predicted 0.
  for (const char* granularity : {"0", "null"}) {
    fake.futures().route("GET", "/api/v1/contracts/XBTUSDTM",
                         fakes::HttpReply::json(std::string(R"({"data":{"fundingRateGranularity":)") + granularity + "}}"));
    auto bare = rt.block_on(kucoin->funding_rate("BTCUSDT", Prio::live));
    EXPECT_DOUBLE_EQ(bare->interval_h, 1) << granularity;
    EXPECT_EQ(bare->predicted, 0.0);
  }

  // With a multiplier of 0.001, open interest in base is 8724443 contracts x 0.001, and the dollar
  // figure multiplies that by the mark 4010.52.
  fake.describe_contract("XBTUSDTM", "0.001");
  auto oi = rt.block_on(kucoin->open_interest("BTCUSDT", Prio::live));
  ASSERT_TRUE(oi) << oi.error().message;
  EXPECT_DOUBLE_EQ(oi->base, 8724443 * 0.001);
  EXPECT_DOUBLE_EQ(oi->usd, 8724443 * 0.001 * 4010.52);

  // A 404 description fails both calls, and klines is refused as unsupported.
  fake.futures().route("GET", "/api/v1/contracts/XBTUSDTM", fakes::HttpReply::status_only(404));
  EXPECT_FALSE(rt.block_on(kucoin->open_interest("BTCUSDT", Prio::live)));
  EXPECT_FALSE(rt.block_on(kucoin->funding_rate("BTCUSDT", Prio::live)));
  EXPECT_TRUE(testing::refused_as_unsupported(rt.block_on(kucoin->klines("BTCUSDT", "1m", 0, 1, Prio::live)),
                                              "kucoin klines"));
  EXPECT_TRUE(kucoin->supports(Market::Spot));
  EXPECT_FALSE(kucoin->id_sequenced());
}

// Each market's stream must subscribe with response true, send the "p" ping, carry token and
// connectId on the upgrade, and deliver a trade scaled as that market reads it.
TEST_F(KucoinTest, StreamsOfBothMarketsSubscribeWithTheTokenAndDeliver) {
  struct Case {
    Market market;
    const char* subscribe;
    double size;
  } cases[] = {
      {Market::Perp, R"({"id":1,"privateChannel":false,"response":true,"topic":"/contractMarket/execution:XBTUSDTM","type":"subscribe"})",
       0.001},
      {Market::Spot, R"({"id":1,"privateChannel":false,"response":true,"topic":"/market/match:BTC-USDT","type":"subscribe"})",
       0.01022222},
  };
  for (const auto& c : cases) {
    fakes::FakeServer& server = c.market == Market::Spot ? fake.spot() : fake.futures();
    StreamRun run(rt, kucoin, c.market, {"BTCUSDT"});
    auto connected = run.next();
    ASSERT_TRUE(connected && connected->is_connected());
    auto trade = run.next();
    ASSERT_TRUE(trade && !trade->is_connected());
    EXPECT_EQ(trade->trade().symbol, "BTCUSDT");
    EXPECT_EQ(trade->trade().market, c.market);
    EXPECT_DOUBLE_EQ(trade->trade().size, c.size);

    EXPECT_TRUE(server.wait_for_frame([&](const fakes::WsReceived& f) { return f.payload == c.subscribe; }, 5s));
    EXPECT_TRUE(server.wait_for_frame([](const fakes::WsReceived& f) { return f.payload == R"({"id":"p","type":"ping"})"; },
                                      5s));
    ASSERT_EQ(server.ws_upgrades().size(), 1u);
    EXPECT_FALSE(server.ws_upgrades()[0].query_param("token").empty());
    EXPECT_TRUE(server.ws_upgrades()[0].query_param("connectId").starts_with("tw"));

    // Dropping the socket ends the run with an error outcome.
    server.drop_ws_connections();
    auto outcome = run.wait_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
  }
  // Across both runs the perpetual description is fetched once, and the spot pair list never.
  EXPECT_EQ(fake.futures().request_count("/api/v1/contracts/XBTUSDTM"), 1u);
  EXPECT_EQ(fake.spot().request_count("/api/v2/symbols"), 0u);
}

}  // namespace
}  // namespace tw::adapters::tier2
