// The one WebSocket session runner under every venue's trade stream. An adapter describes its session
// in a WsSpec (address, subscribe messages, keep-alive, idle limit, frame handler) and calls run_ws from
// its run_trade_stream; the runner connects, subscribes, keeps the connection alive, answers protocol
// pings, hands data frames to the handler, forwards the trades as events, and ends with a text saying
// why. It never reconnects: stream supervision calls run_trade_stream again.
//
// Two idle rules end a session. Frame-idle: no frame at all for the idle limit, counted only while the
// runner waits for a frame (a keep-alive sent in between does not restart it; time spent handing trades
// on or sending does not count). Data-idle (IdleWatch): frames still arrive but no trades for the idle
// limit, on a session whose median gap between trade-carrying frames is under 5 s.
//
// Texts that end a session:
//   "ws connect timeout"   connect, TLS and upgrade not done within the connect time-out
//   "ws closed"            the stream ended without a close frame
//   "ws close frame"       the server sent a close frame
//   "ws idle timeout (no frames for {idle}s)"
//   "ws data idle timeout (frames still arriving, no trades for {idle}s, median gap was {median} ms)"
//   "ws send timeout (no progress for {idle}s)"  a send did not complete within the idle limit (a peer
//                                                 that stopped reading)
//   the WebSocket client's text for any other connect, read or send failure.
// A closed event channel means the caller is gone: the session ends without error.
#pragma once

#include "adapters/adapter.h"
#include "adapters/refusals.h"
#include "base/clock.h"
#include "base/error.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::adapters::ws {

// What the handler found in one data frame.
struct Parsed {
  Trades trades;
  std::vector<std::string> replies;  // text frames to send back at once (answers to a server's JSON ping)
  std::vector<Refusal> refused;      // subscriptions the venue refused in this frame (each becomes Ev::held)
};

// Turns the text of one data frame into trades. A frame that is not JSON or not a trade message yields
// nothing and is no error. Called on the session's task, one frame at a time.
using FrameHandler = std::function<Parsed(std::string_view text)>;
// Turns one binary frame into the text the handler reads (a venue that gzips its frames); nullopt drops
// the frame. Without a decoder binary frames are ignored.
using BinaryDecoder = std::function<std::optional<std::string>(std::string_view bytes)>;

struct WsPing {
  WsPing() {}
  WsPing(int64_t interval, std::string message) : interval_ms(interval), text(std::move(message)) {}
  int64_t interval_ms = 0;
  std::string text;  // sent as a text frame at once after subscribing, then every interval
};

// Not an aggregate on purpose (g++ 12 mishandles aggregate temporaries inside co_await expressions):
// fill a named value.
struct WsSpec {
  WsSpec() {}

  std::string url;                // ws:// or wss://, with any query
  std::vector<std::string> subs;  // subscribe messages, each one text frame, in order; may be empty
  std::optional<WsPing> ping;     // none for venues whose server drives the keep-alive
  int64_t idle_ms = 60'000;       // frame-idle limit, whole seconds in production; also the data-idle limit
  FrameHandler parse;
  BinaryDecoder binary;
};

struct WsConfig {
  WsConfig() {}

  int64_t connect_timeout_ms = 15'000;
  int64_t subscribe_gap_ms = 60;           // pause after each subscribe message, also after the last
  int64_t data_idle_median_below_ms = 5'000;
  size_t max_message_bytes = 16 * 1024 * 1024;  // a larger message ends the session
};

// One session. `clock` paces the subscribe gaps, keep-alives and idle rules (tests use a virtual one).
boost::asio::awaitable<Result<void>> run_ws(WsSpec spec, EventSender events, base::Clock& clock, WsConfig config);
boost::asio::awaitable<Result<void>> run_ws(WsSpec spec, EventSender events);

// The texts above, for callers and tests that act on them.
std::string idle_timeout_text(int64_t idle_ms);
std::string data_idle_timeout_text(int64_t idle_ms, int64_t median_ms);
inline constexpr std::string_view kCloseFrame = "ws close frame";

}  // namespace tw::adapters::ws
