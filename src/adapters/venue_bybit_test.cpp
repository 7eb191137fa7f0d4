/*
 * Tests the Bybit adapter in two layers. The pure wire functions (interval table, trade-id
 * hashing, frame parsing) get literal or recorded payloads directly. The adapter itself runs
 * against a local fake venue whose REST routes and WebSocket scripts each test may override. The
 * fixture builds one adapter aimed at the fake's hosts and a runtime that blocks on each task, and
 * its helpers read back the requests the fake recorded so tests can check exact query strings.
 * Timing tests give the session a virtual clock, so ping and idle deadlines are reached by
 * advancing time instead of waiting for it.
 */
#include "adapters/venue_bybit.h"

#include "adapters/helpers.h"
#include "adapters/registry.h"
#include "adapters/test_support.h"
#include "fakes/bybit_fake.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tw::adapters::bybit {
namespace {

using namespace std::chrono_literals;
using fakes::BybitFake;
using fakes::HttpReply;
using nlohmann::json;
using testing::eventually;
using testing::StreamRun;
using types::Market;

// --- pure parts -------------------------------------------------------------------------------------

TEST(BybitInterval, Table) {
  // The last row checks the fallback: interval() matches only exact keys, so an unknown length
  // ("90m"), a case variant ("1H"), the empty text and a month ("1M") all map to "1".
  const std::pair<const char*, const char*> cases[] = {
      {"1m", "1"},    {"3m", "3"},    {"5m", "5"},     {"15m", "15"},  {"30m", "30"}, {"1h", "60"},
      {"2h", "120"},  {"4h", "240"},  {"6h", "360"},   {"12h", "720"}, {"1d", "D"},   {"1w", "W"},
      {"90m", "1"},   {"1H", "1"},    {"", "1"},       {"1M", "1"},
  };
  // Streaming the input into the assertion labels a failure with the interval that broke.
  for (const auto& [ours, theirs] : cases) EXPECT_EQ(interval(ours), theirs) << ours;
}

TEST(BybitTradeId, FnvOfTheExecutionIdAndZeroWithoutOne) {
  // The empty text still hashes to a value of its own; only exec_trade_id turns a missing or empty
  // id into 0.
  EXPECT_EQ(text_trade_id(""), int64_t{0x65F94E7242111192});
  EXPECT_EQ(text_trade_id("abc"), int64_t{0x738FD10C82A0ABA5});
  // A JSON string hashes exactly as its contents do, so one execution id gives the same trade id
  // wherever it is read.
  EXPECT_EQ(exec_trade_id(json("abc")), int64_t{0x738FD10C82A0ABA5});
  // Without an id a trade gets 0, not the hash of "": one shared hash would make the flow's duplicate
  // filter take every later id-less trade for the first one.
  EXPECT_EQ(exec_trade_id(json()), 0);
  // A number is not a text, so it gets 0 rather than the hash of its digits.
  EXPECT_EQ(exec_trade_id(json(17)), 0);
  EXPECT_EQ(exec_trade_id(json("")), 0);
}

TEST(BybitParseTrade, RecordedPush) {
  // The frame names no market; handle_frame stamps the Perp passed here onto each trade.
  auto parsed = handle_frame(fakes::fixture("bybit/ws_publicTrade_linear.json"), Market::Perp);
  ASSERT_EQ(parsed.trades.size(), 1u);
  EXPECT_TRUE(parsed.replies.empty());
  const auto& t = parsed.trades[0];
  EXPECT_EQ(t.symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(t.price, 16578.50);
  EXPECT_DOUBLE_EQ(t.size, 0.001);
  EXPECT_EQ(t.ts, 1672304486865);
  EXPECT_EQ(t.id, text_trade_id("20f43950-d8dd-5b31-9112-a178eb6023af"));
  // parse_trade keeps only "Buy" and "Sell", and false here means the recorded side was "Buy".
  EXPECT_FALSE(t.is_buyer_maker);
  EXPECT_EQ(t.market, Market::Perp);
  EXPECT_EQ(t.exchange, types::ExchangeId::Bybit);
}

TEST(BybitParseTrade, BadRowsAreDroppedAndTheOthersKept) {
  // Of seven rows three survive: "a" (Sell) is kept, "b" is dropped for lower-case "sell", "c" for
  // a missing "s", "d" for a numeric "s", and the bare text because it is not an object. The row
  // with price "abc" and no "i" is kept, as is the last row, which reuses id "a".
  const std::string frame = BybitFake::trade_frame(R"([
    {"T":1,"s":"BTCUSDT","S":"Sell","v":"2","p":"10","i":"a"},
    {"T":2,"s":"BTCUSDT","S":"sell","v":"2","p":"10","i":"b"},
    {"T":3,"S":"Buy","v":"2","p":"10","i":"c"},
    {"T":4,"s":7,"S":"Buy","v":"2","p":"10","i":"d"},
    "not a row",
    {"T":"5","s":"ETHUSDT","S":"Buy","v":3,"p":"abc"},
    {"T":5,"s":"ETHUSDT","S":"Buy","v":3,"p":1,"i":"a"}
  ])");
  auto parsed = handle_frame(frame, Market::Spot);
  ASSERT_EQ(parsed.trades.size(), 3u);
  EXPECT_EQ(parsed.trades[0].ts, 1);
  EXPECT_TRUE(parsed.trades[0].is_buyer_maker);
  EXPECT_EQ(parsed.trades[0].market, Market::Spot);
  EXPECT_EQ(parsed.trades[1].symbol, "ETHUSDT");
  EXPECT_EQ(parsed.trades[1].ts, 5);  // numeric text and number read alike
  // A price that is not a number reads as 0 and does not drop the row; only the side and the
  // symbol decide whether a row is kept.
  EXPECT_EQ(parsed.trades[1].price, 0);
  EXPECT_DOUBLE_EQ(parsed.trades[1].size, 3);
  EXPECT_EQ(parsed.trades[1].id, 0);
  EXPECT_EQ(parsed.trades[2].ts, 5);
  // The hash sees only the id text, so rows for different symbols that share execution id "a"
  // share a trade id.
  EXPECT_EQ(parsed.trades[2].id, parsed.trades[0].id);  // the same execution id, the same trade id
}

TEST(BybitFrames, RepliesAndForeignFramesCarryNothing) {
  // Each case fails a different check: acks and pongs carry no trade topic, the tickers topic does
  // not start with "publicTrade", an object "data" yields no rows, a numeric topic, a top-level
  // array, invalid JSON and the empty text fail the object or topic checks.
  const std::string frames[] = {
      fakes::fixture("bybit/ws_subscribe_ack_linear.json"),
      fakes::fixture("bybit/ws_subscribe_ack_spot.json"),
      fakes::fixture("bybit/ws_pong_linear.json"),
      fakes::fixture("bybit/ws_pong_spot.json"),
      fakes::fixture("bybit/ws_tickers_linear.json"),
      R"({"topic":"publicTrade.BTCUSDT","data":{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"1"}})",
      R"({"topic":7,"data":[{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"1"}]})",
      R"([{"topic":"publicTrade.BTCUSDT"}])",
      "not json",
      "",
  };
  for (const auto& f : frames) {
    auto parsed = handle_frame(f, Market::Perp);
    EXPECT_TRUE(parsed.trades.empty()) << f;
    EXPECT_TRUE(parsed.replies.empty()) << f;
  }
}

// --- against the fake -----------------------------------------------------------------------------

class BybitAgainstFake : public ::testing::Test {
 protected:
  // Every test gets a fresh fake and an adapter pointed at its REST and WS bases, so recorded
  // requests and routes never leak between tests.
  BybitAgainstFake() {
    BybitConfig config;
    config.rest_base = fake.rest_base();
    config.ws_base = fake.ws_base();
    adapter = std::make_shared<Bybit>(testing::system_rest(), config);
  }

