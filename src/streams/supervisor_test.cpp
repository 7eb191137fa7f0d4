/*
 * Tests the connection loop and the controller against scripted adapters, a stub hub and the
 * virtual clock. Each test spawns loops or controllers on the runtime and moves time only after
 * the expected number of sleepers is pending, so every back-off wait and plan pause is hit
 * exactly. Results are read back from the stub hub's health rows, recorded downs and backfills and
 * trade channel, from the adapter's recorded calls, and from the captured log. ControllerTest adds
 * controllers subscribed to the hub's watch list and a helper that reduces recorded calls to their
 * symbol counts.
 */
#include "streams/supervisor.h"

#include "adapters/test_support.h"
#include "adapters/helpers.h"
#include "streams/test_log.h"
#include "streams/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tw::streams {
namespace {

using adapters::Ev;
using adapters::EventSender;
using testing::CapturedLog;
using testing::connect_and_hold;
using testing::eventually;
using testing::ScriptedAdapter;
using testing::StubHub;
using types::ExchangeId;
using types::Market;

// Health rows are keyed by source id and symbol; these are the two sources the loop tests look up.
constexpr types::SourceId kOkxPerp = types::source_id(ExchangeId::Okx, Market::Perp);
constexpr types::SourceId kBinancePerp = types::source_id(ExchangeId::Binance, Market::Perp);

// Fails at once without ever sending Connected, so every session counts as never connected.
boost::asio::awaitable<Result<void>> fail_boom(Market, std::vector<std::string>, EventSender) {
  co_return fail("boom");
}

// Only symbol, id and exchange are set; the tests compare trades by id alone.
types::NormalizedTrade trade(int64_t id) {
  types::NormalizedTrade t;
  t.symbol = "BTCUSDT";
  t.id = id;
  t.exchange = ExchangeId::Okx;
  return t;
}

// Names "S<i>USDT" for i in [from, from + n); for example symbols(20, 50) is S50USDT to S69USDT,
// the second socket's chunk of a 70-symbol list split by 50.
WatchList symbols(int n, int from = 0) {
  WatchList out;
  for (int i = from; i < from + n; ++i) out.push_back("S" + std::to_string(i) + "USDT");
  return out;
}

class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() { CapturedLog::get().clear(); }

  // per_socket feeds max_symbols_per_socket; Binance is given 200 in the tests so a 120-symbol
  // list fits one socket.
  std::shared_ptr<ScriptedAdapter> adapter(ExchangeId id, ScriptedAdapter::Script script, size_t per_socket = 50) {
    return std::make_shared<ScriptedAdapter>(id, clock, std::move(script), per_socket);
  }
  std::shared_ptr<SocketState> socket(WatchList chunk) { return std::make_shared<SocketState>(std::move(chunk)); }
  net::TaskHandle loop(std::shared_ptr<adapters::ExchangeAdapter> a, std::shared_ptr<SocketState> s) {
    return rt.spawn(connection_loop(sup, std::move(a), Market::Perp, hub, std::move(s)));
  }
  // Waits until the only sleeper left is the one the test expects (a back-off or a plan pause).
  bool parked(size_t sleepers = 1) { return eventually([&] { return clock.pending() == sleepers; }); }
  // Gives a default Health (empty symbol) when the row does not exist.
  Health row(types::SourceId src, const std::string& s = "BTCUSDT") { return hub->row(src, s); }

  base::VirtualClock clock;
  net::Runtime rt;
  std::shared_ptr<StubHub> hub = std::make_shared<StubHub>(WatchList{"BTCUSDT"});
  // Declared after rt and clock because Supervision keeps pointers to both, so they must be built
  // first.
  Supervision sup{rt, clock};
};

