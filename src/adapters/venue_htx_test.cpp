/*
 * Tests the venue adapter at two levels. The pure wire functions (trade rows, stream messages,
 * frame inflation, contract-info rows) are fed literal or recorded JSON directly. The adapter
 * itself runs against fakes::HtxFake, which serves every base configured in HtxTest. REST tests
 * re-route single paths partway through to swap in odd or failing answers, so each later assertion
 * sees the last route set. Stream tests drive StreamRun and then read back the frames the fake
 * received, checking subscribe order and pong replies.
 */
#include "adapters/venue_htx.h"

#include "adapters/helpers.h"
#include "adapters/test_support.h"
#include "base/gzip.h"
#include "fakes/htx_fake.h"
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

// Price 100.5, time 17 and symbol BTCUSDT are checked outside the table, so every kept row must
// carry them. With contract size 0.001, a perpetual amount of 10 with no usable quantity becomes
// 10 × 0.001 = 0.01.
TEST(HtxTradeRow, DirectionSizeAndId) {
  struct Case {
    const char* row;
    Market market;
    // Whether htx_trade returns a trade at all; the fields below are read only when it does.
    bool kept;
    double size;
    int64_t id;
    bool buyer_maker;
  } cases[] = {
      // The quantity (base units) wins over the amount in contracts.
      {R"({"direction":"buy","quantity":"0.5","amount":10,"id":9,"ts":"17","price":"100.5"})", Market::Perp, true, 0.5, 9, false},
      {R"({"direction":"sell","amount":10,"tradeId":5,"id":9,"ts":17,"price":100.5})", Market::Perp, true, 0.01, 5, true},
      {R"({"direction":"sell","quantity":null,"amount":10,"tradeId":null,"id":9,"ts":17,"price":100.5})", Market::Perp, true, 0.01, 9, true},
      // Spot sizes are base units already; the REST answers call the trade id "trade-id".
      {R"({"direction":"buy","amount":"0.25","trade-id":"102882518926","id":"1693038510381020960550923522","ts":"17","price":"100.5"})",
       Market::Spot, true, 0.25, 102882518926, false},
      {R"({"direction":"SELL","amount":1})", Market::Perp, false, 0, 0, false},
      {R"({"direction":1,"amount":1})", Market::Perp, false, 0, 0, false},
      {R"({"amount":1})", Market::Spot, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    // 0.001 is the contract size. Spot rows ignore it, as the spot amount 0.25 passing through
    // unchanged shows.
    auto t = htx_trade(json::parse(c.row), c.market, "BTCUSDT", 0.001);
    ASSERT_EQ(t.has_value(), c.kept) << c.row;
    if (!t) continue;
    EXPECT_DOUBLE_EQ(t->size, c.size) << c.row;
    EXPECT_EQ(t->id, c.id) << c.row;
    EXPECT_EQ(t->is_buyer_maker, c.buyer_maker) << c.row;
    EXPECT_DOUBLE_EQ(t->price, 100.5);
    EXPECT_EQ(t->ts, 17);
    EXPECT_EQ(t->market, c.market);
    EXPECT_EQ(t->symbol, "BTCUSDT");
    EXPECT_EQ(t->exchange, types::ExchangeId::Htx);
  }
}

TEST(HtxNames, VenueCodes) {
  // A null Rest is enough because the name mapping and the capability queries make no request.
  Htx htx(nullptr);
  EXPECT_EQ(htx.map_symbol(Market::Spot, "BTCUSDT"), "btcusdt");
  EXPECT_EQ(htx.map_symbol(Market::Perp, "BTCUSDT"), "BTC-USDT");
  EXPECT_EQ(htx.map_symbol(Market::Perp, "FOO"), "FOO-USDT");
  EXPECT_FALSE(htx.id_sequenced());
  EXPECT_EQ(htx.max_symbols_per_socket(), 50u);
}

TEST(HtxStreamMessage, PingsTradesAndEverythingElse) {
  StreamSymbolMap subs;
  // An amount of 3 contracts under this entry becomes 3 × 0.001 = 0.003.
  subs["BTC-USDT"] = StreamSymbol{"BTCUSDT", 0.001};

  // The pong echoes the ping's value and carries no trades.
  ws::Parsed ping = htx_stream_message(R"({"ping":17})", Market::Perp, subs);
  EXPECT_TRUE(ping.trades.empty());
  EXPECT_EQ(ping.replies, std::vector<std::string>{R"({"pong":17})"});
  EXPECT_EQ(htx_stream_message(fakes::HtxFake::ping(false), Market::Perp, subs).replies,
            std::vector<std::string>{R"({"pong":18212558000})"});

  // Routed code: the contract size of the routing table applies to rows without a quantity.
  auto routed = htx_stream_message(
      R"({"ch":"market.BTC-USDT.trade.detail","tick":{"data":[{"direction":"buy","amount":3,"id":1,"ts":2,"price":3},{"direction":"x"},{"direction":"sell","amount":1,"id":2,"ts":2,"price":3}]}})",
      Market::Perp, subs);
  // The row with direction "x" is dropped, leaving two of the three.
  ASSERT_EQ(routed.trades.size(), 2u);
  EXPECT_DOUBLE_EQ(routed.trades[0].size, 0.003);
  EXPECT_EQ(routed.trades[1].id, 2);
  EXPECT_TRUE(routed.replies.empty());

  // A contract the stream did not subscribe has no known size: dropped, never counted as one unit per
  // contract. A spot code of its own is named by itself (spot sizes need no contract size).
  auto other = htx_stream_message(
      R"({"ch":"market.eth-usdt.trade.detail","tick":{"data":[{"direction":"buy","amount":3,"ts":2,"price":3}]}})",
      Market::Perp, subs);
  EXPECT_TRUE(other.trades.empty());
  auto other_spot = htx_stream_message(
      R"({"ch":"market.ethusdt.trade.detail","tick":{"data":[{"direction":"buy","amount":3,"ts":2,"price":3}]}})",
      Market::Spot, subs);
  ASSERT_EQ(other_spot.trades.size(), 1u);
  EXPECT_EQ(other_spot.trades[0].symbol, "ETHUSDT");
  EXPECT_DOUBLE_EQ(other_spot.trades[0].size, 3);

  // The recorded spot push: its "id" is a float beyond 64 bits, the trade id is "tradeId".
  StreamSymbolMap spot_subs;
  // Contract size 1 here, so the spot push's size is taken as sent.
  spot_subs["btcusdt"] = StreamSymbol{"BTCUSDT", 1};
  auto spot = htx_stream_message(fakes::HtxFake::trade_push(true, "btcusdt"), Market::Spot, spot_subs);
  ASSERT_EQ(spot.trades.size(), 1u);
  EXPECT_EQ(spot.trades[0].id, 102523573486);
  EXPECT_DOUBLE_EQ(spot.trades[0].size, 0.006754);
  EXPECT_EQ(spot.trades[0].ts, 1630994963173);

  // A subscribe acknowledgement, malformed JSON, data as an object, a non-string channel and a
  // bare array must all yield neither trades nor replies. In the stream, that sends them on to the
  // refusal check.
  for (const std::string& nothing : {fakes::HtxFake::subscribe_ack(false, "BTC-USDT"), std::string("{nope"),
                                     std::string(R"({"ch":"market.BTC-USDT.trade.detail","tick":{"data":{}}})"),
                                     std::string(R"({"ch":7,"tick":{"data":[{"direction":"buy"}]}})"), std::string("[]")}) {
    ws::Parsed parsed = htx_stream_message(nothing, Market::Perp, subs);
    EXPECT_TRUE(parsed.trades.empty()) << nothing;
    EXPECT_TRUE(parsed.replies.empty()) << nothing;
  }
}

TEST(HtxFrames, InflateWithinTheCapOnly) {
  EXPECT_EQ(htx_inflate_frame(base::gzip_compress(R"({"ping":1})"), 1024), R"({"ping":1})");
  // A 9 MiB run of spaces compresses to under 64 KiB, so a small frame can still inflate past an 8
  // MiB cap.
  const std::string bomb = base::gzip_compress(std::string(9 * 1024 * 1024, ' '));
  EXPECT_LT(bomb.size(), 64u * 1024);
  EXPECT_FALSE(htx_inflate_frame(bomb, 8 * 1024 * 1024));
  // Input that is not gzip at all yields nothing, the same as an oversized frame.
  EXPECT_FALSE(htx_inflate_frame("not gzip", 1024));
}

class HtxTest : public ::testing::Test {
 protected:
  HtxTest() {
    HtxConfig config;
    // One fake serves both REST bases, so every route below is set on the same server.
    config.spot_rest_base = config.swap_rest_base = fake.rest_base();
    config.spot_ws_url = fake.spot_ws_url();
    config.swap_ws_url = fake.swap_ws_url();
    config.ws.subscribe_gap_ms = 0;
    htx = std::make_shared<Htx>(testing::system_rest(), config);
  }

  fakes::HtxFake fake;
  net::Runtime rt;
  std::shared_ptr<Htx> htx;
};

// Spot metadata comes from the fake's recorded answer. Unknown symbols fail with distinct spot and
// perpetual messages, and a failed perpetual lookup leaves nothing cached.
TEST_F(HtxTest, SpotMetadataUnknownSymbolsAndUnsupportedCandles) {
  auto spot = rt.block_on(htx->symbol_meta(Market::Spot, "BTCUSDT", Prio::live));
  ASSERT_TRUE(spot) << spot.error().message;
  EXPECT_DOUBLE_EQ(spot->tick_size, 0.01);
  EXPECT_EQ(spot->price_precision, 2u);
  EXPECT_DOUBLE_EQ(spot->lot_size, 0.000001);
  EXPECT_DOUBLE_EQ(spot->min_notional, 5);
  EXPECT_EQ(spot->contract_size, 1);
  EXPECT_EQ(spot->symbol, "BTCUSDT");
  // The request names the lower-case spot code, not the canonical symbol.
  EXPECT_EQ(fake.server().requests().back().target, "/v1/settings/common/symbols?symbols=btcusdt");

  auto unknown_spot = rt.block_on(htx->symbol_meta(Market::Spot, "ETHUSDT", Prio::live));
  ASSERT_FALSE(unknown_spot);
  EXPECT_EQ(unknown_spot.error().message, "htx spot: unknown ETHUSDT");
  auto unknown = rt.block_on(htx->symbol_meta(Market::Perp, "ETHUSDT", Prio::live));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "htx: unknown ETHUSDT");
  EXPECT_FALSE(htx->cached_contract_size("ETHUSDT"));

  EXPECT_TRUE(testing::refused_as_unsupported(rt.block_on(htx->klines("BTCUSDT", "1m", 0, 1, Prio::user)),
                                              "htx klines"));

  // The count is taken first so that the final check shows refused symbols, the lower-case venue
  // code included, never reach the server from either call.
  const size_t before = fake.server().requests().size();
  for (const char* bad : {"BTC&symbols=x", "", "btcusdt"}) {
    EXPECT_FALSE(rt.block_on(htx->symbol_meta(Market::Spot, bad, Prio::live)));
    EXPECT_FALSE(rt.block_on(htx->recent_trades(Market::Perp, bad, 0, 0, Prio::live)));
  }
  EXPECT_EQ(fake.server().requests().size(), before);
}

