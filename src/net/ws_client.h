// WebSocket client (ws:// and wss://) for venue streams, on Beast and OpenSSL.
//
// The client runs no keep-alive and no idle time-out of its own: callers (the session runner) own both.
// Protocol pings and pongs from the server are surfaced as frames so callers can see them. Beast
// answers a protocol ping with a pong carrying the same payload by itself, inside its read loop, before
// the ping frame is handed out here; a caller need not send that pong (a second one is harmless).
//
// TLS verifies the server certificate against the system store and the host name, with SNI; there is
// deliberately no way to switch verification off.
//
// Every method may be called from any thread or executor; the connection's own work runs on a strand.
// read() is safe to cancel (for example when it loses a race against a timer): a frame that arrives
// later stays queued for the next read(). Only one read() and one write at a time are meaningful; writes
// from several tasks are queued in call order.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <optional>

#include "base/clock.h"
#include "base/error.h"

namespace tw::net {

struct WsFrame {
  enum class Kind { text, binary, ping, pong, close };

  Kind kind = Kind::text;
  std::string payload;      // message bytes, control-frame payload, or the close reason
  uint16_t close_code = 0;  // close frames only (1005 when the server sent no code)
  // When the reader took the message off the socket (steady clock), to tell the time a frame waits
  // for its reader from the time it waits in the socket.
  std::chrono::steady_clock::time_point received{};
};

// Not an aggregate on purpose: g++ 12 miscompiles an aggregate temporary with non-trivial members
// inside a co_await expression (`co_await connect(ex, url, {.x = ...})` frees memory twice). Set fields
// on a named value instead.
struct WsOptions {
  WsOptions() {}

  // Bounds TCP connect, TLS handshake and the upgrade together.
  std::chrono::milliseconds connect_timeout{15'000};
  // Extra headers on the upgrade request.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user_agent = "Tarnwick";
  // A message larger than this ends the connection with an error.
  size_t max_message_bytes = 16 * 1024 * 1024;
  // Frames received but not yet read(); when full the socket is no longer read, so a slow consumer
  // holds the server up instead of growing memory.
  size_t read_ahead_frames = 1024;
  // A write that has not completed after this long ends the connection (a peer that stopped reading
  // would otherwise hold the writer for ever); 0 waits without limit.
  std::chrono::milliseconds send_timeout{0};
};

// Error texts with a fixed meaning, for callers that act on them. Other failures carry texts that begin
// with "ws " and name the step ("ws connect failed: Connection refused", "ws upgrade refused: HTTP 404",
// "ws tls handshake failed: certificate verify failed", "ws read failed: ...").
inline constexpr std::string_view kWsConnectTimeout = "ws connect timeout";
// The TCP stream ended without a close frame.
inline constexpr std::string_view kWsClosed = "ws closed";
// abort() was called, or the client was destroyed.
inline constexpr std::string_view kWsAborted = "ws aborted";
// A write did not complete within WsOptions::send_timeout: "ws send timeout (no progress for {n}s)",
// then the text of every later read and write.
std::string ws_send_timeout_text(std::chrono::milliseconds limit);
// What read() returns after the server's close frame has been read:
//   "ws closed by server: {code} {reason}" (reason omitted when empty);
// and after close() succeeded: "ws closed by client".

class WsClient {
 public:
  // Connects and upgrades. `url` is ws://host[:port]/path?query or wss://...
  static boost::asio::awaitable<Result<WsClient>> connect(boost::asio::any_io_executor executor, std::string url,
                                                          WsOptions options);
  static boost::asio::awaitable<Result<WsClient>> connect(boost::asio::any_io_executor executor, std::string url);

  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;
  // Drops the connection at once (no closing handshake), as abort() does.
  ~WsClient();

  // The next frame: data messages and the server's control frames, in arrival order. A close frame is
  // returned as a frame; the read after it fails with "ws closed by server: ...". A read after the
  // connection ended fails with the text of how it ended. Cancelling it loses nothing.
  boost::asio::awaitable<Result<WsFrame>> read();

  // Like read(), but gives nothing once `clock` reaches the steady time `deadline_ms` without a
  // frame. Prefer it to racing read() against a timer: the wait and the deadline are decided in one
  // place, so no frame can be lost between them and no cancellation crosses executors.
  boost::asio::awaitable<Result<std::optional<WsFrame>>> read_until(tw::base::Clock& clock, int64_t deadline_ms);
  // Like read_until(), but takes every frame already received, in order, up to `max_frames` (at least
  // one): empty when the deadline came first.
  boost::asio::awaitable<Result<std::vector<WsFrame>>> read_many_until(tw::base::Clock& clock, int64_t deadline_ms,
                                                                       size_t max_frames);

  boost::asio::awaitable<Result<void>> send_text(std::string text);
  boost::asio::awaitable<Result<void>> send_binary(std::string bytes);
  // Control-frame payloads are at most 125 bytes.
  boost::asio::awaitable<Result<void>> ping(std::string payload = {});
  boost::asio::awaitable<Result<void>> pong(std::string payload = {});
  // Sends a close frame and waits (within the connect time-out) for the server's answering close.
  boost::asio::awaitable<Result<void>> close(uint16_t code = 1000, std::string reason = {});

  // Ends the connection at once: a pending or later read()/write fails with kWsAborted. Any thread.
  // A moved-from client must not be used.
  void abort();

  struct Session;  // the connection, defined in ws_client.cpp

 private:
  explicit WsClient(std::shared_ptr<Session> session);
  // The coroutines behind connect() and the writes; the public functions only forward to them.
  static boost::asio::awaitable<Result<WsClient>> connect_impl(boost::asio::any_io_executor executor, std::string url,
                                                               WsOptions options);
  boost::asio::awaitable<Result<void>> write(int kind, std::string payload, uint16_t code);
  std::shared_ptr<Session> session_;
};

}  // namespace tw::net
