/*
 * Tests run_ws against a FakeServer that plays a scripted WebSocket conversation and records what
 * the client sent back. Session runs one run_ws coroutine on its own runtime. Its events go to a
 * channel the test thread reads with next(), and its result goes to a mutex-guarded Outcome that
 * end_text polls. The default frame handler counts frames and parses the tiny test-venue grammar
 * below. VirtualSession drives the idle rules on a VirtualClock. Time only moves once the session
 * is back in its wait, and after each broadcast frame the test waits for the frame count to rise
 * before going on.
 */
#include "adapters/ws_session.h"

#include "adapters/test_support.h"
#include "adapters/venue_htx_wire.h"
#include "base/gzip.h"
#include "fakes/fake_server.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::adapters::ws {
namespace {

using namespace std::chrono_literals;
using fakes::FakeServer;
using fakes::WsAction;
using fakes::WsReceived;
using testing::eventually;
using nlohmann::json;

// Frames of the test venue: "T<id>" is a frame with one trade, "TT<id>" one with two, "R:<text>" asks
// for the reply <text>; anything else carries nothing.
Parsed test_venue(std::string_view text) {
  Parsed out;
  auto trade = [](int64_t id) {
    types::NormalizedTrade t;
    t.symbol = "BTCUSDT";
    t.id = id;
    return t;
  };
  // "TT" is checked first because every "TT" frame also starts with "T", and stoll on the rest
  // ("T7") would throw. For example, "TT7" yields trades 7 and 8.
  if (text.starts_with("TT")) {
    const int64_t id = std::stoll(std::string(text.substr(2)));
    out.trades = {trade(id), trade(id + 1)};
  } else if (text.starts_with("T")) {
    out.trades = {trade(std::stoll(std::string(text.substr(1))))};
  } else if (text.starts_with("R:")) {
    out.replies.emplace_back(text.substr(2));
  }
  // Frames such as "H" fall through and give an empty Parsed, which is a frame that carries no
  // trades.
  return out;
}

// One run_ws session on a runtime, its events collected for the test thread.
class Session {
 public:
  explicit Session(base::Clock& clock) : clock_(clock) {}
  // Several tests return while the session is still waiting on the server or on a timer, so the
  // task is aborted before the runtime and clock it uses go away.
  ~Session() { task_.abort(); }

  void start(WsSpec spec, WsConfig config = {}) {
    // The handler is only installed when the spec has none. It captures `this` and counts frames
    // into frames_seen, which VirtualSession::frame and several tests wait on.
    if (!spec.parse) {
      spec.parse = [this](std::string_view text) {
        ++frames_seen;
        return test_venue(text);
      };
    }
    // `events` is copied into the coroutine and `result_` is shared with it, so the Outcome the
    // coroutine writes stays alive whichever side finishes first.
    task_ = rt_.spawn(run(std::move(spec), events, clock_, config, result_));
  }

  // The next event, or nullopt after a few seconds.
  std::optional<Ev> next() { return testing::next_event(events); }
  bool ended() const { return task_.done(); }
  // The result is "" when the session ended without error, its error message otherwise. The two
  // bracketed texts mark a task that is still running and one that finished without storing a
  // result.
  std::string end_text() {
    if (!eventually([&] { return task_.done(); })) return "(still running)";
    std::lock_guard lock(result_->mutex);
    if (!result_->value) return "(no result)";
    return *result_->value ? "" : result_->value->error().message;
  }

  EventSender events{64};
  std::atomic<int> frames_seen{0};

 private:
  // Written by the coroutine when run_ws returns and read by end_text on the test thread, hence
  // the mutex.
  struct Outcome {
    std::mutex mutex;
    std::optional<Result<void>> value;
  };
  static net::Task<void> run(WsSpec spec, EventSender events, base::Clock& clock, WsConfig config,
                             std::shared_ptr<Outcome> out) {
    auto r = co_await run_ws(std::move(spec), std::move(events), clock, config);
    std::lock_guard lock(out->mutex);
    out->value = std::move(r);
  }

  base::Clock& clock_;
  net::Runtime rt_;
  std::shared_ptr<Outcome> result_ = std::make_shared<Outcome>();
  net::TaskHandle task_;
};

// The default idle limit of 90 s keeps the idle rules out of the real-clock tests unless a test
// passes a shorter one.
WsSpec spec_for(const FakeServer& server, std::string path, int64_t idle_ms = 90'000) {
  WsSpec spec;
  spec.url = server.ws_url() + path;
  spec.idle_ms = idle_ms;
  return spec;
}

// Only text frames count here, so pongs and other frame kinds the server received do not disturb
// the checks on subscribes and keep-alives.
std::vector<std::string> texts_received(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& f : server.ws_frames()) {
    if (f.kind == WsReceived::Kind::text) out.push_back(f.payload);
  }
  return out;
}