TEST_F(SupervisorTest, FailuresBackOffAndTurnStaleAfterFortyFiveSecondsDown) {
  auto okx = adapter(ExchangeId::Okx, fail_boom);
  loop(okx, socket({"BTCUSDT"}));
  const int64_t down_since = clock.now_ms();
  int64_t backoff = 1000;
  // Eight failed attempts; the back-off doubles from 1000 ms and is capped at 30000: 1000, 2000,
  // 4000, 8000, 16000, 30000, 30000, 30000.
  for (size_t k = 1; k <= 8; ++k) {
    ASSERT_TRUE(eventually([&] { return okx->call_count() == k; })) << k;
    ASSERT_TRUE(parked()) << k;
    const int64_t now = clock.now_ms();
    const Health h = row(kOkxPerp);
    // Down time is counted from the loop's start, because no session ever connected and reset it.
    EXPECT_EQ(h.state, now - down_since > 45'000 ? Conn::Stale : Conn::Reconnecting) << k;
    EXPECT_EQ(h.note, "boom");
    // Each back-off is counted as a reconnect, so attempt k has k - 1 behind it.
    EXPECT_EQ(h.reconnects, k - 1);
    // The wait: back-off + 100 + (wall clock mod 400).
    const int64_t wait = backoff + 100 + now % 400;
    // Advancing one millisecond short of the wait and pausing briefly proves the next attempt does
    // not come before the full wait has passed.
    clock.advance(wait - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(okx->call_count(), k) << "attempt " << k + 1 << " came early";
    clock.advance(1);
    backoff = std::min<int64_t>(2 * backoff, 30'000);
  }
  // After eight waits of at least 121000 ms in total, the row must be stale.
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 9; }));
  ASSERT_TRUE(parked());
  EXPECT_EQ(row(kOkxPerp).state, Conn::Stale);
  // At least eight rather than exactly nine, since the ninth failure's line may not be written
  // yet.
  EXPECT_GE(CapturedLog::get().matching("WARN tarnwick::reliability::supervisor Okx/perp stream down: boom").size(), 8u);
  // Every ended session was reported down once, none of them as having been up.
  const auto downs = hub->downs_copy();
  EXPECT_GE(downs.size(), 8u);
  // A session that never sent Connected is reported with up_since_ms 0.
  for (const auto& d : downs) EXPECT_EQ(d.up_since_ms, 0);
}

TEST_F(SupervisorTest, NotSupportedBeforeTheFirstConnectionIsFinal) {
  auto state = socket({"BTCUSDT"});
  auto task = loop(std::make_shared<adapters::testing::UnsupportedVenue>(ExchangeId::Okx), state);
  ASSERT_TRUE(eventually([&] { return task.done(); }));
  EXPECT_EQ(state->end.load(), LoopEnd::Unsupported);
  const Health h = row(kOkxPerp);
  EXPECT_EQ(h.state, Conn::Unsupported);
  EXPECT_EQ(h.note, "okx: not supported on this venue");
  // No sleeper is pending, so the loop ended rather than waiting to retry.
  EXPECT_EQ(clock.pending(), 0u);  // no back-off wait: it is not retried
  // The final unsupported session is still reported down once.
  EXPECT_EQ(hub->downs_copy().size(), 1u);
}

TEST_F(SupervisorTest, NotSupportedAfterAConnectionIsRetriedLikeAnyError) {
  std::atomic<int> calls{0};
  auto okx = adapter(ExchangeId::Okx, [&calls](Market, std::vector<std::string>, EventSender events)
                                          -> boost::asio::awaitable<Result<void>> {
    // Only the first call connects; the second fails before connecting, which is the case that
    // gives the socket up.
    if (calls++ == 0) {
      Ev up = Ev::connected();
      co_await events.send(std::move(up));
    }
    co_return std::unexpected(adapters::unsupported("okx"));
  });
  auto state = socket({"BTCUSDT"});
  auto task = loop(okx, state);
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 1; }));
  ASSERT_TRUE(parked());
  EXPECT_EQ(row(kOkxPerp).state, Conn::Reconnecting);
  // 1000 + 100 + 399 is the longest possible first wait, since wall clock mod 400 is at most 399,
  // so this always passes it.
  clock.advance(1000 + 100 + 399);
  ASSERT_TRUE(eventually([&] { return task.done(); }));
  EXPECT_EQ(okx->call_count(), 2u);
  EXPECT_EQ(row(kOkxPerp).state, Conn::Unsupported);
}

