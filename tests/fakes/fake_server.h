// A scripted HTTP + WebSocket server on 127.0.0.1 for tests. Each FakeServer listens on a free port of
// its own, runs on its own thread and io_context, and stops (closing every connection) when destroyed.
// Venue fakes are built on top of it: they register routes whose replies come from the recorded
// payloads under the fixtures folder (see fixture()).
//
//   tw::fakes::FakeServer server;
//   server.route("GET", "/api/v3/depth", {tw::fakes::HttpReply::status_only(429).header("Retry-After", "1"),
//                                          tw::fakes::HttpReply::json(tw::fakes::fixture("binance/x.json"))});
//   server.ws_route("/ws", {.script = {tw::fakes::WsAction::expect_text("SUBSCRIBE"),
//                                      tw::fakes::WsAction::send_text("{\"result\":null,\"id\":1}")}});
//   client.get(server.base_url() + "/api/v3/depth?symbol=BTCUSDT");
//
// Every method is thread-safe. Handlers and scripts run on the server's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the server does with one HTTP request.
struct HttpReply {
  enum class Mode {
    reply,   // send the response (after `delay`)
    silent,  // read the request and never answer; the connection stays open until the server stops
    drop,    // read the request and close the TCP connection without a response
  };

  Mode mode = Mode::reply;
  int status = 200;
  std::string reason;  // empty: the standard phrase of `status`
  Headers headers;     // sent as given; Content-Length is always set by the server
  std::string body;
  bool gzip = false;  // compress `body` with gzip and send Content-Encoding: gzip
  std::chrono::milliseconds delay{0};

  // Content-Type: application/json.
  static HttpReply json(std::string body, int status = 200);
  static HttpReply text(std::string body, int status = 200);
  static HttpReply status_only(int status, std::string body = {});
  static HttpReply silence();
  static HttpReply drop();

  // Builder helpers, so a reply reads as one expression.
  HttpReply& header(std::string name, std::string value);
  HttpReply& with_reason(std::string phrase);
  HttpReply& with_delay(std::chrono::milliseconds d);
  HttpReply& gzipped();
};

// One request as the server received it.
struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path with query, as sent: "/api/v3/depth?symbol=BTCUSDT&limit=5"
  std::string path;    // "/api/v3/depth"
  std::string query;   // "symbol=BTCUSDT&limit=5" (empty when none)
  Headers headers;     // names as sent
  std::string body;

  // The first header of that name, compared without case; empty when missing.
  std::string header(std::string_view name) const;
  // The value of query parameter `name` as sent (not percent-decoded); empty when missing.
  std::string query_param(std::string_view name) const;
  // That value as a decimal integer; `fallback` when it is missing or not one.
  int64_t query_int(std::string_view name, int64_t fallback) const;
};

// Computes a reply from the request; runs on the server thread and must not block for long.
using HttpHandler = std::function<HttpReply(const RecordedRequest&)>;

// Selects which requests a route serves beyond method and path.
struct RouteMatch {
  // Every "key=value" (or bare "key") listed must appear among the request's query parameters.
  // A route with more of them wins over one with fewer; among equals the one registered last wins.
  std::vector<std::string> query;
};

// One step of a WebSocket connection's script; steps run in order once the upgrade is accepted.
struct WsAction {
  enum class Kind { send_text, send_binary, send_ping, expect, sleep, close, drop, hold };

  Kind kind = Kind::hold;
  std::string payload;  // frame payload, the text awaited (expect), or the close reason
  bool gzip = false;    // send_binary: gzip the payload first
  uint16_t close_code = 1000;
  std::chrono::milliseconds duration{0};  // sleep

  static WsAction send_text(std::string text);
  static WsAction send_binary(std::string bytes, bool gzip = false);
  static WsAction send_ping(std::string payload = {});
  // Waits until the client has sent a text frame containing `substring` (one not consumed by an earlier
  // expect); frames received before this step count.
  static WsAction expect_text(std::string substring);
  static WsAction sleep(std::chrono::milliseconds d);
  // Sends a close frame with code and reason; the server then waits for the client's close.
  static WsAction close(uint16_t code = 1000, std::string reason = {});
  // Closes the TCP connection without a close frame.
  static WsAction drop();
  // Stops the script here; the connection stays open (reading and logging the client's frames,
  // taking broadcasts) until the client leaves or the server stops. A script that runs out does the same.
  static WsAction hold();
};

struct WsRoute {
  std::vector<WsAction> script;
  // Answer every client text frame equal to "ping" with the text "pong" (the OKX/Bitget keep-alive).
  bool answer_text_ping = false;
  // Accept the TCP connection and read the upgrade request, but never answer it (handshake time-outs).
  bool never_upgrade = false;
  // Upgrade, then never read the client's frames: its pings go unanswered (a peer gone quiet). The
  // script's own frames are still sent.
  bool never_read = false;
  // A venue's JSON keep-alive: given a client text frame, the answer to send back when it is the
  // venue's ping ("futures.ping" -> "futures.pong"), nothing otherwise.
  std::function<std::optional<std::string>(const std::string& text)> answer_keep_alive;
  // When above 0, the venue enforces its keep-alive: a connection whose client sent no ping that
  // answer_keep_alive recognises for this long is dropped, as the venue closes a silent client.
  std::chrono::milliseconds keep_alive_within{0};
  // Any other answer the venue gives to a client text frame (the acknowledgement of a subscription,
  // naming what was asked); nothing for frames it does not answer.
  std::function<std::optional<std::string>(const std::string& text)> answer;
  // A venue that drives the keep-alive itself: while above 0, every this long from the upgrade on the
  // server sends the frame `venue_ping` makes of its clock (ms since the epoch), a send_text or
  // send_binary action (HTX sends a gzipped {"ping":<ms>} every 5 s). The script's own frames are sent too.
  std::chrono::milliseconds venue_ping_every{0};
  std::function<WsAction(int64_t now_ms)> venue_ping;
};