  template <class T>
  T run(net::Task<T> task) {
    // Blocks the calling thread until the task completes, so REST tests read like plain calls.
    return rt.block_on(std::move(task));
  }

  // Matches the path exactly; the query is kept apart in each recorded request and checked
  // separately.
  std::vector<fakes::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<fakes::RecordedRequest> out;
    for (auto& r : fake.server().requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  std::string last_query(std::string_view path) const {
    auto all = requests_to(path);
    // An empty text when the path was never asked, so the equality check fails with a readable
    // diff instead of crashing.
    return all.empty() ? "" : all.back().query;
  }

  BybitFake fake;
  net::Runtime rt;
  std::shared_ptr<Bybit> adapter;
};

TEST_F(BybitAgainstFake, StreamDeliversTradesInOrderAfterAckAndPong) {
  // Script: two BTC trades, a pong, then one ETH trade; the pong between them must produce no
  // event.
  fake.stream({BybitFake::trade_frame(R"([{"T":10,"s":"BTCUSDT","S":"Buy","v":"0.5","p":"100.5","i":"x1"},
                                          {"T":11,"s":"BTCUSDT","S":"Sell","v":"1.25","p":"100.4","i":"x2"}])"),
               fakes::fixture("bybit/ws_pong_linear.json"),
               BybitFake::trade_frame(R"([{"T":12,"s":"ETHUSDT","S":"Sell","v":"3","p":"2000","i":"x3"}])",
                                      "ETHUSDT")});
  // The first event out of a stream is the connection notice, before any trade.
  StreamRun stream(rt, adapter, Market::Perp, {"BTCUSDT", "ETHUSDT"});
  auto first = stream.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->is_connected());