TEST_F(SupervisorTest, TransportTextsThatReadNotSupportedAreRetried) {
  // Texts a socket or resolver gives; none of them is the venue declining the stream.
  for (const char* text : {"Address family not supported by protocol", "connect: Operation not supported",
                           "tls: protocol version not supported"}) {
    // A fresh adapter, socket and loop per text, aborted at the end so each text's loop runs
    // alone.
    SCOPED_TRACE(text);
    const std::string why = text;
    auto okx = adapter(ExchangeId::Okx, [why](Market, std::vector<std::string>, EventSender)
                                            -> boost::asio::awaitable<Result<void>> { co_return fail(why); });
    auto state = socket({"BTCUSDT"});
    auto task = loop(okx, state);
    ASSERT_TRUE(eventually([&] { return okx->call_count() == 1; }));
    ASSERT_TRUE(parked());
    EXPECT_EQ(row(kOkxPerp).state, Conn::Reconnecting);
    EXPECT_EQ(row(kOkxPerp).note, why);
    clock.advance(1000 + 100 + 399);
    ASSERT_TRUE(eventually([&] { return okx->call_count() == 2; }));
    EXPECT_FALSE(task.done());
    task.abort();
    ASSERT_TRUE(eventually([&] { return task.done(); }));
    // An aborted loop must not have recorded the Unsupported end.
    EXPECT_NE(state->end.load(), LoopEnd::Unsupported);
  }
}

TEST_F(SupervisorTest, ConnectedSessionGoesLiveForwardsTradesAndIsReportedDownOnce) {
  hub->watch.set({"BTCUSDT", "ETHUSDT"});
  auto okx = adapter(ExchangeId::Okx, [](Market, std::vector<std::string>, EventSender events)
                                          -> boost::asio::awaitable<Result<void>> {
    Ev up = Ev::connected();
    co_await events.send(std::move(up));
    for (int64_t id = 1; id <= 3; ++id) {
      Ev ev = Ev::of(trade(id));
      co_await events.send(std::move(ev));
    }
    co_return Result<void>{};  // a quiet end reads as "closed"
  });
  // XRPUSDT is in the chunk but not on the watch list, so the attempt drops it while keeping the
  // chunk's order.
  loop(okx, socket({"ETHUSDT", "BTCUSDT", "XRPUSDT"}));  // XRPUSDT is not watched
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 1; }));
  ASSERT_TRUE(parked());

  EXPECT_EQ(okx->calls()[0].symbols, (std::vector<std::string>{"ETHUSDT", "BTCUSDT"}));
  for (int64_t id = 1; id <= 3; ++id) {
    auto got = hub->trades.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->trade.id, id);
    // Trades from a session are forwarded with the live flag set.
    EXPECT_TRUE(got->live);
  }
  auto backfills = hub->backfills_copy();
  // One connect backfill is queued per subscribed symbol, in subscription order.
  ASSERT_EQ(backfills.size(), 2u);
  EXPECT_EQ(backfills[0].symbol, "ETHUSDT");
  EXPECT_EQ(backfills[1].symbol, "BTCUSDT");
  EXPECT_EQ(backfills[0].venue, ExchangeId::Okx);
  auto downs = hub->downs_copy();
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].src, kOkxPerp);
  EXPECT_EQ(downs[0].symbols, (std::vector<std::string>{"ETHUSDT", "BTCUSDT"}));
  EXPECT_EQ(downs[0].up_since_ms, clock.now_ms());  // the session came up at once (the clock stands still)
  EXPECT_EQ(row(kOkxPerp).state, Conn::Reconnecting);
  // A session that returns success without an error is noted as "closed".
  EXPECT_EQ(row(kOkxPerp).note, "closed");
  EXPECT_EQ(CapturedLog::get().matching("INFO tarnwick::reliability::supervisor Okx/perp connected (2 symbols)").size(), 1u);
  EXPECT_EQ(CapturedLog::get().matching("Okx/perp stream down: closed").size(), 1u);

  clock.advance(1000 + 100 + 399);  // reconnected after the first back-off
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 2; }));
}

