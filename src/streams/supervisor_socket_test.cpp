// Supervision over a real socket: a scripted adapter runs the session runner against a loopback fake
// whose socket drops, refuses, sends a close frame or goes silent, on the virtual clock.
#include "adapters/ws_session.h"
#include "fakes/fake_server.h"
#include "streams/supervisor.h"
#include "streams/test_log.h"
#include "streams/test_support.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tw::streams {
namespace {

using adapters::EventSender;
using fakes::FakeServer;
using fakes::WsAction;
using testing::CapturedLog;
using testing::eventually;
using testing::ScriptedAdapter;
using testing::StubHub;
using types::ExchangeId;
using types::Market;

constexpr types::SourceId kSrc = types::source_id(ExchangeId::Bybit, Market::Perp);

// Frames "T<id>" carry one trade.
adapters::ws::Parsed parse(std::string_view text) {
  adapters::ws::Parsed out;
  if (text.starts_with("T")) {
    types::NormalizedTrade t;
    t.symbol = "BTCUSDT";
    t.exchange = ExchangeId::Bybit;
    t.id = std::stoll(std::string(text.substr(1)));
    out.trades.push_back(t);
  }
  return out;
}

class SocketSupervision : public ::testing::Test {
 protected:
  SocketSupervision() {
    CapturedLog::get().clear();
    server.ws_route("/drop", {.script = {WsAction::send_text("T1"), WsAction::drop()}});
    server.ws_route("/close", {.script = {WsAction::send_text("T2"), WsAction::close(1000, "bye")}});
    server.ws_route("/silent", {.script = {WsAction::send_text("T3"), WsAction::hold()}});
    venue = std::make_shared<ScriptedAdapter>(
        ExchangeId::Bybit, clock,
        [this](Market, std::vector<std::string>, EventSender events) -> boost::asio::awaitable<Result<void>> {
          adapters::ws::WsSpec spec;
          spec.url = server.ws_url() + path();
          spec.idle_ms = 60'000;
          spec.parse = parse;
          adapters::ws::WsConfig config;
          config.subscribe_gap_ms = 0;
          auto r = co_await adapters::ws::run_ws(std::move(spec), std::move(events), clock, config);
          co_return r;
        });
  }

  std::string path() {
    std::lock_guard lock(mutex);
    return path_;
  }
  void use(std::string p) {
    std::lock_guard lock(mutex);
    path_ = std::move(p);
  }
  Health health() { return hub->row(kSrc, "BTCUSDT"); }
  // Waits until the loop is in its back-off wait after a session that ended with `note`.
  bool down_with(const std::string& note) {
    return eventually([&] {
      const Health h = health();
      return h.note == note && (h.state == Conn::Reconnecting || h.state == Conn::Stale) && clock.pending() == 1;
    });
  }
  int64_t trade_ids_received() {
    int64_t last = 0;
    while (auto t = hub->trades.try_recv()) last = t->trade.id;
    return last;
  }

  FakeServer server;
  base::VirtualClock clock;
  net::Runtime rt;
  std::shared_ptr<StubHub> hub = std::make_shared<StubHub>(WatchList{"BTCUSDT"});
  std::shared_ptr<ScriptedAdapter> venue;
  std::mutex mutex;
  std::string path_ = "/drop";
};

TEST_F(SocketSupervision, EndReasonsBackOffAndTheStatesInBetween) {
  Supervision sup(rt, clock);
  rt.spawn(connection_loop(sup, venue, Market::Perp, hub, std::make_shared<SocketState>(WatchList{"BTCUSDT"})));

  // A socket that drops after one trade: live, then reconnecting with "ws closed".
  ASSERT_TRUE(down_with("ws closed"));
  EXPECT_EQ(health().state, Conn::Reconnecting);
  EXPECT_EQ(trade_ids_received(), 1);
  const int64_t down_since = clock.now_ms();

  // The venue now refuses the upgrade: every attempt fails before connecting, with growing waits, and
  // after 45 s down the row turns stale.
  use("/refused");
  int64_t backoff = 1000;
  std::vector<Conn> states;
  while (clock.now_ms() - down_since <= 45'000) {
    const int64_t calls = venue->call_count();
    clock.advance(backoff + 100 + clock.now_ms() % 400);
    ASSERT_TRUE(eventually([&] { return venue->call_count() == static_cast<size_t>(calls + 1); }));
    ASSERT_TRUE(down_with("ws upgrade refused: HTTP 404 Not Found")) << health().note;
    states.push_back(health().state);
    backoff = std::min<int64_t>(2 * backoff, 30'000);
  }
  EXPECT_EQ(states.back(), Conn::Stale);
  EXPECT_EQ(states.front(), Conn::Reconnecting);
  EXPECT_EQ(health().reconnects, states.size());

  // Back: the next session connects (live, waits reset) and then gets a close frame.
  use("/close");
  clock.advance(backoff + 100 + clock.now_ms() % 400);
  ASSERT_TRUE(down_with("ws close frame"));
  EXPECT_EQ(health().state, Conn::Reconnecting);  // the down time restarted at the connection
  EXPECT_EQ(trade_ids_received(), 2);

  // A silent venue: live after its one trade, then ended by the frame-idle rule after 60 s.
  use("/silent");
  const int64_t calls = venue->call_count();
  clock.advance(1000 + 100 + clock.now_ms() % 400);  // the wait was reset by the connection
  ASSERT_TRUE(eventually([&] { return venue->call_count() == static_cast<size_t>(calls + 1); }));
  ASSERT_TRUE(eventually([&] { return health().state == Conn::Live && clock.pending() == 1; }));
  EXPECT_EQ(health().note, "");
  ASSERT_TRUE(eventually([&] { return trade_ids_received() == 3; }));
  ASSERT_TRUE(eventually([&] { return clock.pending() == 1; }));  // waiting for the next frame again
  clock.advance(60'000);
  ASSERT_TRUE(down_with("ws idle timeout (no frames for 60s)"));

  // A reconnect request ends a live socket session with the run time's cancellation text.
  const int64_t before = venue->call_count();
  clock.advance(1000 + 100 + clock.now_ms() % 400);
  ASSERT_TRUE(eventually([&] { return venue->call_count() == static_cast<size_t>(before + 1); }));
  ASSERT_TRUE(eventually([&] { return health().state == Conn::Live && clock.pending() == 1; }));
  hub->reconnect.send(ExchangeId::Bybit);
  ASSERT_TRUE(down_with("task aborted"));
  EXPECT_TRUE(eventually([&] { return server.ws_connections_open() == 0; }));

  for (const char* reason : {"ws closed", "ws upgrade refused: HTTP 404 Not Found", "ws close frame", "ws idle timeout (no frames for 60s)"}) {
    EXPECT_FALSE(CapturedLog::get().matching(std::string("Bybit/perp stream down: ") + reason).empty()) << reason;
  }
  EXPECT_EQ(CapturedLog::get().matching("Bybit/perp connected (1 symbols)").size(), 4u);
}

}  // namespace
}  // namespace tw::streams
