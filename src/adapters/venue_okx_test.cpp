/*
 * Tests the OKX adapter in two ways. The pure wire functions (trade rows, names, stream frames)
 * are called directly. The adapter is run through a fixture whose REST and WebSocket addresses
 * point at an OkxFake server. Most tests check the fake's request log to prove which targets were
 * asked, how often metadata was fetched, and that refused symbols or unknown contract values send
 * no further requests.
 */
#include "adapters/venue_okx.h"

#include "adapters/subscriptions.h"
#include "adapters/test_support.h"
#include "fakes/okx_fake.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tw::adapters::okx {
namespace {

using namespace std::chrono_literals;
using reliability::Prio;
using testing::StreamRun;
using types::Market;
using nlohmann::json;

// Each test builds a fresh fake server, runtime and adapter; the 50 ms ping lets the stream test
// see a keepalive within its wait.
class OkxTest : public ::testing::Test {
 protected:
  OkxTest() {
    OkxConfig config;
    config.rest_base = fake.rest_base();
    config.ws_url = fake.ws_url();
    config.ping_ms = 50;
    okx = std::make_shared<Okx>(testing::system_rest(), config);
  }

  fakes::OkxFake fake;
  net::Runtime rt;
  std::shared_ptr<Okx> okx;
};

// Sides match only lowercase "buy" and "sell"; string and numeric fields read alike, and every
// kept case has 5 contracts × 0.01 = 0.05 coins.
TEST(OkxTradeRow, SideDecidesAndSizeCountsContracts) {
  struct Case {
    const char* row;
    bool kept;
    bool buyer_maker;
  } cases[] = {
      {R"({"side":"sell","px":"100.5","sz":"5","ts":"17","tradeId":"42"})", true, true},
      {R"({"side":"buy","px":100.5,"sz":5,"ts":17,"tradeId":42})", true, false},
      {R"({"side":"BUY","px":"1","sz":"1"})", false, false},
      {R"({"px":"1","sz":"1"})", false, false},
      {R"({"side":1})", false, false},
  };
  for (const auto& c : cases) {
    auto t = parse_trade(json::parse(c.row), Market::Perp, "BTCUSDT", 0.01);
    ASSERT_EQ(t.has_value(), c.kept) << c.row;
    if (!t) continue;
    EXPECT_EQ(t->is_buyer_maker, c.buyer_maker);
    EXPECT_DOUBLE_EQ(t->size, 0.05);
    EXPECT_DOUBLE_EQ(t->price, 100.5);
    EXPECT_EQ(t->ts, 17);
    EXPECT_EQ(t->id, 42);
    EXPECT_EQ(t->symbol, "BTCUSDT");
    EXPECT_EQ(t->exchange, types::ExchangeId::Okx);
  }
  // A row with a valid side but no other fields is still kept, with price 0; the market comes from
  // the argument, not from the row.
  auto bare = parse_trade(json::parse(R"({"side":"buy"})"), Market::Spot, "X", 1);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->price, 0);
  EXPECT_EQ(bare->market, Market::Spot);
}

// A symbol with no known quote gets -USDT appended; hour bars use an uppercase H, one day maps to
// 1Dutc, and unknown or empty intervals fall back to 1m.
TEST(OkxNames, InstrumentIdsBarsAndUnsubscribedSymbols) {
  EXPECT_EQ(okx_inst_id(Market::Perp, "BTCUSDT"), "BTC-USDT-SWAP");
  EXPECT_EQ(okx_inst_id(Market::Spot, "BTCUSDT"), "BTC-USDT");
  EXPECT_EQ(okx_inst_id(Market::Spot, "FOOBAR"), "FOOBAR-USDT");
  const std::pair<const char*, const char*> bars[] = {{"1m", "1m"},   {"15m", "15m"}, {"1h", "1H"}, {"12h", "12H"},
                                                      {"1d", "1Dutc"}, {"2d", "1m"},  {"", "1m"}};
  for (auto [given, bar] : bars) EXPECT_EQ(bar_of(given), bar) << given;
  EXPECT_EQ(symbol_of_inst("ETH-USDT-SWAP"), "ETHUSDT");
  EXPECT_EQ(symbol_of_inst("ETH-USDT"), "ETHUSDT");
}