TEST(RunWs, SubscribesInOrderThenReportsConnectedThenTrades) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::expect_text("sub-1"), WsAction::expect_text("sub-2"),
                                     WsAction::send_text("TT7")}});
  Session s(base::system_clock());
  WsSpec spec = spec_for(server, "/ws");
  spec.subs = {"sub-1", "sub-2"};
  const auto started = std::chrono::steady_clock::now();
  s.start(std::move(spec));

  auto first = s.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->is_connected());
  // Both subscribe messages, each followed by its 60 ms pause, went out before Connected.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 120ms);
  // No keep-alive is set, so the two subscribe messages in order are the only text frames the
  // server has seen.
  EXPECT_EQ(texts_received(server), (std::vector<std::string>{"sub-1", "sub-2"}));
  auto a = s.next();
  auto b = s.next();
  ASSERT_TRUE(a && b);
  // One "TT7" frame becomes two separate trade events, 7 then 8.
  EXPECT_EQ(a->trade().id, 7);
  EXPECT_EQ(b->trade().id, 8);
}

TEST(RunWs, NoSubscriptionsMeansConnectedRightAfterTheHandshake) {
  FakeServer server;
  // hold keeps the connection open without sending, so Connected can only come from the handshake
  // itself.
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  Session s(base::system_clock());
  s.start(spec_for(server, "/ws"));
  auto first = s.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->is_connected());
  EXPECT_TRUE(texts_received(server).empty());
}

TEST(RunWs, EndTexts) {
  struct Case {
    const char* name;
    fakes::WsRoute route;
    const char* path;
    std::string want_prefix;
  };
  // The server accepts the connection but never answers the upgrade, so only the connect time-out
  // can end this case.
  fakes::WsRoute silent_upgrade;
  silent_upgrade.never_upgrade = true;
  const Case cases[] = {
      {"close frame", {.script = {WsAction::send_text("T1"), WsAction::close(1001, "bye")}}, "/ws", "ws close frame"},
      {"drop", {.script = {WsAction::send_text("T1"), WsAction::drop()}}, "/ws", "ws closed"},
      {"no such path", {}, "/elsewhere", "ws upgrade refused"},
      {"handshake never answered", silent_upgrade, "/ws", "ws connect timeout"},
      {"message over the limit", {.script = {WsAction::send_text(std::string(2000, 'x'))}}, "/ws",
       "ws message over 1000 bytes"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.ws_route("/ws", c.route);
    Session s(base::system_clock());
    WsConfig config;
    // Short only where the time-out is the case: a loaded machine can take longer to connect.
    config.connect_timeout_ms = c.want_prefix == "ws connect timeout" ? 200 : 20'000;
    // A 1000-byte limit makes the 2000-byte text frame end its session with "ws message over 1000
    // bytes".
    config.max_message_bytes = 1000;
    s.start(spec_for(server, c.path), config);
    const std::string text = s.end_text();
    // Only prefixes are compared, because the client's own texts may add detail. The close and
    // drop texts are checked whole below.
    EXPECT_EQ(text.substr(0, c.want_prefix.size()), c.want_prefix) << c.name << ": " << text;
    if (c.want_prefix == "ws close frame" || c.want_prefix == "ws closed") {
      EXPECT_EQ(text, c.want_prefix) << c.name;
    }
  }
}

TEST(RunWs, ProtocolPingIsAnsweredWithTheSamePayloadAndRepliesGoBack) {
  FakeServer server;
  // The server sends a protocol ping with payload "p-42", then "R:answer", which the test handler
  // turns into a reply text.
  server.ws_route("/ws", {.script = {WsAction::send_ping("p-42"), WsAction::send_text("R:answer")}});
  Session s(base::system_clock());
  s.start(spec_for(server, "/ws"));
  EXPECT_TRUE(server.wait_for_frame(
      [](const WsReceived& f) { return f.kind == WsReceived::Kind::pong && f.payload == "p-42"; }, 5s));
  EXPECT_TRUE(server.wait_for_frame(
      [](const WsReceived& f) { return f.kind == WsReceived::Kind::text && f.payload == "answer"; }, 5s));
  // Neither the ping nor the reply ends the session.
  EXPECT_FALSE(s.ended());
}

// The venues' gzip decoder for binary frames.
std::optional<std::string> inflating(std::string_view bytes) {
  // A frame that does not inflate returns nullopt and is dropped.
  auto text = base::inflate(bytes);
  if (!text) return std::nullopt;
  return *text;
}

TEST(RunWs, BinaryFramesOnlyThroughTheVenuesDecoder) {
  // Without a decoder the binary "T5" frame is ignored and the first trade is 6. With the decoder
  // it yields 5.
  for (bool with_decoder : {false, true}) {
    FakeServer server;
    server.ws_route("/ws", {.script = {WsAction::send_binary("T5", true), WsAction::send_text("T6")}});
    Session s(base::system_clock());
    WsSpec spec = spec_for(server, "/ws");
    if (with_decoder) {
      spec.binary = inflating;
    }
    s.start(std::move(spec));
    ASSERT_TRUE(s.next()->is_connected());
    auto ev = s.next();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->trade().id, with_decoder ? 5 : 6);
  }
}