TEST_F(HtxTest, RecentTradesReadEveryBatchConvertContractsAndKeepSpotBounds) {
  // Without "quantity" the amount in contracts is converted.
  fake.server().route("GET", "/linear-swap-ex/market/history/trade", fakes::HttpReply::json(R"({"data":[
      {"data":[{"direction":"buy","amount":"4","ts":30,"id":3},{"direction":"sell","amount":"2","ts":10,"id":1}]},
      {"nodata":1},
      {"data":[{"direction":"buy","amount":"1","ts":10,"id":2},{"direction":"buy","amount":"1","ts":5,"id":0}]}]})"));
  // since_ms 10 drops the row at ts 5. The remaining rows arrive as ts 30, 10, 10 across two
  // batches, and the batch without data is skipped.
  auto converted = rt.block_on(htx->recent_trades(Market::Perp, "BTCUSDT", 0, 10, Prio::backfill));
  ASSERT_TRUE(converted);
  ASSERT_EQ(converted->size(), 3u);
  EXPECT_EQ((*converted)[0].id, 1);  // equal times keep answer order
  EXPECT_EQ((*converted)[1].id, 2);
  EXPECT_EQ((*converted)[2].id, 3);
  // Amount 4 in contracts times the contract size 0.001 gives 0.004.
  EXPECT_DOUBLE_EQ((*converted)[2].size, 0.004);
  // Resolving the size for this call made exactly one contract-info request.
  EXPECT_EQ(fake.server().request_count("/linear-swap-api/v1/swap_contract_info"), 1u);

  auto spot = rt.block_on(htx->recent_trades(Market::Spot, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(spot);
  ASSERT_EQ(spot->size(), 12u);
  EXPECT_EQ((*spot)[0].id, 102882518926);
  EXPECT_TRUE((*spot)[0].is_buyer_maker);
  EXPECT_DOUBLE_EQ((*spot)[0].size, 0.026931);
  EXPECT_EQ(fake.server().requests().back().target, "/market/history/trade?symbol=btcusdt&size=2000");
  // This since_ms lies after all twelve recorded spot trades, so none are kept.
  EXPECT_TRUE(rt.block_on(htx->recent_trades(Market::Spot, "BTCUSDT", 0, 1710327659141, Prio::backfill))->empty());
  EXPECT_EQ(rt.block_on(htx->recent_trades_until(Market::Spot, "BTCUSDT", 0, 0, 1, Prio::backfill))->size(), 12u);

  // An error status with object data reads as no trades rather than a failure; only the HTTP 400
  // below makes the call fail.
  fake.server().route("GET", "/market/history/trade", fakes::HttpReply::json(R"({"status":"error","data":{}})"));
  auto odd = rt.block_on(htx->recent_trades(Market::Spot, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->empty());
  fake.server().route("GET", "/market/history/trade", fakes::HttpReply::status_only(400, "bad"));
  EXPECT_FALSE(rt.block_on(htx->recent_trades(Market::Spot, "BTCUSDT", 0, 0, Prio::backfill)));
}

TEST_F(HtxTest, FundingAndOpenInterest) {
  auto f = rt.block_on(htx->funding_rate("BTCUSDT", Prio::live));
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_DOUBLE_EQ(f->rate, 0.0001);
  // The settlement of the running period; the recorded "next_funding_time" is the text "null".
  EXPECT_EQ(f->next_ts, 1603699200000);
  EXPECT_EQ(f->predicted, 0.0);
  EXPECT_DOUBLE_EQ(f->interval_h, 8);
  EXPECT_GT(f->ts, 1'700'000'000'000);
  EXPECT_EQ(fake.server().requests().back().target, "/linear-swap-api/v1/swap_funding_rate?contract_code=BTC-USDT");

  // An answer with no "next_funding_time" still yields next_ts from "funding_time".
  fake.server().route("GET", "/linear-swap-api/v1/swap_funding_rate",
                      fakes::HttpReply::json(R"({"data":{"funding_rate":"0.0002","funding_time":"1603699200000"}})"));
  auto bare = rt.block_on(htx->funding_rate("BTCUSDT", Prio::live));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->next_ts, 1603699200000);
  EXPECT_EQ(bare->predicted, 0.0);
  // An answer with no data still succeeds, with rate 0.
  fake.server().route("GET", "/linear-swap-api/v1/swap_funding_rate", fakes::HttpReply::json(R"({"status":"ok"})"));
  EXPECT_EQ(rt.block_on(htx->funding_rate("BTCUSDT", Prio::live))->rate, 0);

  auto oi = rt.block_on(htx->open_interest("BTCUSDT", Prio::live));
  ASSERT_TRUE(oi);
  EXPECT_DOUBLE_EQ(oi->usd, 3823138.2456);
  EXPECT_DOUBLE_EQ(oi->base, 78.696);
  EXPECT_EQ(oi->exchange, types::ExchangeId::Htx);
  // An empty data array gives open interest 0 rather than an error.
  fake.server().route("GET", "/linear-swap-api/v1/swap_open_interest", fakes::HttpReply::json(R"({"data":[]})"));
  EXPECT_EQ(rt.block_on(htx->open_interest("BTCUSDT", Prio::live))->base, 0);
}

TEST_F(HtxTest, FundingAndOpenInterestReadBothRecordedEnvelopes) {
  struct Case {
    const char* file;
    bool funding;
    double value;  // the rate, or the open interest in quote currency
    double base;
    int64_t next_ts;
  } cases[] = {
      // "data" an array of rows (code/message envelope), and an object (status envelope). The next
      // funding is "funding_time", the settlement of the running period, 4.3 h after the recording's
      // "ts" (1781235566039) and 45 min after the docs' (1603696494714); "next_funding_time" is the one
      // after it, or null.
      {"htx/rest_funding_rate_linear.json", true, 0.000081913965631512, 0, 1781251200000},
      {"htx/docs_rest_linear_swap_funding_rate.json", true, 0.0001, 0, 1603699200000},
      // "data" an object, and an array that also lists the pair's dated futures (the swap row is the one).
      {"htx/rest_open_interest_linear.json", false, 2090274585.453, 32469.73, 0},
      {"htx/docs_rest_linear_swap_open_interest.json", false, 3823138.2456, 78.696, 0},
  };
  // Each recorded answer is installed on the matching route and read through the adapter, so both
  // envelope shapes go through get() and the wire reader.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = c.funding ? "/linear-swap-api/v1/swap_funding_rate" : "/linear-swap-api/v1/swap_open_interest";
    fake.server().route("GET", path, fakes::HttpReply::json(fakes::fixture(c.file)));
    if (c.funding) {
      auto f = rt.block_on(htx->funding_rate("BTCUSDT", Prio::live));
      ASSERT_TRUE(f) << f.error().message;
      EXPECT_DOUBLE_EQ(f->rate, c.value);
      EXPECT_EQ(f->next_ts, c.next_ts);
    } else {
      auto oi = rt.block_on(htx->open_interest("BTCUSDT", Prio::live));
      ASSERT_TRUE(oi) << oi.error().message;
      EXPECT_DOUBLE_EQ(oi->usd, c.value);
      EXPECT_DOUBLE_EQ(oi->base, c.base);
    }
  }
  // Only a dated future of the pair listed: its numbers are not the swap's. A row naming no contract is.
  fake.server().route("GET", "/linear-swap-api/v1/swap_open_interest",
                      fakes::HttpReply::json(R"({"data":[{"contract_code":"BTC-USDT-211217","value":5,"amount":1}]})"));
  EXPECT_DOUBLE_EQ(rt.block_on(htx->open_interest("BTCUSDT", Prio::live))->usd, 0);
  fake.server().route("GET", "/linear-swap-api/v1/swap_open_interest",
                      fakes::HttpReply::json(R"({"data":[{"value":7,"amount":2}]})"));
  EXPECT_DOUBLE_EQ(rt.block_on(htx->open_interest("BTCUSDT", Prio::live))->usd, 7);
}