// The subscription map gives the swap a contract value of 0.01, so streamed sizes are expected as
// contracts × 0.01.
TEST(OkxStreamFrame, OnlyTradesFramesCarryTrades) {
  StreamSymbolMap subs;
  subs["BTC-USDT-SWAP"] = StreamSymbol{"BTCUSDT", 0.01};
  const std::string push = fakes::OkxFake::trades_push("BTC-USDT-SWAP");
  auto trades = parse_stream_frame(push, Market::Perp, subs);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(trades[0].size, 0.12060306 * 0.01);
  EXPECT_EQ(trades[0].id, 130639474);
  EXPECT_FALSE(trades[0].is_buyer_maker);

  // A swap the session holds no contract value for is dropped, never counted in guessed units; a spot
  // pair of its own is named by itself (spot sizes are base units).
  EXPECT_TRUE(parse_stream_frame(fakes::OkxFake::trades_push("ETH-USDT-SWAP"), Market::Perp, subs).empty());
  auto other = parse_stream_frame(fakes::OkxFake::trades_push("ETH-USDT"), Market::Spot, subs);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].symbol, "ETHUSDT");
  EXPECT_DOUBLE_EQ(other[0].size, 0.12060306);

  // A pong, invalid JSON, a subscribe acknowledgement, an error event and a frame from another
  // channel all yield no trades.
  for (const std::string& nothing :
       {std::string("pong"), std::string("{not json"), fakes::OkxFake::subscribe_ack("BTC-USDT-SWAP"),
        fakes::OkxFake::error_event(), std::string(R"({"arg":{"channel":"tickers","instId":"BTC-USDT-SWAP"},"data":[{"side":"buy"}]})")}) {
    EXPECT_TRUE(parse_stream_frame(nothing, Market::Perp, subs).empty()) << nothing;
  }
}

// Spot metadata has contract size 1, and the request target shows instType SPOT with the spot
// instrument id.
TEST_F(OkxTest, SpotMetadataCountsInBaseUnits) {
  auto spot = rt.block_on(okx->symbol_meta(Market::Spot, "BTCUSDT", Prio::live));
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->contract_size, 1);
  EXPECT_DOUBLE_EQ(spot->lot_size, 0.00000001);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v5/public/instruments?instType=SPOT&instId=BTC-USDT");
}

// The error names the instrument id, not the canonical symbol, and nothing is cached for the
// unknown swap.
TEST_F(OkxTest, UnknownAndMalformedSymbols) {
  auto unknown = rt.block_on(okx->symbol_meta(Market::Perp, "ETHUSDT", Prio::live));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "okx: unknown ETH-USDT-SWAP");
  EXPECT_FALSE(okx->cached_contract_size("ETHUSDT"));

  // These symbols would add a query parameter, add path steps, or be empty or contain a space; all
  // three methods refuse them, and the unchanged request count proves that none reached the
  // server.
  const size_t before = fake.server().requests().size();
  for (const char* bad : {"BTC&instId=X", "btc/../x", "", "BTC USDT"}) {
    auto meta = rt.block_on(okx->symbol_meta(Market::Perp, bad, Prio::live));
    ASSERT_FALSE(meta);
    EXPECT_TRUE(meta.error().message.starts_with("okx: ")) << meta.error().message;
    EXPECT_FALSE(rt.block_on(okx->recent_trades(Market::Perp, bad, 0, 0, Prio::live)));
    EXPECT_FALSE(rt.block_on(okx->funding_rate(bad, Prio::live)));
  }
  EXPECT_EQ(fake.server().requests().size(), before);
}