// A frame nested far deeper than any venue message (a bomb of brackets) never reaches the handler: a
// handler copying or echoing such a value (HTX's answer to {"ping":...}) would recurse once per level
// and overflow the stack. Brackets inside a text are no nesting, and the session goes on.
TEST(RunWs, AFrameNestedTooDeeplyNeverReachesTheHandler) {
  // 200,000 levels of brackets are sent both as a text frame and as a binary frame that the
  // decoder inflates, so the depth guard must apply on both paths.
  const size_t depth = 200'000;
  const std::string bomb = "{\"ping\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  // The escaped quote keeps the JSON string open, so all 2000 brackets and braces sit inside one
  // string value and count as no nesting.
  const std::string in_text = "{\"msg\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}";
  json push = json::parse(fakes::fixture("htx/ws_linear_trade_detail_push.json"));
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::send_text(bomb), WsAction::send_binary(bomb, true),
                                     WsAction::send_text(in_text), WsAction::send_text(push.dump())}});
  Session s(base::system_clock());
  WsSpec spec = spec_for(server, "/ws");
  StreamSymbolMap subs;
  // This is the symbol map htx_stream_message needs to turn the fixture push into a trade.
  subs["BTC-USDT"] = StreamSymbol{"BTCUSDT", 0.001};
  std::atomic<int> seen{0};
  spec.parse = [&seen, subs](std::string_view text) {
    ++seen;
    return tier2::htx_stream_message(text, types::Market::Perp, subs);
  };
  spec.binary = inflating;
  s.start(std::move(spec));
  ASSERT_TRUE(s.next()->is_connected());
  auto ev = s.next();
  ASSERT_TRUE(ev.has_value());
  // The first event after Connected is the fixture push's trade, so neither bomb and not the
  // bracket text produced an event before it.
  EXPECT_DOUBLE_EQ(ev->trade().size, 0.002);
  EXPECT_EQ(seen, 2);  // the text with brackets and the trade push
  EXPECT_FALSE(s.ended());
}

TEST(RunWs, ClosedEventChannelEndsTheSessionWithoutError) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  Session s(base::system_clock());
  s.start(spec_for(server, "/ws"));
  ASSERT_TRUE(s.next()->is_connected());
  // The broadcast makes the session forward a trade into the closed channel, which is where it
  // notices the caller is gone. The expected "" is the no-error end.
  s.events.close();
  server.broadcast_text("T1");
  EXPECT_EQ(s.end_text(), "");
}

// The idle rules on the virtual clock: the server's frames are real, the waits are virtual, and each
// step waits until the session is parked on its timer again before time moves on.
class VirtualSession : public ::testing::Test {
 protected:
  // Exactly one pending timer on the virtual clock is taken as the session being back in its wait.
  // advance asserts this first, so virtual time never jumps while the session is mid-step.
  bool parked() { return eventually([&] { return clock.pending() == 1; }); }
  void advance(int64_t ms) {
    ASSERT_TRUE(parked());
    clock.advance(ms);
  }
  // Sends a frame and waits until the session has read it and is waiting again.
  void frame(const std::string& text) {
    const int seen = session.frames_seen;
    // broadcast_text returns the number of connections reached, which must be just this session's.
    ASSERT_EQ(server.broadcast_text(text), 1u);
    ASSERT_TRUE(eventually([&] { return session.frames_seen > seen; }));
  }

  FakeServer server;
  base::VirtualClock clock;
  Session session{clock};
};