// The recorded contract-info answer lists the pair's dated futures before the swap. The swap's row is the
// one read (here the futures carry other numbers, to tell them apart); an answer listing only futures
// does not list the swap.
TEST(HtxContractInfo, TheSwapsRowNotTheFirstDatedFuture) {
  json answer = json::parse(fakes::fixture("htx/docs_rest_linear_swap_contract_info.json"));
  // The swap must not be the first row, or reading the first row would pass as well.
  ASSERT_NE(answer["data"][0]["contract_code"], "BTC-USDT");
  for (json& row : answer["data"]) {
    if (row["contract_code"] == "BTC-USDT") continue;
    // Dated futures get size and tick 0.01, so reading any of them would show in the asserts.
    row["contract_size"] = 0.01;
    row["price_tick"] = 0.01;
  }
  auto meta = htx_meta_of(answer, Market::Perp, "BTCUSDT");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_DOUBLE_EQ(meta->contract_size, 0.001);
  EXPECT_DOUBLE_EQ(meta->tick_size, 0.1);
  EXPECT_EQ(meta->price_precision, 1u);

  json futures_only = answer;
  // Removing the last row drops the swap and leaves only dated futures.
  futures_only["data"].erase(futures_only["data"].end() - 1);
  ASSERT_EQ(futures_only["data"].back()["contract_code"], "BTC-USDT-211231");
  auto missing = htx_meta_of(futures_only, Market::Perp, "BTCUSDT");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "htx: unknown BTCUSDT");

  // A row naming no contract is taken as the swap.
  auto unnamed = htx_meta_of(json::parse(R"({"data":[{"contract_size":0.5,"price_tick":1}]})"), Market::Perp, "BTCUSDT");
  ASSERT_TRUE(unnamed);
  EXPECT_DOUBLE_EQ(unnamed->contract_size, 0.5);
}