TEST_F(SupervisorTest, HeldSymbolsSayWhyInsteadOfGoingLive) {
  hub->watch.set({"BTCUSDT", "ETHUSDT", "SOLUSDT"});
  auto okx = adapter(ExchangeId::Okx, [](Market, std::vector<std::string>, EventSender events)
                                          -> boost::asio::awaitable<Result<void>> {
    // ETHUSDT's contract value is unknown before connecting; the venue refuses SOLUSDT afterwards.
    Ev held = Ev::held("ETHUSDT", "okx: contract size unknown for ETHUSDT", true);
    co_await events.send(std::move(held));
    Ev up = Ev::connected();
    co_await events.send(std::move(up));
    Ev refused = Ev::held("SOLUSDT", "okx: Instrument ID doesn't exist", false);
    co_await events.send(std::move(refused));
    // The same refusal is sent twice to check it is logged only once.
    Ev again = Ev::held("SOLUSDT", "okx: Instrument ID doesn't exist", false);
    co_await events.send(std::move(again));
    // A channel nobody sends on, so the session stays open until ended from outside.
    net::BoundedChannel<int> never(1);
    co_await never.recv();
    co_return Result<void>{};
  });
  loop(okx, socket({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
  ASSERT_TRUE(eventually([&] { return row(kOkxPerp, "SOLUSDT").state == Conn::Unsupported; }));
  EXPECT_EQ(row(kOkxPerp, "SOLUSDT").note, "okx: Instrument ID doesn't exist");
  EXPECT_EQ(row(kOkxPerp, "BTCUSDT").state, Conn::Live);
  const Health eth = row(kOkxPerp, "ETHUSDT");
  EXPECT_EQ(eth.state, Conn::Reconnecting);
  EXPECT_EQ(eth.note, "okx: contract size unknown for ETHUSDT");
  // Only the live symbols are backfilled; each refusal is logged once.
  auto backfills = hub->backfills_copy();
  ASSERT_EQ(backfills.size(), 2u);
  EXPECT_EQ(backfills[0].symbol, "BTCUSDT");
  EXPECT_EQ(backfills[1].symbol, "SOLUSDT");  // it was live until the venue refused it
  EXPECT_EQ(CapturedLog::get().matching("WARN tarnwick::reliability::supervisor Okx/perp SOLUSDT held back: "
                                        "okx: Instrument ID doesn't exist").size(),
            1u);
  EXPECT_EQ(CapturedLog::get().matching("Okx/perp ETHUSDT held back: okx: contract size unknown for ETHUSDT").size(),
            1u);
  // ETHUSDT was held before connecting, so only two symbols count as connected.
  EXPECT_EQ(CapturedLog::get().matching("Okx/perp connected (2 symbols)").size(), 1u);
}

TEST_F(SupervisorTest, ReconnectSignalEndsTheSessionsOfItsVenueOrOfAll) {
  // Both venues use connect_and_hold, so each stays live until a reconnect signal ends its
  // session.
  auto binance = adapter(ExchangeId::Binance, connect_and_hold, 200);
  auto okx = adapter(ExchangeId::Okx, connect_and_hold);
  loop(binance, socket({"BTCUSDT"}));
  loop(okx, socket({"BTCUSDT"}));
  ASSERT_TRUE(eventually([&] { return row(kBinancePerp).state == Conn::Live && row(kOkxPerp).state == Conn::Live; }));

  hub->reconnect.send(ExchangeId::Okx);
  ASSERT_TRUE(eventually([&] { return row(kOkxPerp).state == Conn::Reconnecting; }));
  EXPECT_EQ(row(kOkxPerp).note, "task aborted");
  EXPECT_EQ(row(kBinancePerp).state, Conn::Live);
  ASSERT_TRUE(parked());
  // 1499 is the longest possible first back-off, so OKX reconnects and goes live again.
  clock.advance(1499);
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 2 && row(kOkxPerp).state == Conn::Live; }));

  // An empty venue reaches every loop, so both sessions end.
  hub->reconnect.send(std::nullopt);
  ASSERT_TRUE(eventually([&] {
    return row(kOkxPerp).state == Conn::Reconnecting && row(kBinancePerp).state == Conn::Reconnecting;
  }));
  // Binance is still in its first back-off, which the test never advances.
  EXPECT_EQ(binance->call_count(), 1u);
  // OKX was reported down twice and Binance once.
  EXPECT_EQ(hub->downs_copy().size(), 3u);
}