TEST_F(VirtualSession, SilenceEndsTheSessionAfterTheIdleLimit) {
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  session.start(spec_for(server, "/ws", 90'000));
  ASSERT_TRUE(session.next()->is_connected());
  // 89,999 ms leaves the session parked. The final 1 ms reaches the 90 s limit exactly.
  advance(89'999);
  ASSERT_TRUE(parked());
  EXPECT_FALSE(session.ended());
  advance(1);
  EXPECT_EQ(session.end_text(), "ws idle timeout (no frames for 90s)");
}

TEST_F(VirtualSession, KeepAlivesDoNotRestartTheFrameIdleLimit) {
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  WsSpec spec = spec_for(server, "/ws", 60'000);
  spec.ping = WsPing(20'000, R"({"op":"ping"})");
  session.start(std::move(spec));
  ASSERT_TRUE(session.next()->is_connected());
  auto pings = [&] {
    size_t n = 0;
    for (const auto& t : texts_received(server)) n += t == R"({"op":"ping"})";
    return n;
  };
  // The first keep-alive goes out right after subscribing. Two 20 s steps bring the count to 3 at
  // 40 s.
  ASSERT_TRUE(eventually([&] { return pings() == 1; }));  // the first goes out at once
  for (size_t n = 2; n <= 3; ++n) {
    advance(20'000);
    ASSERT_TRUE(eventually([&] { return pings() == n; }));
  }
  // 40,000 + 19,999 ms is still short of the limit, and the last 1 ms makes 60 s since Connected.
  // The keep-alives sent in between did not restart the count.
  advance(19'999);
  ASSERT_TRUE(parked());
  EXPECT_FALSE(session.ended());
  advance(1);
  EXPECT_EQ(session.end_text(), "ws idle timeout (no frames for 60s)");
}

TEST_F(VirtualSession, AServerThatAnswersEveryKeepAliveStaysUp) {
  fakes::WsRoute route;
  // The server answers each text ping. The answers are frames arriving every 20 s, inside the 30 s
  // frame-idle limit.
  route.answer_text_ping = true;
  server.ws_route("/ws", route);
  WsSpec spec = spec_for(server, "/ws", 30'000);
  spec.ping = WsPing(20'000, "ping");
  session.start(std::move(spec));
  ASSERT_TRUE(session.next()->is_connected());
  for (int i = 1; i <= 5; ++i) {
    // Each loop waits for the answer to keep-alive i before moving time, so frames_seen counts
    // answers one by one.
    ASSERT_TRUE(eventually([&] { return session.frames_seen == i; }));  // the pong of keep-alive i
    advance(20'000);
  }
  ASSERT_TRUE(parked());
  EXPECT_FALSE(session.ended());
}

TEST_F(VirtualSession, FramesWithoutTradesEndABusySessionOneLimitAfterTheLastTrade) {
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  session.start(spec_for(server, "/ws", 70'000));
  ASSERT_TRUE(session.next()->is_connected());
  // The gaps are 300, 300, 300, 300 and 300 ms, so the median is 300 ms, under the 5 s threshold.
  // That makes the data-idle rule apply.
  for (int i = 1; i <= 6; ++i) {  // six trade frames 300 ms apart: five gaps, median 300
    if (i > 1) advance(300);
    frame("T" + std::to_string(i));
    ASSERT_EQ(session.next()->trade().id, i);
  }
  // Six heartbeats put the session 60 s after the last trade. Frames every 10 s never reach the 70
  // s frame-idle limit.
  for (int k = 1; k <= 6; ++k) {  // heartbeats every 10 s keep the frame-idle rule away
    advance(10'000);
    frame("H");
  }
  // 60,000 + 9,999 ms is one short of 70 s without trades. The next 1 ms ends the session on the
  // data-idle rule.
  advance(9'999);
  ASSERT_TRUE(parked());
  EXPECT_FALSE(session.ended());
  advance(1);
  EXPECT_EQ(session.end_text(),
            "ws data idle timeout (frames still arriving, no trades for 70s, median gap was 300 ms)");
}

TEST_F(VirtualSession, FiveTradeFramesAreNotEnoughForTheDataIdleRule) {
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  session.start(spec_for(server, "/ws", 70'000));
  ASSERT_TRUE(session.next()->is_connected());
  // Four gaps here against five in the test above: with only four, the data-idle rule never
  // applies.
  for (int i = 1; i <= 5; ++i) {  // four gaps only
    if (i > 1) advance(300);
    frame("T" + std::to_string(i));
    ASSERT_EQ(session.next()->trade().id, i);
  }
  // 100 s of heartbeats without a trade, well past the 70 s limit, still leave the session
  // running.
  for (int k = 1; k <= 10; ++k) {
    advance(10'000);
    frame("H");
  }
  ASSERT_TRUE(parked());
  EXPECT_FALSE(session.ended());
}

}  // namespace
}  // namespace tw::adapters::ws