  struct Want {
    int64_t ts;
    const char* symbol;
    double size;
    bool buyer_maker;
  };
  // Only the "Sell" rows (11 and 12) are buyer-maker.
  const Want want[] = {{10, "BTCUSDT", 0.5, false}, {11, "BTCUSDT", 1.25, true}, {12, "ETHUSDT", 3, true}};
  for (const auto& w : want) {
    auto ev = stream.next();
    ASSERT_TRUE(ev.has_value() && !ev->is_connected()) << w.ts;
    EXPECT_EQ(ev->trade().ts, w.ts);
    EXPECT_EQ(ev->trade().symbol, w.symbol);
    EXPECT_DOUBLE_EQ(ev->trade().size, w.size);
    EXPECT_EQ(ev->trade().is_buyer_maker, w.buyer_maker);
    EXPECT_EQ(ev->trade().exchange, types::ExchangeId::Bybit);
  }
  // The session being still alive shows that the ack and the pong did not end it.
  EXPECT_FALSE(stream.task.done());  // the ack and the pongs ended nothing

  auto upgrades = fake.server().ws_upgrades();
  // One upgrade only, to the linear path for the perpetual market.
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].path, "/v5/public/linear");
  std::vector<std::string> texts;
  for (const auto& f : fake.server().ws_frames()) {
    if (f.kind == fakes::WsReceived::Kind::text) texts.push_back(f.payload);
  }
  ASSERT_GE(texts.size(), 2u);
  // Both symbols are subscribed in one message, and that message goes out before the first ping.
  EXPECT_EQ(texts[0], R"({"args":["publicTrade.BTCUSDT","publicTrade.ETHUSDT"],"op":"subscribe"})");
  EXPECT_EQ(texts[1], R"({"op":"ping"})");
}

TEST_F(BybitAgainstFake, SpotStreamEndsWhenTheVenueDropsAndANewCallConnectsAfresh) {
  // One spot trade, after which the venue drops the socket.
  fake.stream({BybitFake::trade_frame(R"([{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"1","i":"s1"}])")}, true);
  {
    StreamRun stream(rt, adapter, Market::Spot, {"BTCUSDT"});
    auto connected = stream.next();
    ASSERT_TRUE(connected && connected->is_connected());
    auto trade = stream.next();
    ASSERT_TRUE(trade && !trade->is_connected());
    EXPECT_EQ(trade->trade().market, Market::Spot);
    // The drop ends the stream call with an error text instead of a reconnect inside it.
    EXPECT_EQ(stream.end_text(), "ws closed");
  }
  // A second call on the same adapter makes a second upgrade, again to the spot path.
  StreamRun again(rt, adapter, Market::Spot, {"BTCUSDT"});
  auto connected = again.next();
  ASSERT_TRUE(connected && connected->is_connected());
  auto trade = again.next();
  ASSERT_TRUE(trade && !trade->is_connected());
  auto upgrades = fake.server().ws_upgrades();
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_EQ(upgrades[1].path, "/v5/public/spot");
}