TEST_F(SupervisorTest, AClosedHubTradeChannelEndsTheLoop) {
  auto okx = adapter(ExchangeId::Okx, [](Market, std::vector<std::string>, EventSender events)
                                          -> boost::asio::awaitable<Result<void>> {
    Ev up = Ev::connected();
    co_await events.send(std::move(up));
    Ev ev = Ev::of(trade(1));
    co_await events.send(std::move(ev));
    net::BoundedChannel<int> never(1);
    co_await never.recv();
    co_return Result<void>{};
  });
  // Closed before the loop starts, so forwarding the first trade fails and the loop ends instead
  // of retrying.
  hub->trades.close();
  auto state = socket({"BTCUSDT"});
  auto task = loop(okx, state);
  ASSERT_TRUE(eventually([&] { return task.done(); }));
  EXPECT_EQ(state->end.load(), LoopEnd::HubClosed);
  EXPECT_EQ(hub->downs_copy().size(), 1u);
  EXPECT_EQ(okx->call_count(), 1u);
}

class ControllerTest : public SupervisorTest {
 protected:
  // Each controller gets its own subscription to the hub's watch list.
  net::TaskHandle control(std::shared_ptr<adapters::ExchangeAdapter> a) {
    return rt.spawn(controller(sup, std::move(a), Market::Perp, hub, hub->watch.subscribe()));
  }
  std::vector<size_t> sizes(const ScriptedAdapter& a) {
    std::vector<size_t> out;
    for (const auto& c : a.calls()) out.push_back(c.symbols.size());
    return out;
  }
};

TEST_F(ControllerTest, SplitsTheWatchListIntoSocketsStartedApart) {
  hub->watch.set(symbols(120));
  auto binance = adapter(ExchangeId::Binance, connect_and_hold, 200);
  auto okx = adapter(ExchangeId::Okx, connect_and_hold);
  const int64_t t0 = clock.steady_ms();
  control(binance);
  control(okx);
  ASSERT_TRUE(eventually([&] { return binance->call_count() == 1; }));
  // The first sleeper follows the socket Binance started; the second is OKX's start delay.
  ASSERT_TRUE(parked(2));  // Binance's pause after its socket, OKX's start delay
  clock.advance(300);      // OKX waits venue index 2 x 150 ms
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 1; }));
  for (size_t n = 2; n <= 3; ++n) {
    ASSERT_TRUE(parked(1));
    // OKX then starts one socket per 250 ms gap, taking the chunks in list order: 50, 50 and the
    // remaining 20.
    clock.advance(250);
    ASSERT_TRUE(eventually([&] { return okx->call_count() == n; }));
  }
  EXPECT_EQ(sizes(*binance), (std::vector<size_t>{120}));
  EXPECT_EQ(sizes(*okx), (std::vector<size_t>{50, 50, 20}));
  std::vector<int64_t> at;
  for (const auto& c : okx->calls()) at.push_back(c.at_ms - t0);
  // 300 for the start delay, then one socket every 250 ms: 550, 800.
  EXPECT_EQ(at, (std::vector<int64_t>{300, 550, 800}));
  EXPECT_EQ(okx->calls()[1].symbols.front(), "S50USDT");
}

TEST_F(ControllerTest, WatchListChangesKeepStopAndAddSockets) {
  hub->watch.set(symbols(70));
  auto okx = adapter(ExchangeId::Okx, connect_and_hold);
  control(okx);
  ASSERT_TRUE(parked(1));
  clock.advance(300);
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 1; }));
  ASSERT_TRUE(parked(1));
  clock.advance(250);
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 2; }));  // 50 + 20
  ASSERT_TRUE(parked(1));
  // The plan also pauses after its last socket; once that passes, no sleeper is left.
  clock.advance(250);
  ASSERT_TRUE(parked(0));

  // One symbol of the first socket leaves: the socket runs on with all 50 until it reconnects.
  WatchList list = symbols(69, 1);
  hub->watch.set(list);
  // A kept socket is not restarted when one of its symbols leaves, so no new call appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(okx->call_count(), 2u);
  // Every symbol of the second socket leaves: it is stopped and its symbols are reported down.
  list = symbols(49, 1);
  hub->watch.set(list);
  ASSERT_TRUE(eventually([&] {
    for (const auto& d : hub->downs_copy()) {
      if (d.symbols == symbols(20, 50)) return true;
    }
    return false;
  }));
  // A new symbol gets a socket of its own even though the first has room.
  list.push_back("NEWUSDT");
  hub->watch.set(list);
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 3; }));
  EXPECT_EQ(okx->calls()[2].symbols, (std::vector<std::string>{"NEWUSDT"}));

  // At its next attempt the first socket subscribes only the 49 still watched.
  ASSERT_TRUE(parked(1));
  // Passes the pause after NEWUSDT's socket before the reconnect.
  clock.advance(250);
  // Ends the two OKX sessions still running: the first socket's and NEWUSDT's.
  hub->reconnect.send(ExchangeId::Okx);
  ASSERT_TRUE(eventually([&] { return row(kOkxPerp, "S1USDT").state == Conn::Reconnecting; }));
  ASSERT_TRUE(eventually([&] { return row(kOkxPerp, "NEWUSDT").state == Conn::Reconnecting; }));
  // One back-off wait for each of the two ended sockets.
  ASSERT_TRUE(parked(2));
  clock.advance(1500);
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 5; }));
  std::vector<size_t> retried = sizes(*okx);
  // The two retries can start in either order, so only the first three calls are compared in
  // order.
  std::sort(retried.begin() + 3, retried.end());
  EXPECT_EQ(retried, (std::vector<size_t>{50, 20, 1, 1, 49}));
}