TEST_F(HtxTest, StreamSubscribesAnswersPingsAndDeliversGzippedTrades) {
  // The perpetual run comes first and the spot run second, so the fake's frame log holds the
  // perpetual subscribe and pong before the spot ones.
  for (bool spot : {false, true}) {
    StreamRun run(rt, htx, spot ? Market::Spot : Market::Perp, {"BTCUSDT"});
    auto connected = run.next();
    ASSERT_TRUE(connected && connected->is_connected());
    // The fake pushes the trade only after the pong came back.
    auto trade = run.next();
    ASSERT_TRUE(trade && !trade->is_connected()) << spot;
    EXPECT_EQ(trade->trade().symbol, "BTCUSDT");
    EXPECT_EQ(trade->trade().market, spot ? Market::Spot : Market::Perp);
    // 0.002 is the perpetual push with the contract size applied; the spot size is taken as sent.
    EXPECT_DOUBLE_EQ(trade->trade().size, spot ? 0.006754 : 0.002);
    run.task.abort();
  }
  std::vector<std::string> texts;
  for (const auto& f : fake.server().ws_frames()) {
    if (f.kind == fakes::WsReceived::Kind::text) texts.push_back(f.payload);
  }
  // Answers to the venue's own pings every 5 s, should the test take that long, are beside the point.
  std::erase_if(texts, [](const std::string& t) {
    return t.starts_with(R"({"pong":)") && t != R"({"pong":18212558000})" && t != R"({"pong":1492420473027})";
  });
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"id":"BTC-USDT","sub":"market.BTC-USDT.trade.detail"})",
                                             R"({"pong":18212558000})",
                                             R"({"id":"btcusdt","sub":"market.btcusdt.trade.detail"})",
                                             R"({"pong":1492420473027})"}));
  // Upgrade order follows the loop: the swap socket first, then spot.
  EXPECT_EQ(fake.server().ws_upgrades()[0].path, "/linear-swap-ws");
  EXPECT_EQ(fake.server().ws_upgrades()[1].path, "/ws");
}