// The first call fetches metadata once and then the trades page; the size is 0.0009478 contracts ×
// 0.01.
TEST_F(OkxTest, RecentTradesAskMetadataOnceAndKeepTheBounds) {
  auto all = rt.block_on(okx->recent_trades(Market::Perp, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 1u);
  EXPECT_DOUBLE_EQ((*all)[0].size, 0.0009478 * 0.01);
  EXPECT_EQ((*all)[0].id, 497859870);
  EXPECT_TRUE((*all)[0].is_buyer_maker);
  EXPECT_EQ(fake.server().request_count("/api/v5/public/instruments"), 1u);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v5/market/trades?instId=BTC-USDT-SWAP&limit=500");

  // An after_id equal to the trade's id excludes it, one less keeps it, and a since_ms at its time
  // excludes it; the metadata count stays 1 because the value is cached.
  EXPECT_TRUE(rt.block_on(okx->recent_trades(Market::Perp, "BTCUSDT", 497859870, 0, Prio::backfill))->empty());
  EXPECT_EQ(rt.block_on(okx->recent_trades(Market::Perp, "BTCUSDT", 497859869, 0, Prio::backfill))->size(), 1u);
  EXPECT_TRUE(rt.block_on(okx->recent_trades(Market::Perp, "BTCUSDT", 0, 1710327658375, Prio::backfill))->empty());
  EXPECT_EQ(fake.server().request_count("/api/v5/public/instruments"), 1u);

  // An instrument whose contract value is unknown is held back: no trades in guessed units, the reason
  // named, and the metadata asked again next time; once it answers, sizes and trades come together.
  const size_t trade_pages = fake.server().request_count("/api/v5/market/trades");
  auto unlisted = rt.block_on(okx->recent_trades(Market::Perp, "ETHUSDT", 0, 0, Prio::backfill));
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().message, "okx: contract size unknown for ETHUSDT");
  rt.block_on(okx->recent_trades(Market::Perp, "ETHUSDT", 0, 0, Prio::backfill));
  EXPECT_EQ(fake.server().request_count("/api/v5/public/instruments"), 3u);
  EXPECT_EQ(fake.server().request_count("/api/v5/market/trades"), trade_pages);
  fake.list_swap("ETH-USDT-SWAP", "0.1");
  auto listed = rt.block_on(okx->recent_trades(Market::Perp, "ETHUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(listed) << listed.error().message;
  // Once the fake lists the swap with value 0.1, the same row scales by 0.1 instead of 0.01.
  EXPECT_DOUBLE_EQ((*listed)[0].size, 0.0009478 * 0.1);
}

// The recorded push is one row of three fills of one taker order ("count": "3", ending at 130639474).
// After a reconnect the latest-trades page lists those fills one by one; they are counted once.
TEST_F(OkxTest, FillsOfAStreamedRowAreNotAddedAgainFromTheLatestTradesPage) {
  // The first event is the connection and the second is the recorded streamed row, whose id is the
  // last of its three fills.
  StreamRun run(rt, okx, Market::Perp, {"BTCUSDT"});
  auto connected = run.next();
  ASSERT_TRUE(connected && connected->is_connected());
  auto streamed = run.next();
  ASSERT_TRUE(streamed && !streamed->is_connected() && !streamed->is_held());
  ASSERT_EQ(streamed->trade().id, 130639474);

  // The page, newest first as OKX pages it: the fill before the order, its three fills (0.12060306
  // contracts together, as the streamed row says) and the fill after it.
  json page = json::parse(fakes::fixture("okx/rest_trades_spot.json"));
  const json recorded = page["data"][0];
  page["data"] = json::array();
  const std::pair<int64_t, const char*> fills[] = {
      {130639475, "2"}, {130639474, "0.02"}, {130639473, "0.1"}, {130639472, "0.00060306"}, {130639471, "3"}};
  for (const auto& [id, size] : fills) {
    json row = recorded;
    row["instId"] = "BTC-USDT-SWAP";
    row["tradeId"] = std::to_string(id);
    row["sz"] = size;
    row["side"] = "buy";
    row["ts"] = "1630048897897";
    page["data"].push_back(row);
  }
  fake.server().route("GET", "/api/v5/market/trades", fakes::HttpReply::json(page.dump()));
  auto got = rt.block_on(okx->recent_trades(Market::Perp, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(got) << got.error().message;
  std::vector<int64_t> ids;
  double volume = streamed->trade().size;
  for (const auto& t : *got) {
    ids.push_back(t.id);
    volume += t.size;
  }
  // Only the fills outside the streamed order remain, oldest first; the total is (0.12060306 + 2 +
  // 3) × 0.01, so no fill is counted twice.
  EXPECT_EQ(ids, (std::vector<int64_t>{130639471, 130639475}));
  EXPECT_NEAR(volume, (0.12060306 + 2 + 3) * 0.01, 1e-12);
}

// The recorded answer gives an 8-hour interval, and `predicted` stays 0.
TEST_F(OkxTest, FundingOpenInterestAndHistory) {
  auto f = rt.block_on(okx->funding_rate("BTCUSDT", Prio::live));
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_DOUBLE_EQ(f->rate, 0.0000182221218054);
  EXPECT_EQ(f->next_ts, 1743609600000);
  EXPECT_DOUBLE_EQ(f->interval_h, 8.0);
  EXPECT_EQ(f->predicted, 0.0);
  EXPECT_EQ(f->exchange, types::ExchangeId::Okx);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP");

  // Equal or unreadable times, a missing next time and extreme times all fall back to 8 hours.
  fake.server().route("GET", "/api/v5/public/funding-rate",
                      fakes::HttpReply::json(R"({"data":[{"fundingTime":"100","nextFundingTime":"100","fundingRate":"x"}]})"));
  EXPECT_DOUBLE_EQ(rt.block_on(okx->funding_rate("BTCUSDT", Prio::live))->interval_h, 8.0);
  fake.server().route("GET", "/api/v5/public/funding-rate",
                      fakes::HttpReply::json(R"({"data":[{"fundingTime":"14400000"}]})"));
  EXPECT_DOUBLE_EQ(rt.block_on(okx->funding_rate("BTCUSDT", Prio::live))->interval_h, 8.0);
  fake.server().route("GET", "/api/v5/public/funding-rate",
                      fakes::HttpReply::json(R"({"data":[{"fundingTime":"-9223372036854775807","nextFundingTime":"9223372036854775807"}]})"));
  EXPECT_DOUBLE_EQ(rt.block_on(okx->funding_rate("BTCUSDT", Prio::live))->interval_h, 8.0);
  fake.server().route("GET", "/api/v5/public/funding-rate",
                      fakes::HttpReply::json(R"({"data":[{"fundingTime":"3600000","nextFundingTime":"18000000"}]})"));
  // (18000000 − 3600000) ms / 3600000 ms per hour = 4 hours.
  EXPECT_DOUBLE_EQ(rt.block_on(okx->funding_rate("BTCUSDT", Prio::live))->interval_h, 4.0);

  auto oi = rt.block_on(okx->open_interest("ETHUSDT", Prio::live));
  ASSERT_TRUE(oi);
  EXPECT_DOUBLE_EQ(oi->usd, 1676426045.349999124995);
  EXPECT_DOUBLE_EQ(oi->base, 26631.0729999999861);
  EXPECT_EQ(oi->symbol, "ETHUSDT");
  // The timestamp is later than the recorded one because it is taken at receipt.
  EXPECT_GT(oi->ts, 1728728314766);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v5/public/open-interest?instType=SWAP&instId=ETH-USDT-SWAP");

  // A requested limit of 500 is sent as 100, and the rows come back oldest first.
  auto history = rt.block_on(okx->funding_history("BTCUSDT", 500, Prio::live));
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].ts, 1703030400000);
  EXPECT_EQ((*history)[1].ts, 1703059200000);
  EXPECT_EQ(fake.server().requests().back().query_param("limit"), "100");

  // An answer without "data" still gives a point, with zero values; only an HTTP error fails the
  // call.
  fake.server().route("GET", "/api/v5/public/open-interest", fakes::HttpReply::json(R"({"code":"0"})"));
  auto empty = rt.block_on(okx->open_interest("BTCUSDT", Prio::live));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->usd, 0);
  fake.server().route("GET", "/api/v5/public/open-interest", fakes::HttpReply::status_only(400, "bad"));
  EXPECT_FALSE(rt.block_on(okx->open_interest("BTCUSDT", Prio::live)));
}

// The window includes both ends, takes one page with after set to to_ms, and scales volume by the
// 0.01 contract value.
TEST_F(OkxTest, KlinesPageBackwardsAndKeepTheWindow) {
  auto window = rt.block_on(okx->klines("BTCUSDT", "1h", 1706634000000, 1706640000000, Prio::user));
  ASSERT_TRUE(window) << window.error().message;
  ASSERT_EQ(window->size(), 2u);
  EXPECT_EQ((*window)[0].t, 1706634000000);
  // The swap's volume counts contracts of 0.01 BTC; the candle says coins, as its trades do.
  EXPECT_DOUBLE_EQ((*window)[0].v, 4492.95408114 * 0.01);
  EXPECT_EQ((*window)[1].t, 1706637600000);
  EXPECT_EQ(fake.server().request_count("/api/v5/market/history-candles"), 1u);
  EXPECT_EQ(fake.server().requests().back().target,
            "/api/v5/market/history-candles?instId=BTC-USDT-SWAP&bar=1H&after=1706640000000&limit=100");

  // With from 0, paging continues until the recorded candles run out, and the last cursor is the
  // oldest candle seen.
  auto all = rt.block_on(okx->klines("BTCUSDT", "1h", 0, 1706640000000, Prio::user));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ(fake.server().requests().back().query_param("after"), "1706630400000");

  // A venue that always has an older candle: fifteen pages and no more.
  fake.server().clear_logs();
  // The handler always answers with one candle a minute older than the cursor, so only the page
  // cap ends the loop: 15 pages and 15 candles.
  fake.server().route("GET", "/api/v5/market/history-candles", fakes::HttpHandler([](const fakes::RecordedRequest& r) {
    const long long t = std::stoll(r.query_param("after")) - 60'000;
    return fakes::HttpReply::json(R"({"data":[[")" + std::to_string(t) + R"(","1","1","1","1","1"]]})");
  }));
  auto capped = rt.block_on(okx->klines("BTCUSDT", "1m", 0, 60'000'000, Prio::user));
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 15u);
  EXPECT_EQ(fake.server().request_count("/api/v5/market/history-candles"), 15u);

  // An HTTP error on any page fails the whole call rather than returning a partial result.
  fake.server().route("GET", "/api/v5/market/history-candles", fakes::HttpReply::status_only(404));
  EXPECT_FALSE(rt.block_on(okx->klines("BTCUSDT", "1m", 0, 1, Prio::user)));

  // A swap whose contract value is unknown gives no candles in guessed units.
  const size_t pages = fake.server().request_count("/api/v5/market/history-candles");
  auto unknown = rt.block_on(okx->klines("ETHUSDT", "1h", 0, 1706640000000, Prio::user));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "okx: contract size unknown for ETHUSDT");
  EXPECT_EQ(fake.server().request_count("/api/v5/market/history-candles"), pages);
}