// A session on the virtual clock `clock`.
std::shared_ptr<Bybit> timed_adapter(const BybitFake& fake, base::VirtualClock& clock) {
  BybitConfig config;
  config.rest_base = fake.rest_base();
  config.ws_base = fake.ws_base();
  config.clock = &clock;
  config.ws.subscribe_gap_ms = 0;
  // A null REST gateway is enough here: these tests use only the stream.
  return std::make_shared<Bybit>(std::shared_ptr<reliability::Rest>{}, config);
}

size_t pings_heard(const BybitFake& fake) {
  size_t n = 0;
  // The comparison adds 1 for each frame that is exactly the ping text and 0 otherwise.
  for (const auto& f : fake.server().ws_frames()) n += f.payload == kPing;
  return n;
}

TEST_F(BybitAgainstFake, PingsEveryTwentySecondsAndGivesUpAfterAMinuteWithoutFrames) {
  // A venue gone quiet: it answers the first ping and nothing after.
  fakes::WsRoute quiet;
  // After the ack and one pong the route holds, sending nothing more, so the idle deadline starts
  // from that pong.
  quiet.script = {fakes::WsAction::expect_text(R"("op":"subscribe")"),
                  fakes::WsAction::send_text(fakes::fixture("bybit/ws_subscribe_ack_linear.json")),
                  fakes::WsAction::expect_text(R"("op":"ping")"),
                  fakes::WsAction::send_text(fakes::fixture("bybit/ws_pong_linear.json")), fakes::WsAction::hold()};
  fake.server().ws_route("/v5/public/linear", quiet);
  base::VirtualClock clock;
  StreamRun stream(rt, timed_adapter(fake, clock), Market::Perp, {"BTCUSDT"});

  auto pings = [&] { return pings_heard(fake); };
  // Waiting for a pending timer makes sure the session is already parked on the clock before time
  // moves, so no step is lost.
  ASSERT_TRUE(eventually([&] { return pings() == 1 && clock.pending() >= 1; }));
  // Virtual time moves in one-second steps. A step before a deadline must change nothing; the step
  // that reaches it must show its effect, however long a loaded machine takes to let it show.
  auto advance_seconds = [&](int n) {
    for (int i = 0; i < n; ++i) clock.advance(1000);
  };
  // With a 20 s interval that is 19 steps; the sleep gives a premature ping time to appear before
  // the count is checked.
  advance_seconds(kPingIntervalMs / 1000 - 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pings(), 1u);
  // The twentieth second reaches the ping deadline and must bring the second ping.
  advance_seconds(1);
  EXPECT_TRUE(eventually([&] { return pings() == 2; }));
  EXPECT_FALSE(stream.task.done());
  // A minute after the pong, the last frame; steps that land while the session is not waiting for a
  // frame do not count toward it, so it may take a little longer here.
  int idle = 0;
  // The 120-step cap stops the loop if the idle timeout never fires.
  while (!stream.task.done() && idle < 120) {
    advance_seconds(1);
    ++idle;
    // Near the deadline each step gets longer to show, so a slow machine does not count extra seconds.
    eventually([&] { return stream.task.done(); }, idle >= 38 ? 500ms : 20ms);
  }
  // The pong came at time 0 and 20 s have already passed, so at least 40 more seconds are needed
  // to reach 60 s of silence; up to 60 allows for steps that land while the session is not
  // waiting.
  EXPECT_GE(idle, 40);
  EXPECT_LE(idle, 60);
  // The end text names the 60 s idle limit through the session's own formatter.
  EXPECT_EQ(stream.end_text(), ws::idle_timeout_text(kIdleMs));
}

