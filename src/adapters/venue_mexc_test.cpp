/*
 * Tests Mexc and the mexc wire functions against fakes::MexcFake, a fake REST and WebSocket server
 * whose request and connection counts show which calls reach the venue. The wire tests feed JSON
 * texts and fixtures straight into mexc_name, mexc_trade, mexc_stream_frame and mexc_meta_of. The
 * adapter tests point a Mexc at the fake through MexcTest and run its coroutines to completion
 * with rt.block_on. Stream tests read connected, trade and held events in order through StreamRun
 * and script the fake's frames.
 */
#include "adapters/venue_mexc.h"
#include "adapters/idless_ids.h"

#include "adapters/subscriptions.h"
#include "adapters/test_support.h"
#include "adapters/venues.h"
#include "fakes/mexc_fake.h"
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

// Each test gets its own fake server, runtime and adapter.
class MexcTest : public ::testing::Test {
 protected:
  MexcTest() {
    MexcConfig config;
    config.rest_base = fake.rest_base();
    config.ws_url = fake.ws_url();
    // A 50 ms ping makes a keep-alive frame appear well within the 5 s waits.
    config.ping_ms = 50;
    // With no gap, several subscribe messages go out back to back.
    config.ws.subscribe_gap_ms = 0;
    mexc = std::make_shared<Mexc>(testing::system_rest(), config);
  }

  // Counting detail requests shows whether a contract size came from the cache.
  size_t requests(std::string_view path) { return fake.server().request_count(path); }

  // fake is declared before mexc, so the adapter is destroyed before the server it talks to.
  fakes::MexcFake fake;
  net::Runtime rt;
  std::shared_ptr<Mexc> mexc;
};

TEST(MexcNames, ContractNames) {
  // Some names are renamed, not just split: XAGUSDT becomes SILVER_USDT.
  const std::pair<const char*, const char*> cases[] = {
      {"XAGUSDT", "SILVER_USDT"}, {"US100USDT", "NAS100_USDT"}, {"ETHUSDC", "ETH_USDC"}, {"BTCUSDT", "BTC_USDT"}};
  for (auto [canonical, contract] : cases) EXPECT_EQ(mexc_name(canonical), contract) << canonical;
  EXPECT_EQ(dash("ETHBUSD", "-"), "ETH-BUSD");
}

// "T" 2 means the buyer was the maker and "T" 1 means it was not. Any other or missing "T", or the
// array form, drops the deal. Numbers may also come as digit texts.
TEST(MexcDeal, SideDecidesAndVolumeCountsContracts) {
  struct Case {
    const char* deal;
    bool kept;
    bool buyer_maker;
  } cases[] = {
      {R"({"T":2,"p":"65000.5","v":3,"t":5000})", true, true},
      {R"({"T":1,"p":65000.5,"v":"3","t":"5000"})", true, false},
      {R"({"T":3,"p":65000.5,"v":3,"t":5000})", false, false},
      {R"({"p":65000.5,"v":3,"t":5000})", false, false},
      {R"([2,65000.5,3,5000])", false, false},
  };
  for (const auto& c : cases) {
    auto t = mexc_trade(json::parse(c.deal), "BTCUSDT", 0.0001);
    ASSERT_EQ(t.has_value(), c.kept) << c.deal;
    if (!t) continue;
    EXPECT_EQ(t->is_buyer_maker, c.buyer_maker);
    EXPECT_DOUBLE_EQ(t->price, 65000.5);
    // 3 contracts x 0.0001 = 0.0003.
    EXPECT_DOUBLE_EQ(t->size, 0.0003);
    EXPECT_EQ(t->ts, 5000);
    // mexc_trade always leaves id 0; ids are given later by IdlessIds.
    EXPECT_EQ(t->id, 0);
    EXPECT_EQ(t->market, Market::Perp);
    EXPECT_EQ(t->exchange, types::ExchangeId::Mexc);
  }
  // An unreadable price reads as 0, but the deal is still kept.
  auto unreadable = mexc_trade(json::parse(R"({"T":1,"p":"abc","v":1})"), "BTCUSDT", 1);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->price, 0);
}