TEST_F(HtxTest, AFrameInflatingPastTheCapIsSkippedAndCountedAndTheStreamGoesOn) {
  // The script sends this oversized frame, then a frame with a gzip header and garbage behind it,
  // then a real trade push. Both bad frames must be counted and skipped while the trade still
  // arrives.
  const std::string bomb = base::gzip_compress(std::string(9 * 1024 * 1024, '{'));
  fake.stream_script("/linear-swap-ws",
                     {fakes::WsAction::expect_text("\"sub\""), fakes::WsAction::send_binary(bomb),
                      fakes::WsAction::send_binary("\x1f\x8b garbage"),
                      fakes::WsAction::send_binary(fakes::HtxFake::trade_push(false, "BTC-USDT"), true),
                      fakes::WsAction::hold()});
  StreamRun run(rt, htx, Market::Perp, {"BTCUSDT"});
  auto connected = run.next();
  ASSERT_TRUE(connected && connected->is_connected());
  auto trade = run.next();
  ASSERT_TRUE(trade && !trade->is_connected());
  EXPECT_EQ(trade->trade().id, 1316022650000);
  EXPECT_EQ(htx->skipped_frames(), 2u);
  // The session is still running after the two skipped frames.
  EXPECT_FALSE(run.done());
}

}  // namespace
}  // namespace tw::adapters::tier2