// The venue answers every ping: a socket whose symbols do not trade stays up for minutes.
TEST_F(BybitAgainstFake, AnsweredPingsKeepASessionWithoutTradesOpen) {
  base::VirtualClock clock;
  StreamRun stream(rt, timed_adapter(fake, clock), Market::Perp, {"BTCUSDT"});
  ASSERT_TRUE(eventually([&] { return pings_heard(fake) == 1 && clock.pending() >= 1; }));
  // Three times the idle limit: 3 × 60 000 / 1000 = 180 one-second steps.
  constexpr int64_t kSeconds = 3 * kIdleMs / 1000;
  for (int64_t second = 1; second <= kSeconds; ++second) {
    clock.advance(1000);
    if (second % (kPingIntervalMs / 1000) == 0) {
      // One ping at start plus one per 20 s: at second 40 the count must be 3.
      const size_t want = static_cast<size_t>(1 + second / (kPingIntervalMs / 1000));
      ASSERT_TRUE(eventually([&] { return pings_heard(fake) == want; })) << second;
    }
    // Time for the pong to come back before the session waits on.
    std::this_thread::sleep_for(10ms);
  }
  // Failing here prints why the session ended.
  EXPECT_FALSE(stream.task.done()) << stream.end_text();
}

TEST_F(BybitAgainstFake, SymbolMetaOfPerpetualAndSpot) {
  // Perpetual metadata comes from the fake's recorded instruments answer.
  auto perp = run(adapter->symbol_meta(Market::Perp, "BTCUSDT", reliability::Prio::foreground));
  ASSERT_TRUE(perp.has_value()) << perp.error().message;
  EXPECT_EQ(perp->symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(perp->tick_size, 0.1);
  EXPECT_DOUBLE_EQ(perp->lot_size, 0.001);
  // lot_size is the larger of qtyStep and basePrecision, and min_notional comes from
  // minNotionalValue.
  EXPECT_DOUBLE_EQ(perp->min_notional, 5);
  EXPECT_DOUBLE_EQ(perp->contract_size, 1);
  EXPECT_EQ(perp->price_precision, 1u);
  // Perp asks in the "linear" category.
  EXPECT_EQ(last_query("/v5/market/instruments-info"), "category=linear&symbol=BTCUSDT");

  auto spot = run(adapter->symbol_meta(Market::Spot, "BTCUSDT", reliability::Prio::foreground));
  ASSERT_TRUE(spot.has_value()) << spot.error().message;
  EXPECT_DOUBLE_EQ(spot->lot_size, 0.000001);
  // The spot row gives no usable minimum notional, so it reads 0.
  EXPECT_EQ(spot->min_notional, 0);
  EXPECT_EQ(last_query("/v5/market/instruments-info"), "category=spot&symbol=BTCUSDT");
}

TEST_F(BybitAgainstFake, SymbolMetaPrecisionAndUnknownSymbol) {
  // The symbol names its tick: T0P0001USDT has a tick of 0.0001.
  fake.server().route("GET", "/v5/market/instruments-info", [](const fakes::RecordedRequest& r) {
    std::string tick = r.query_param("symbol");
    // An empty list is how the venue answers an unknown symbol.
    if (tick == "NONE") return HttpReply::json(BybitFake::envelope("[]"));
    tick = tick.substr(1, tick.size() - 5);
    std::replace(tick.begin(), tick.end(), 'P', '.');
    return HttpReply::json(BybitFake::envelope(R"([{"priceFilter":{"tickSize":")" + tick + R"("}}])"));
  });
  const std::pair<const char*, uint32_t> ticks[] = {{"T0P0001USDT", 4}, {"T0P5USDT", 1}, {"T1USDT", 0}, {"T0P01USDT", 2}};
  for (const auto& [tick, places] : ticks) {
    auto meta = run(adapter->symbol_meta(Market::Perp, tick, reliability::Prio::foreground));
    ASSERT_TRUE(meta.has_value()) << tick;
    // Precision is the tick's decimal places: 0.0001 → 4, 0.5 → 1, 1 → 0, 0.01 → 2.
    EXPECT_EQ(meta->price_precision, places) << tick;
    // These rows have no lotSizeFilter, so both lot fields read 0.
    EXPECT_EQ(meta->lot_size, 0) << tick;
  }
  auto unknown = run(adapter->symbol_meta(Market::Perp, "NONE", reliability::Prio::foreground));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "bybit: unknown NONE");
}