TEST_F(ControllerTest, ASymbolThatLeftAndCameBackAfterItsSocketReconnectedGetsANewSocket) {
  hub->watch.set({"AUSDT", "BUSDT"});
  auto okx = adapter(ExchangeId::Okx, connect_and_hold);
  control(okx);
  ASSERT_TRUE(parked(1));
  clock.advance(300);
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 1; }));
  ASSERT_TRUE(parked(1));
  clock.advance(250);
  ASSERT_TRUE(parked(0));

  // BUSDT leaves, and the reconnect makes the socket trim its symbols to AUSDT at its next
  // attempt.
  hub->watch.set({"AUSDT"});
  hub->reconnect.send(ExchangeId::Okx);
  ASSERT_TRUE(eventually([&] { return row(kOkxPerp, "AUSDT").state == Conn::Reconnecting; }));
  ASSERT_TRUE(parked(1));
  clock.advance(1500);
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 2; }));
  EXPECT_EQ(okx->calls()[1].symbols, (std::vector<std::string>{"AUSDT"}));

  // BUSDT is no longer in any socket's symbols, so the controller sees it as new and starts a
  // socket with only it.
  hub->watch.set({"AUSDT", "BUSDT"});
  ASSERT_TRUE(eventually([&] { return okx->call_count() == 3; }));
  EXPECT_EQ(okx->calls()[2].symbols, (std::vector<std::string>{"BUSDT"}));
}

TEST_F(ControllerTest, RunAllStartsOneControllerPerVenueAndSupportedMarket) {
  // Every slot answers "not supported", whichever venues have real adapters by now.
  adapters::Adapters::List list;
  for (auto id : types::kAllExchanges) {
    list[static_cast<size_t>(id)] = std::make_shared<adapters::testing::UnsupportedVenue>(id);
  }
  auto placeholders = adapters::Adapters::from(std::move(list));
  ASSERT_TRUE(placeholders);
  auto controllers = run_all(sup, *placeholders, hub);
  EXPECT_EQ(controllers.size(), 15u);  // MEXC has no spot market
  // Thirteen start delays and Binance's two pauses after their (at once given up) sockets.
  ASSERT_TRUE(eventually([&] { return clock.pending() == 15; }));
  // 1050 is 7 x 150 ms.
  clock.advance(1'050);  // the last venue's start delay
  ASSERT_TRUE(eventually([&] {
    auto rows = hub->health_map.snapshot();
    return rows.size() == 15 && std::all_of(rows.begin(), rows.end(), [](const Health& h) {
             return h.state == Conn::Unsupported;
           });
  }));
  // No row exists for MEXC spot, so the default Health with an empty symbol comes back.
  EXPECT_EQ(row(types::source_id(ExchangeId::Mexc, Market::Spot)).symbol, "");
  EXPECT_EQ(row(types::source_id(ExchangeId::Kucoin, Market::Spot)).note, "kucoin: not supported on this venue");
}

}  // namespace
}  // namespace tw::streams