TEST(MexcStreamFrame, DealPushesInBothFormsAndNothingElse) {
  StreamSymbolMap subs;
  subs["BTC_USDT"] = StreamSymbol{"BTCUSDT", 0.0001};
  subs["ETH_USDT"] = StreamSymbol{"ETHUSDT", 0.01};
  subs["SOL_USDT"] = StreamSymbol{"SOLUSDT", 0};  // no usable size: its deals are never counted

  auto one = mexc_stream_frame(fakes::MexcFake::deal_push("BTC_USDT"), subs);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(one[0].price, 6866.5);
  // 2096 contracts x 0.0001 = 0.2096 BTC.
  EXPECT_DOUBLE_EQ(one[0].size, 2096 * 0.0001);
  EXPECT_EQ(one[0].ts, 1587442049632);
  EXPECT_FALSE(one[0].is_buyer_maker);

  EXPECT_EQ(one[0].id, 0);  // the object form carries no "i"

  auto many = mexc_stream_frame(fakes::MexcFake::deal_push_array("ETH_USDT"), subs);
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0].symbol, "ETHUSDT");
  // 0.18 ETH is 18 contracts x 0.01.
  EXPECT_DOUBLE_EQ(many[0].size, 0.18);
  EXPECT_TRUE(many[1].is_buyer_maker);
  EXPECT_EQ(many[0].id, 0);  // the pushed "i" is not taken: the REST deals carry none
  EXPECT_EQ(many[1].id, 0);
  EXPECT_TRUE(mexc_stream_frame(fakes::MexcFake::deal_push_array("SOL_USDT"), subs).empty());

  // Each frame here yields nothing: a deal of a zero-size symbol, an ack, an error, a pong,
  // invalid JSON, and a ticker push.
  for (const std::string& nothing :
       {fakes::MexcFake::deal_push("SOL_USDT"), fakes::MexcFake::subscribe_ack(), fakes::MexcFake::subscribe_error(),
        fakes::MexcFake::pong(), std::string("{not json"), fakes::fixture("mexc/ws_contract_push_ticker.json")}) {
    EXPECT_TRUE(mexc_stream_frame(nothing, subs).empty()) << nothing;
  }
}

// A deal pushed with its "i" and the same deal in a REST page (recorded without "i") get one id, so a
// backfill overlapping the stream adds nothing twice.
TEST(MexcDealIds, APushedDealAndTheSameDealOfARestPageGetOneId) {
  StreamSymbolMap subs;
  subs["BTC_USDT"] = StreamSymbol{"BTCUSDT", 0.0001};
  // The pushed fixture and the REST fixture hold the same deals in the same order.
  auto pushed = mexc_stream_frame(fakes::MexcFake::deal_push_array("BTC_USDT"), subs);
  IdlessIds stream_ids;
  for (auto& t : pushed) stream_ids.number(t);
  IdlessIds page_ids;
  std::vector<int64_t> page;
  const json answer = json::parse(fakes::fixture("mexc/docs_rest_contract_deals.json"));
  for (const json& deal : answer["data"]) {
    auto t = mexc_trade(deal, "BTCUSDT", 0.0001);
    ASSERT_TRUE(t);
    page_ids.number(*t);
    page.push_back(t->id);
  }
  ASSERT_EQ(pushed.size(), page.size());
  // Position by position, the ids are nonzero and equal, so neither road adds a deal twice.
  for (size_t i = 0; i < page.size(); ++i) {
    EXPECT_NE(page[i], 0);
    EXPECT_EQ(pushed[i].id, page[i]);
  }
}