TEST_F(BybitAgainstFake, RecentTradesFromStartTimeOldestFirst) {
  // Rows come newest first; one lacks "side" and one is stamped 999, before the start time asked
  // for.
  fake.server().route("GET", "/v5/market/recent-trade", HttpReply::json(BybitFake::envelope(R"([
    {"execId":"c","price":"3","size":"0.3","side":"Sell","time":"1002"},
    {"execId":"b","price":"2","size":"0.2","side":"Buy","time":1001},
    {"price":"9","size":"9","time":"1001"},
    {"execId":"a","price":"1","size":"0.1","side":"Buy","time":"1000"},
    {"execId":"z","price":"0","size":"0","side":"Buy","time":"999"}
  ])")));
  // after_id 55 and since_ms 1000 go in; only since_ms shows in the result.
  auto trades = run(adapter->recent_trades(Market::Perp, "BTCUSDT", 55, 1000, reliability::Prio::backfill));
  ASSERT_TRUE(trades.has_value()) << trades.error().message;
  // The row without a side and the 999 row are gone; the other three come oldest first.
  ASSERT_EQ(trades->size(), 3u);
  EXPECT_EQ((*trades)[0].ts, 1000);
  EXPECT_EQ((*trades)[1].ts, 1001);
  EXPECT_EQ((*trades)[2].ts, 1002);
  EXPECT_FALSE((*trades)[1].is_buyer_maker);
  EXPECT_TRUE((*trades)[2].is_buyer_maker);
  EXPECT_DOUBLE_EQ((*trades)[2].size, 0.3);
  EXPECT_EQ((*trades)[0].id, text_trade_id("a"));
  EXPECT_EQ((*trades)[0].symbol, "BTCUSDT");
  // The query carries neither the id nor the time, only a fixed limit of 1000.
  EXPECT_EQ(last_query("/v5/market/recent-trade"), "category=linear&symbol=BTCUSDT&limit=1000");
}

TEST_F(BybitAgainstFake, KlinesAskInBybitsTermsAndComeOldestFirst) {
  // A negative start is passed through unchanged, as the query below shows.
  auto candles = run(adapter->klines("BTCUSDT", "12h", -5, 1706637600000, reliability::Prio::foreground));
  ASSERT_TRUE(candles.has_value()) << candles.error().message;
  // "12h" is sent as Bybit's "720".
  EXPECT_EQ(last_query("/v5/market/kline"),
            "category=linear&symbol=BTCUSDT&interval=720&start=-5&end=1706637600000&limit=1000");
  // The fixture holds three candles and they must come back oldest first.
  ASSERT_EQ(candles->size(), 3u);
  EXPECT_EQ((*candles)[0].t, 1706630400000);
  EXPECT_EQ((*candles)[2].t, 1706637600000);
  EXPECT_DOUBLE_EQ((*candles)[2].o, 43376.1);
  EXPECT_DOUBLE_EQ((*candles)[2].v, 1575.305);
  EXPECT_EQ((*candles)[2].tb, 0);
}

TEST_F(BybitAgainstFake, OpenInterestAndFundingFromTheTicker) {
  auto oi = run(adapter->open_interest("BTCUSDT", reliability::Prio::live));
  ASSERT_TRUE(oi.has_value());
  // usd and base come from the ticker's openInterestValue and openInterest.
  EXPECT_DOUBLE_EQ(oi->usd, 11614437205.81);
  EXPECT_DOUBLE_EQ(oi->base, 225766.793);
  // The timestamp is the time of the call, since a ticker row carries none.
  EXPECT_GT(oi->ts, 0);
  EXPECT_EQ(oi->exchange, types::ExchangeId::Bybit);

  auto funding = run(adapter->funding_rate("BTCUSDT", reliability::Prio::live));
  ASSERT_TRUE(funding.has_value());
  EXPECT_DOUBLE_EQ(funding->rate, -0.00046295);
  ASSERT_TRUE(funding->predicted.has_value());
  // The predicted rate is a copy of the current rate.
  EXPECT_DOUBLE_EQ(*funding->predicted, -0.00046295);
  EXPECT_EQ(funding->next_ts, 1707926400000);
  EXPECT_EQ(funding->interval_h, 8);  // the recorded ticker carries no fundingIntervalHour
  EXPECT_DOUBLE_EQ(funding->mark, 51444.40);
  EXPECT_DOUBLE_EQ(funding->index, 51469.95);
  EXPECT_EQ(last_query("/v5/market/tickers"), "category=linear&symbol=BTCUSDT");
}

TEST_F(BybitAgainstFake, FundingIntervalAndEmptyTicker) {
  // "4" as text reads 4 h; 0 is not above zero and an empty list gives no row, so both fall back
  // to 8 h.
  const std::pair<const char*, double> cases[] = {{R"([{"fundingIntervalHour":"4"}])", 4},
                                                   {R"([{"fundingIntervalHour":0}])", 8},
                                                   {"[]", 8}};
  for (const auto& [list, hours] : cases) {
    fake.server().route("GET", "/v5/market/tickers", HttpReply::json(BybitFake::envelope(list)));
    auto funding = run(adapter->funding_rate("BTCUSDT", reliability::Prio::live));
    ASSERT_TRUE(funding.has_value()) << list;
    EXPECT_EQ(funding->interval_h, hours) << list;
    // Open interest must also succeed on each of these tickers.
    auto oi = run(adapter->open_interest("BTCUSDT", reliability::Prio::live));
    ASSERT_TRUE(oi.has_value()) << list;
  }
  // The route still returns the empty list, so the value reads 0 while the call time still stamps
  // the point.
  auto oi = run(adapter->open_interest("BTCUSDT", reliability::Prio::live));
  EXPECT_EQ(oi->usd, 0);
  EXPECT_GT(oi->ts, 0);
}

TEST_F(BybitAgainstFake, FundingHistoryCapsTheLimit) {
  // 500 is capped at 200 rows in the query.
  auto points = run(adapter->funding_history("ETHPERP", 500, reliability::Prio::foreground));
  ASSERT_TRUE(points.has_value());
  EXPECT_EQ(last_query("/v5/market/funding/history"), "category=linear&symbol=ETHPERP&limit=200");
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ((*points)[0].ts, 1672041600000);
  EXPECT_DOUBLE_EQ((*points)[0].rate, 0.0001);
  EXPECT_EQ((*points)[0].interval_h, 8);
  EXPECT_FALSE((*points)[0].predicted.has_value());
  EXPECT_EQ((*points)[0].exchange, types::ExchangeId::Bybit);
  // A limit under the cap is sent as given.
  ASSERT_TRUE(run(adapter->funding_history("ETHPERP", 50, reliability::Prio::foreground)).has_value());
  EXPECT_EQ(last_query("/v5/market/funding/history"), "category=linear&symbol=ETHPERP&limit=50");
}

TEST_F(BybitAgainstFake, OiHistoryPricedAtTheCurrentMark) {
  // The history rows give base amounts only; each is priced at the current ticker mark.
  auto points = run(adapter->oi_history("BTCUSDT", reliability::Prio::foreground));
  ASSERT_TRUE(points.has_value()) << points.error().message;
  EXPECT_EQ(last_query("/v5/market/open-interest"), "category=linear&symbol=BTCUSDT&intervalTime=5min&limit=200");
  ASSERT_EQ(points->size(), 5u);
  EXPECT_EQ((*points)[0].ts, 1780617600000);
  EXPECT_EQ((*points)[4].ts, 1780963200000);
  EXPECT_DOUBLE_EQ((*points)[0].base, 63942311.0);
  // The same mark as the tickers fixture, 51444.40, multiplies each base amount.
  EXPECT_DOUBLE_EQ((*points)[0].usd, 63942311.0 * 51444.40);
}

TEST_F(BybitAgainstFake, OiHistoryFailsWithTheFailingRequestsError) {
  // The history request fails with status 400 and the text "bad oi".
  fake.server().route("GET", "/v5/market/open-interest", HttpReply::status_only(400, "bad oi"));
  auto first = run(adapter->oi_history("BTCUSDT", reliability::Prio::foreground));
  ASSERT_FALSE(first.has_value());
  EXPECT_NE(first.error().message.find("bad oi"), std::string::npos) << first.error().message;
  // The history is fetched before the ticker, so a failed history means no ticker request at all.
  EXPECT_TRUE(requests_to("/v5/market/tickers").empty());

  fake.server().route("GET", "/v5/market/open-interest",
                      HttpReply::json(fakes::fixture("bybit/docs_rest_open_interest_history_inverse.json")));
  // Now the history succeeds and the ticker fails, so the ticker's error comes back.
  fake.server().route("GET", "/v5/market/tickers", HttpReply::status_only(400, "bad ticker"));
  auto second = run(adapter->oi_history("BTCUSDT", reliability::Prio::foreground));
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find("bad ticker"), std::string::npos) << second.error().message;
}