// The same adapter runs two connections in turn; each one must deliver a trade and send the text
// ping, and then ends without success when the fake drops it.
TEST_F(OkxTest, StreamDeliversTradesKeepsAliveAndRunsAgainAfterADrop) {
  for (int connection = 1; connection <= 2; ++connection) {
    StreamRun run(rt, okx, Market::Perp, {"BTCUSDT"});
    auto connected = run.next();
    ASSERT_TRUE(connected && connected->is_connected());
    auto trade = run.next();
    ASSERT_TRUE(trade && !trade->is_connected());
    EXPECT_EQ(trade->trade().symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(trade->trade().size, 0.12060306 * 0.01);
    EXPECT_EQ(trade->trade().exchange, types::ExchangeId::Okx);

    EXPECT_TRUE(fake.server().wait_for_frame(
        [&](const fakes::WsReceived& f) { return f.connection == connection && f.payload == "ping"; }, 5s));
    fake.server().drop_ws_connections();
    auto outcome = run.wait_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
  }
  // The contract value was learnt once; the second run found it cached.
  EXPECT_EQ(fake.server().request_count("/api/v5/public/instruments"), 1u);
  // The subscribe frame must match this exact JSON, with keys in this order.
  bool subscribed = false;
  for (const auto& f : fake.server().ws_frames()) {
    subscribed |= f.payload == R"({"args":[{"channel":"trades","instId":"BTC-USDT-SWAP"}],"op":"subscribe"})";
  }
  EXPECT_TRUE(subscribed);
}

}  // namespace
}  // namespace tw::adapters::okx