TEST(MexcDetail, ReadsTheContractAsObjectOrFromAList) {
  const json listed = json::parse(fakes::fixture("mexc/docs_rest_contract_detail.json"));
  json single = listed;
  // The same answer is also tried with "data" as one object instead of a list.
  single["data"] = listed["data"][0];
  for (const json& answer : {listed, single}) {
    const auto meta = mexc_meta_of(answer, "BTC_USDT", "BTCUSDT");
    EXPECT_EQ(meta.symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(meta.contract_size, 0.0001);
    EXPECT_DOUBLE_EQ(meta.tick_size, 0.5);
    EXPECT_DOUBLE_EQ(meta.lot_size, 0.0001);
    EXPECT_EQ(meta.price_precision, 2u);
    EXPECT_EQ(meta.min_notional, 0);
  }
  // A zero contract size and an answer without data both read as zeros, not errors.
  EXPECT_EQ(mexc_meta_of(listed, "ETH_USDT", "ETHUSDT").contract_size, 0);
  EXPECT_EQ(mexc_meta_of(json::parse(R"({"success":false})"), "BTC_USDT", "BTCUSDT").tick_size, 0);
}

// Spot and candles are refused with their texts, and spot recent trades are an empty success. None
// of these sends a request or opens a socket.
TEST_F(MexcTest, SpotIsRefusedWithItsTextsAndWithoutRequests) {
  EXPECT_TRUE(mexc->supports(Market::Perp));
  EXPECT_FALSE(mexc->supports(Market::Spot));
  using testing::refused_as_unsupported;
  EXPECT_TRUE(refused_as_unsupported(rt.block_on(mexc->symbol_meta(Market::Spot, "BTCUSDT", Prio::live)), "mexc spot"));
  EventSender events(8);
  EXPECT_TRUE(refused_as_unsupported(rt.block_on(mexc->run_trade_stream(Market::Spot, {"BTCUSDT"}, events)),
                                     "mexc spot stream"));
  EXPECT_TRUE(refused_as_unsupported(rt.block_on(mexc->klines("BTCUSDT", "1m", 0, 1, Prio::live)), "mexc klines"));
  auto spot_trades = rt.block_on(mexc->recent_trades(Market::Spot, "BTCUSDT", 0, 0, Prio::live));
  ASSERT_TRUE(spot_trades);
  EXPECT_TRUE(spot_trades->empty());
  EXPECT_TRUE(fake.server().requests().empty());
  EXPECT_EQ(fake.server().ws_connections_total(), 0);
  // Trade ids are occurrence numbers, not a sequence.
  EXPECT_FALSE(mexc->id_sequenced());
  EXPECT_EQ(mexc->map_symbol(Market::Spot, "XAGUSDT"), "SILVER_USDT");
}

// A query injection, a path climb and an empty symbol each fail with a "mexc: " message, and the
// request count stays unchanged.
TEST_F(MexcTest, MalformedSymbolsNeverReachTheVenue) {
  const size_t before = fake.server().requests().size();
  for (const char* bad : {"BTC&symbol=X", "btc/../x", ""}) {
    auto meta = rt.block_on(mexc->symbol_meta(Market::Perp, bad, Prio::live));
    ASSERT_FALSE(meta);
    EXPECT_TRUE(meta.error().message.starts_with("mexc: ")) << meta.error().message;
    EXPECT_FALSE(rt.block_on(mexc->open_interest(bad, Prio::live)));
  }
  EXPECT_EQ(fake.server().requests().size(), before);
}

TEST_F(MexcTest, RecentTradesFilterByTimeAndKeepTheOrderOfEqualTimes) {
  // The first bound keeps one fixture deal and the later bound keeps none.
  EXPECT_EQ(rt.block_on(mexc->recent_trades(Market::Perp, "BTCUSDT", 0, 1609831235000, Prio::backfill))->size(), 1u);
  EXPECT_TRUE(rt.block_on(mexc->recent_trades(Market::Perp, "BTCUSDT", 0, 1609831235986, Prio::backfill))->empty());
  // Both calls shared one metadata request.
  EXPECT_EQ(requests("/api/v1/contract/detail"), 1u);

  // Equal times keep the answer's order.
  fake.server().route("GET", "/api/v1/contract/deals/BTC_USDT",
                      fakes::HttpReply::json(R"({"data":[{"T":1,"p":1,"v":1,"t":9},{"T":2,"p":2,"v":1,"t":9},{"T":1,"p":3,"v":1,"t":8}]})"));
  // After sorting, the deal at t 8 comes first, then the two t 9 deals in the answer's order
  // (prices 1, then 2).
  auto ties = rt.block_on(mexc->recent_trades(Market::Perp, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_EQ(ties->size(), 3u);
  EXPECT_EQ((*ties)[0].price, 3);
  EXPECT_EQ((*ties)[1].price, 1);
  EXPECT_EQ((*ties)[2].price, 2);

  // Two identical deals without an "i" are two trades, numbered apart.
  fake.server().route("GET", "/api/v1/contract/deals/BTC_USDT",
                      fakes::HttpReply::json(R"({"data":[{"T":1,"p":1,"v":1,"t":9},{"T":1,"p":1,"v":1,"t":9}]})"));
  auto twins = rt.block_on(mexc->recent_trades(Market::Perp, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_EQ(twins->size(), 2u);
  EXPECT_NE((*twins)[0].id, 0);
  EXPECT_NE((*twins)[0].id, (*twins)[1].id);

  // Without a usable contract size the deals are held back and the size is asked again.
  fake.list_contract("ETH_USDT", "0");
  auto eth = rt.block_on(mexc->recent_trades(Market::Perp, "ETHUSDT", 0, 0, Prio::backfill));
  ASSERT_FALSE(eth);
  EXPECT_EQ(eth.error().message, "mexc: contract size unknown for ETHUSDT");
  EXPECT_FALSE(rt.block_on(mexc->open_interest("ETHUSDT", Prio::live)));
  rt.block_on(mexc->recent_trades(Market::Perp, "ETHUSDT", 0, 0, Prio::backfill));
  // One BTC fetch plus three ETH fetches: each failed ETH call asked the metadata again.
  EXPECT_EQ(requests("/api/v1/contract/detail"), 4u);

  fake.server().route("GET", "/api/v1/contract/deals/BTC_USDT", fakes::HttpReply::status_only(400, "no"));
  // An HTTP 400 on the deals page is an error of the call.
  EXPECT_FALSE(rt.block_on(mexc->recent_trades(Market::Perp, "BTCUSDT", 0, 0, Prio::backfill)));
}

TEST_F(MexcTest, FundingReadsTickerThenFundingAndFailsOnTheTicker) {
  auto f = rt.block_on(mexc->funding_rate("BTCUSDT", Prio::live));
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_DOUBLE_EQ(f->rate, -0.000489);
  EXPECT_EQ(f->next_ts, 1609833600000);
  EXPECT_DOUBLE_EQ(f->interval_h, 8);
  EXPECT_FALSE(f->predicted.has_value());
  EXPECT_DOUBLE_EQ(f->mark, 31199.5);
  EXPECT_DOUBLE_EQ(f->index, 31016.3);
  EXPECT_EQ(f->symbol, "BTCUSDT");
  EXPECT_EQ(f->exchange, types::ExchangeId::Mexc);
  EXPECT_GT(f->ts, 1609831334016);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v1/contract/funding_rate/BTC_USDT");

  // A collect cycle of 0 or 1 both read as a one-hour interval.
  for (const char* cycle : {"0", "1"}) {
    fake.server().route("GET", "/api/v1/contract/funding_rate/BTC_USDT",
                        fakes::HttpReply::json(std::string(R"({"data":{"collectCycle":)") + cycle + "}}"));
    EXPECT_DOUBLE_EQ(rt.block_on(mexc->funding_rate("BTCUSDT", Prio::live))->interval_h, 1) << cycle;
  }

  fake.server().route("GET", "/api/v1/contract/ticker", fakes::HttpReply::status_only(400, "down"));
  const size_t funding_before = requests("/api/v1/contract/funding_rate/BTC_USDT");
  auto failed = rt.block_on(mexc->funding_rate("BTCUSDT", Prio::live));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("HTTP 400"), std::string::npos) << failed.error().message;
  // When the ticker fails, the funding endpoint is not asked at all.
  EXPECT_EQ(requests("/api/v1/contract/funding_rate/BTC_USDT"), funding_before);
}

// An answer nested far deeper than any venue's (a bomb of brackets) is an error of the call: the ticker's
// "data" is copied out of the answer, and a copy of such a value would overflow the stack.
TEST_F(MexcTest, AnAnswerNestedTooDeeplyIsAnErrorNotACrash) {
  // 200000 opening brackets then 200000 closing ones.
  const size_t depth = 200'000;
  fake.server().route("GET", "/api/v1/contract/ticker",
                      fakes::HttpReply::json(R"({"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}"));
  auto failed = rt.block_on(mexc->funding_rate("BTCUSDT", Prio::live));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "mexc: answer nested deeper than 64 levels");
}

TEST_F(MexcTest, OpenInterestCountsContractsInBaseUnits) {
  auto oi = rt.block_on(mexc->open_interest("BTCUSDT", Prio::live));
  ASSERT_TRUE(oi) << oi.error().message;
  // 55102960 contracts x 0.0001 = 5510.296 BTC, then x the 31199.5 mark for USD.
  EXPECT_DOUBLE_EQ(oi->base, 55102960 * 0.0001);
  EXPECT_DOUBLE_EQ(oi->usd, 55102960 * 0.0001 * 31199.5);
  EXPECT_EQ(oi->exchange, types::ExchangeId::Mexc);
  EXPECT_EQ(requests("/api/v1/contract/detail"), 1u);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v1/contract/ticker?symbol=BTC_USDT");
  rt.block_on(mexc->open_interest("BTCUSDT", Prio::live));
  // The second call used the cached size, so there was no new metadata request.
  EXPECT_EQ(requests("/api/v1/contract/detail"), 1u);
}

TEST_F(MexcTest, StreamSubscribesConvertsSizesAndKeepsAlive) {
  StreamRun run(rt, mexc, Market::Perp, {"BTCUSDT"});
  auto connected = run.next();
  ASSERT_TRUE(connected && connected->is_connected());
  auto trade = run.next();
  ASSERT_TRUE(trade && !trade->is_connected());
  EXPECT_EQ(trade->trade().symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(trade->trade().size, 2096 * 0.0001);
  EXPECT_EQ(trade->trade().exchange, types::ExchangeId::Mexc);

  EXPECT_TRUE(fake.server().wait_for_frame(
      [](const fakes::WsReceived& f) { return f.payload == R"({"method":"sub.deal","param":{"symbol":"BTC_USDT"}})"; },
      5s));
  EXPECT_TRUE(fake.server().wait_for_frame([](const fakes::WsReceived& f) { return f.payload == R"({"method":"ping"})"; },
                                           5s));
  // Dropping the socket ends the run; the outcome is present and false.
  fake.server().drop_ws_connections();
  auto outcome = run.wait_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  // Planning the stream needed only one metadata request.
  EXPECT_EQ(requests("/api/v1/contract/detail"), 1u);
}

}  // namespace
}  // namespace tw::adapters::tier2

namespace tw::adapters::tier2 {
namespace {

TEST_F(MexcTest, ARefusedSubscriptionIsHeldWithTheVenuesTextAndTheOthersTrade) {
  fake.list_contract("ETH_USDT", "0.01");
  // The answers come in the order of the subscribe messages: BTC_USDT's is the ack, ETH_USDT's the error.
  fake.stream_script({fakes::WsAction::expect_text("ETH_USDT"), fakes::WsAction::send_text(fakes::MexcFake::subscribe_ack()),
                      fakes::WsAction::send_text(fakes::MexcFake::subscribe_error()),
                      fakes::WsAction::send_text(fakes::MexcFake::deal_push("BTC_USDT")), fakes::WsAction::hold()});
  StreamRun run(rt, mexc, Market::Perp, {"BTCUSDT", "ETHUSDT"});
  auto connected = run.next();
  ASSERT_TRUE(connected && connected->is_connected());
  auto held = run.next();
  ASSERT_TRUE(held && held->is_held());
  EXPECT_EQ(held->symbol(), "ETHUSDT");
  // The held event carries the venue's own text and is not retried, while BTCUSDT keeps trading.
  EXPECT_EQ(held->note(), "mexc: Contract doesn't exist!");
  EXPECT_FALSE(held->retry());
  auto trade = run.next();
  ASSERT_TRUE(trade && trade->kind() == Ev::Kind::Trade);
  EXPECT_EQ(trade->trade().symbol, "BTCUSDT");
}

}  // namespace
}  // namespace tw::adapters::tier2