TEST_F(BybitAgainstFake, ConstantAnswers) {
  EXPECT_EQ(adapter->id(), types::ExchangeId::Bybit);
  EXPECT_TRUE(adapter->supports(Market::Perp));
  EXPECT_TRUE(adapter->supports(Market::Spot));
  EXPECT_EQ(adapter->map_symbol(Market::Spot, "BTCUSDT"), "BTCUSDT");
  EXPECT_FALSE(adapter->id_sequenced());
  // At most 50 symbols share one socket.
  EXPECT_EQ(adapter->max_symbols_per_socket(), 50u);
  EXPECT_EQ(adapter->stream_url(Market::Perp), fake.ws_base() + "/v5/public/linear");
}

TEST_F(BybitAgainstFake, RefusesAnyOtherThanACanonicalSymbolBeforeAnyRequest) {
  // A symbol that would add its own query parameter to the request path.
  const std::string bad = "BTCUSDT&category=spot";
  const std::string want = "bybit: invalid symbol \"" + bad + "\"";
  auto text = [](const auto& result) { return result ? std::string("(answered)") : result.error().message; };
  const auto p = reliability::Prio::foreground;
  EXPECT_EQ(text(run(adapter->symbol_meta(Market::Perp, bad, p))), want);
  EXPECT_EQ(text(run(adapter->recent_trades(Market::Spot, bad, 0, 0, p))), want);
  EXPECT_EQ(text(run(adapter->klines(bad, "1m", 0, 1, p))), want);
  EXPECT_EQ(text(run(adapter->open_interest(bad, p))), want);
  EXPECT_EQ(text(run(adapter->funding_rate(bad, p))), want);
  EXPECT_EQ(text(run(adapter->funding_history(bad, 10, p))), want);
  // Every REST method refuses it with the same text.
  EXPECT_EQ(text(run(adapter->oi_history(bad, p))), want);
  {
    // The stream refuses the whole list even though its first symbol is valid.
    StreamRun stream(rt, adapter, Market::Perp, {"BTCUSDT", bad});
    EXPECT_EQ(stream.end_text(), want);
  }
  // Nothing reached the fake, neither an HTTP request nor an upgrade.
  EXPECT_TRUE(fake.server().requests().empty());
  EXPECT_TRUE(fake.server().ws_upgrades().empty());
}

TEST(BybitWithoutGateway, AnswersNoRestGateway) {
  net::Runtime rt;
  // Built with no REST gateway; every REST call must fail with a fixed text and not crash.
  Bybit bybit(std::shared_ptr<reliability::Rest>{});
  auto meta = rt.block_on(bybit.symbol_meta(Market::Perp, "BTCUSDT", reliability::Prio::live));
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message, "bybit: no REST gateway");
  auto oi = rt.block_on(bybit.open_interest("BTCUSDT", reliability::Prio::live));
  ASSERT_FALSE(oi);
  EXPECT_EQ(oi.error().message, "bybit: no REST gateway");
}

TEST(BybitRegistry, HoldsTheBybitAdapterInItsSlot) {
  // The registry fills Bybit's slot even without a gateway.
  Adapters adapters(std::shared_ptr<reliability::Rest>{});
  EXPECT_NE(dynamic_cast<Bybit*>(adapters.get(types::ExchangeId::Bybit).get()), nullptr);
}

}  // namespace
}  // namespace tw::adapters::bybit