// One frame the server received from a WebSocket client.
struct WsReceived {
  enum class Kind { text, binary, ping, pong, close };

  Kind kind = Kind::text;
  std::string payload;  // data, control payload, or close reason
  uint16_t close_code = 0;
  int connection = 0;  // 1 for the first connection the server accepted, 2 for the next, ...
  std::string path;    // target of the upgrade request, with query
};

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  std::string ws_url() const;    // "ws://127.0.0.1:PORT"

  // HTTP routes, keyed by method, path and match. Registering the same key again replaces the route.
  // With a list of replies, call n gets reply n; the last one repeats. Unrouted requests get 404.
  void route(std::string method, std::string path, HttpReply reply, RouteMatch match = {});
  void route(std::string method, std::string path, std::vector<HttpReply> replies, RouteMatch match = {});
  void route(std::string method, std::string path, HttpHandler handler, RouteMatch match = {});
  // While an outage of `path` is set, every request of it gets `reply` instead of its route; nullopt
  // ends the outage and the route answers again. The path "*" stands for every path.
  void outage(std::string path, std::optional<HttpReply> reply);

  // WebSocket routes by path (the query of the upgrade request is ignored for matching).
  void ws_route(std::string path, WsRoute route);

  // Every HTTP request received, in order (WebSocket upgrades are listed apart, in ws_upgrades()).
  std::vector<RecordedRequest> requests() const;
  size_t request_count(std::string_view path) const;
  // Waits up to `timeout` until at least `n` requests to `path` arrived.
  bool wait_for_requests(std::string_view path, size_t n, std::chrono::milliseconds timeout) const;

  // Every WebSocket upgrade request received (routed or not), in order: path, query and headers.
  std::vector<RecordedRequest> ws_upgrades() const;

  // Every frame received from WebSocket clients, in order.
  std::vector<WsReceived> ws_frames() const;
  // Waits up to `timeout` until a received frame satisfies `pred`.
  bool wait_for_frame(const std::function<bool(const WsReceived&)>& pred, std::chrono::milliseconds timeout) const;

  // Pushes a frame to every open WebSocket connection (queued behind the script's own frames); returns
  // the number of connections it was queued to.
  size_t broadcast_text(std::string text);
  // The same, only to the connections whose upgrade target (path and query) contains `target_part`.
  size_t broadcast_text_to(std::string_view target_part, std::string text);
  size_t broadcast_binary(std::string bytes, bool gzip = false);
  // The same, only to the connections upgraded on `path` (compared without the query) that asked for
  // `channel`: its text is in the upgrade target's query or in a text frame the client sent. A venue
  // streams a channel only to the sockets subscribed to it.
  // `made_ms` (ms since the epoch, 0 for none) is the time the frame's trades were stamped with: the
  // server then counts the frame in send_lag().
  size_t broadcast_text_to_subscribers(std::string_view path, std::string_view channel, std::string text,
                                       int64_t made_ms = 0);
  size_t broadcast_binary_to_subscribers(std::string_view path, std::string_view channel, std::string bytes,
                                         bool gzip = false, int64_t made_ms = 0);
  // Drops every open WebSocket connection without a close frame (a venue vanishing mid-stream).
  void drop_ws_connections();
  // While down, the venue's stream is gone: every open WebSocket connection is dropped and every upgrade
  // request is answered with HTTP 503. The HTTP routes keep answering.
  void ws_outage(bool down);

  // Connections upgraded (or being upgraded) and not yet closed.
  int ws_connections_open() const;
  int ws_connections_total() const;  // upgrades accepted since start
  bool wait_for_ws_connections(int total, std::chrono::milliseconds timeout) const;

  void clear_logs();

  // Of the stamped frames written since the last call (per frame and socket): the time from the
  // trades' stamp to the frame being handed to the socket, and how long that write took. A server that
  // falls behind its broadcasts shows it here, apart from a client that reads slowly (the write time).
  struct SendLag {
    uint64_t frames = 0;
    int64_t p50_us = 0, p99_us = 0, max_us = 0;  // stamp -> write begun
    int64_t write_p99_us = 0, write_max_us = 0;  // write begun -> written
  };
  SendLag take_send_lag();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The root of the recorded venue payloads: $TW_FIXTURES_DIR when set, else the folder fixed at build time.
std::string fixtures_dir();
// The contents of a fixture file by path relative to fixtures_dir() ("binance/ws_spot_trade.json").
// A missing fixture is a bug in the test: throws std::runtime_error naming the path.
std::string fixture(std::string_view relative_path);

}  // namespace tw::fakes
