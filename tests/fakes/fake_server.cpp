/*
 * Loopback HTTP and WebSocket server for tests, running its Asio io_context on its own thread.
 * HTTP requests are logged, then answered by the matching route. Outages come first, then the
 * route with the most matched query conditions, then the most recent route. WebSocket upgrades
 * spawn a reader, a writer and optional keep-alive coroutines around a per-connection WsConn. The
 * WsConn is touched only on the server thread, so pushes from test threads are posted onto the
 * io_context. Logs, routes and the open-connection list live under one mutex, and a condition
 * variable lets the test thread wait for requests, frames or connections.
 */
#include "fakes/fake_server.h"

#include <algorithm>
#include <charconv>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/gzip.h"

namespace tw::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Completion token that makes each awaited operation return its error code in a tuple instead of
// throwing, so every coroutine checks ec itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// ASCII case-insensitive comparison, used for HTTP header names; different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Empty pieces are skipped, so "a=1&&b&" gives ["a=1", "b"]. Nothing is percent-decoded.
std::vector<std::string_view> split_query(std::string_view query) {
  std::vector<std::string_view> parts;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (!part.empty()) parts.push_back(part);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parts;
}

// "key=value" must appear as is; a bare "key" matches the key with any value.
bool query_has(std::string_view query, std::string_view wanted) {
  // A wanted value of "ids" matches "ids=bitcoin" and a bare "ids". A wanted value of "page=2"
  // matches only that exact piece, not "page=20".
  for (std::string_view part : split_query(query)) {
    if (part == wanted) return true;
    if (wanted.find('=') == std::string_view::npos && part.substr(0, part.find('=')) == wanted) return true;
  }
  return false;
}

// Waits until `signal` is cancelled. Signal timers stay armed at "never", so cancel() wakes every waiter
// and no waiter's re-arming cancels another's wait.
asio::awaitable<void> wait_signal(asio::steady_timer& signal) { co_await signal.async_wait(kTuple); }

// The expiry is at the far end of time, so a wait on this timer ends only through cancel() or when
// the io_context is torn down.
asio::steady_timer make_signal(const asio::any_io_executor& ex) {
  return asio::steady_timer(ex, asio::steady_timer::time_point::max());
}

// The wait result is ignored; an aborted timer just ends the sleep early.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kTuple);
}

}  // namespace

// ---- replies and actions ------------------------------------------------------------------------------

HttpReply HttpReply::json(std::string body, int status) {
  // The json and text factories each add one Content-Type header, while status_only adds none.
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

HttpReply HttpReply::text(std::string body, int status) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain");
  return r;
}

HttpReply HttpReply::status_only(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// http_session holds a connection with this reply open without ever answering, until the server
// stops.
HttpReply HttpReply::silence() {
  HttpReply r;
  r.mode = Mode::silent;
  return r;
}

// http_session shuts down and closes the socket with no response bytes at all.
HttpReply HttpReply::drop() {
  HttpReply r;
  r.mode = Mode::drop;
  return r;
}

// The header is appended rather than replaced, and http_session inserts every pair, so adding a
// name twice sends it twice.
HttpReply& HttpReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpReply& HttpReply::with_reason(std::string phrase) {
  reason = std::move(phrase);
  return *this;
}

HttpReply& HttpReply::with_delay(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

// The body is compressed only when sent, and a Content-Encoding: gzip header is set then.
HttpReply& HttpReply::gzipped() {
  gzip = true;
  return *this;
}

// Gives the first header whose name matches case-insensitively. A missing header and an empty one
// both give an empty string.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// The first piece with this key wins. The value is returned raw, still percent-encoded, and a key
// without '=' gives an empty string.
std::string RecordedRequest::query_param(std::string_view name) const {
  for (std::string_view part : split_query(query)) {
    const size_t eq = part.find('=');
    if (part.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1));
  }
  return {};
}

// "per_page=50" gives 50, and "-3" gives -3. "12abc" gives the fallback because parsing stops
// before the end, and a missing or empty value gives the fallback too.
int64_t RecordedRequest::query_int(std::string_view name, int64_t fallback) const {
  const std::string v = query_param(name);
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return v.empty() || ec != std::errc() || end != v.data() + v.size() ? fallback : out;
}

WsAction WsAction::send_text(std::string text) {
  WsAction a;
  a.kind = Kind::send_text;
  a.payload = std::move(text);
  return a;
}

// The gzip flag is stored here; data_frame compresses the bytes when the script step is pushed.
WsAction WsAction::send_binary(std::string bytes, bool gzip) {
  WsAction a;
  a.kind = Kind::send_binary;
  a.payload = std::move(bytes);
  a.gzip = gzip;
  return a;
}

WsAction WsAction::send_ping(std::string payload) {
  WsAction a;
  a.kind = Kind::send_ping;
  a.payload = std::move(payload);
  return a;
}

WsAction WsAction::expect_text(std::string substring) {
  WsAction a;
  a.kind = Kind::expect;
  a.payload = std::move(substring);
  return a;
}

WsAction WsAction::sleep(std::chrono::milliseconds d) {
  WsAction a;
  a.kind = Kind::sleep;
  a.duration = d;
  return a;
}

WsAction WsAction::close(uint16_t code, std::string reason) {
  WsAction a;
  a.kind = Kind::close;
  a.close_code = code;
  a.payload = std::move(reason);
  return a;
}

WsAction WsAction::drop() {
  WsAction a;
  a.kind = Kind::drop;
  return a;
}

// ws_session stops walking the script at a hold step, so the connection stays open with nothing
// more scripted.
WsAction WsAction::hold() { return WsAction{}; }

// ---- the server ---------------------------------------------------------------------------------------

namespace {

// A route answers either through handler or from replies, used in order with the last one
// repeating. calls counts hits across both forms, and order breaks ties between equally specific
// routes.
struct Route {
  std::string method;
  std::string path;
  RouteMatch match;
  std::vector<HttpReply> replies;
  HttpHandler handler;
  size_t calls = 0;
  uint64_t order = 0;
};

// A frame queued for one WebSocket connection; the writer coroutine sends them one at a time, since a
// Beast stream allows only one write in flight.
struct Outgoing {
  enum class Kind { text, binary, ping, close, drop };
  Kind kind;
  std::string payload;
  uint16_t code = 0;
  // Wall-clock milliseconds of the data the frame carries. A value of 0 means unstamped, and the
  // writer then records no lag for it.
  int64_t made_ms = 0;  // the stamp of the frame's trades, for the send-lag figures
};

int64_t wall_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One accepted WebSocket connection. Touched only on the server thread.
struct WsConn {
  // id stays 0 until the handshake completes. All three signal timers start armed at never, so
  // only cancel() wakes their waiters.
  WsConn(tcp::socket socket, int id_, std::string path_)
      : ws(std::move(socket)),
        id(id_),
        path(std::move(path_)),
        outbox_signal(make_signal(ws.get_executor())),
        text_signal(make_signal(ws.get_executor())),
        closed_signal(make_signal(ws.get_executor())) {}

  websocket::stream<beast::tcp_stream> ws;
  int id;
  std::string path;
  bool answer_text_ping = false;
  // Returning a value both queues that text as the answer and refreshes last_keep_alive. Returning
  // nullopt means the text was no keep-alive.
  std::function<std::optional<std::string>(const std::string&)> answer_keep_alive;
  std::function<std::optional<std::string>(const std::string&)> answer;
  std::chrono::steady_clock::time_point last_keep_alive = std::chrono::steady_clock::now();
  // closed is set once by mark_closed. close_logged keeps the client's close frame from being
  // logged twice, once by the control callback and once after async_close.
  bool closed = false;
  bool close_logged = false;
  std::deque<Outgoing> outbox;
  std::deque<std::string> texts;  // received texts not yet taken by an expect step
  std::vector<std::string> heard;  // every text received, under the server's mutex (broadcasts read it)
  asio::steady_timer outbox_signal;
  asio::steady_timer text_signal;
  asio::steady_timer closed_signal;

  // Frames pushed after close are dropped. Cancelling the signal wakes the writer if it is waiting
  // on an empty outbox.
  void push(Outgoing out) {
    if (closed) return;
    outbox.push_back(std::move(out));
    outbox_signal.cancel();
  }

  // Errors are ignored; closing the socket makes the pending read and write fail, which ends the
  // reader and then marks the connection closed.
  void drop_now() {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }
};

// The frame a send_text or send_binary action puts on the wire.
Outgoing data_frame(const WsAction& step) {
  // Any kind other than send_binary goes out as text. Gzip is applied here, once per step.
  if (step.kind == WsAction::Kind::send_binary)
    return {Outgoing::Kind::binary, step.gzip ? base::gzip_compress(step.payload) : step.payload};
  return {Outgoing::Kind::text, step.payload};
}

}  // namespace

struct FakeServer::Impl {
  // Declared first so that it is destroyed last: pending coroutines (and the sockets they hold) are
  // destroyed inside its destructor, while everything they might touch still exists.
  asio::io_context io;
  // Port 0 in the constructor lets the system pick a free port, read back into port after listen.
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<Route> routes;
  uint64_t next_order = 0;
  // A "*" key applies to every path. An entry for the exact path is checked before it.
  std::map<std::string, HttpReply, std::less<>> outages;  // path -> the reply every request gets meanwhile
  std::vector<std::pair<std::string, WsRoute>> ws_routes;
  std::vector<RecordedRequest> requests;
  std::vector<RecordedRequest> upgrades;
  std::vector<WsReceived> frames;
  int ws_total = 0;
  // While true, every WebSocket upgrade is answered 503 before its route is looked up.
  bool ws_down = false;
  // Holds connections from just before the handshake until mark_closed, so it can include
  // connections still handshaking.
  std::vector<std::shared_ptr<WsConn>> ws_open;
  // Send lag of the stamped frames since the last take, in microseconds (under lag_mu).
  std::mutex lag_mu;
  std::vector<int64_t> lag_us;
  std::vector<int64_t> write_us;

  Impl() {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // The accept loop is spawned before the thread starts, so io.run() has work and does not
    // return at once.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    // Stopping and joining first means no coroutine runs while ws_open is cleared. The suspended
    // coroutines are destroyed later, inside io's destructor.
    io.stop();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mu);
    ws_open.clear();
  }

  void add_route(Route r) {
    std::lock_guard lock(mu);
    r.order = next_order++;
    // Sorting makes the same set of conditions given in a different order count as the same route.
    // The replaced route takes the new order, and its calls restart at 0.
    std::sort(r.match.query.begin(), r.match.query.end());
    for (Route& old : routes) {
      if (old.method == r.method && old.path == r.path && old.match.query == r.match.query) {
        old = std::move(r);
        return;
      }
    }
    routes.push_back(std::move(r));
  }

  HttpReply pick_reply(const RecordedRequest& req) {
    HttpHandler handler;
    {
      std::lock_guard lock(mu);
      // Outages beat every route, and an outage for the exact path beats the "*" one.
      if (auto out = outages.find(req.path); out != outages.end()) return out->second;
      if (auto all = outages.find("*"); all != outages.end()) return all->second;
      Route* best = nullptr;
      for (Route& r : routes) {
        if (r.method != req.method || r.path != req.path) continue;
        const bool all = std::all_of(r.match.query.begin(), r.match.query.end(),
                                     [&](const std::string& q) { return query_has(req.query, q); });
        if (!all) continue;
        // The route with more query conditions wins. For example, a route on "page=2" beats one
        // with no conditions for "?page=2&per_page=50", and among equal counts the latest added
        // wins.
        if (!best || r.match.query.size() > best->match.query.size() ||
            (r.match.query.size() == best->match.query.size() && r.order > best->order))
          best = &r;
      }
      if (!best) return HttpReply::text("no route for " + req.method + " " + req.target, 404);
      if (!best->handler) {
        // The index clamps at the last reply, so replies [429, 200] answer 429 once and then 200
        // forever. replies is never empty here, because route() rejects an empty list.
        const size_t i = std::min(best->calls++, best->replies.size() - 1);
        return best->replies[i];
      }
      ++best->calls;
      handler = best->handler;
    }
    // The handler runs after the lock is released, so it can call back into the server, for
    // example request_count, without deadlocking on the non-recursive mutex.
    try {
      return handler(req);
    } catch (const std::exception& e) {
      return HttpReply::text(std::string("fake handler threw: ") + e.what(), 500);
    }
  }

  std::optional<WsRoute> find_ws_route(std::string_view path) {
    std::lock_guard lock(mu);
    // Scanned newest first, so a later ws_route for the same path shadows an earlier one. The
    // match is on the path only, without the query.
    for (auto it = ws_routes.rbegin(); it != ws_routes.rend(); ++it)
      if (it->first == path) return it->second;
    return std::nullopt;
  }

  void log_request(RecordedRequest rec) {
    std::lock_guard lock(mu);
    requests.push_back(std::move(rec));
    changed.notify_all();
  }

  void log_frame(const WsConn& c, WsReceived::Kind kind, std::string payload, uint16_t code = 0) {
    std::lock_guard lock(mu);
    frames.push_back(WsReceived{kind, std::move(payload), code, c.id, c.path});
    changed.notify_all();
  }

  // A client's text frame is heard (broadcasts to its channels reach it) in the same step as it is
  // logged, so whoever waited for the frame can push to what it subscribed.
  void log_text_heard(WsConn& c, const std::string& text) {
    std::lock_guard lock(mu);
    c.heard.push_back(text);
    frames.push_back(WsReceived{WsReceived::Kind::text, text, 0, c.id, c.path});
    changed.notify_all();
  }

  void log_close(WsConn& c) {
    if (c.close_logged) return;
    c.close_logged = true;
    log_frame(c, WsReceived::Kind::close, std::string(c.ws.reason().reason.c_str()), c.ws.reason().code);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      // Only an aborted accept or a closed acceptor ends the loop. Other accept errors are
      // skipped, and each accepted socket gets its own session coroutine.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      asio::co_spawn(io, http_session(std::move(socket)), asio::detached);
    }
  }

  // Keeps the calling coroutine, and the stream in its frame, alive with the connection unanswered
  // until the io_context stops.
  static asio::awaitable<void> wait_forever(asio::any_io_executor ex) {
    asio::steady_timer forever = make_signal(ex);
    co_await wait_signal(forever);
  }

  asio::awaitable<void> http_session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // The buffer lives across loop turns so that bytes of a following pipelined request read early
    // are not lost.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (ec) co_return;
      http::request<http::string_body> req = parser.release();

      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      const size_t q = rec.target.find('?');
      rec.path = rec.target.substr(0, q);
      if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
      for (const auto& field : req)
        rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = req.body();

      // Upgrades go to their own log, not to requests, so request_count and wait_for_requests
      // never count them, and outages do not apply to them.
      if (websocket::is_upgrade(req)) {
        {
          std::lock_guard lock(mu);
          upgrades.push_back(rec);
          changed.notify_all();
        }
        const std::string& path = rec.path;
        std::optional<WsRoute> route = find_ws_route(path);
        bool down;
        {
          std::lock_guard lock(mu);
          down = ws_down;
        }
        if (down) {
          http::response<http::string_body> res{http::status::service_unavailable, req.version()};
          res.body() = "stream down";
          res.prepare_payload();
          co_await http::async_write(stream, res, kTuple);
          co_return;
        }
        if (!route) {
          http::response<http::string_body> res{http::status::not_found, req.version()};
          res.body() = "no websocket route for " + path;
          res.prepare_payload();
          co_await http::async_write(stream, res, kTuple);
          co_return;
        }
        // The client's handshake is read but never answered, so it waits until its own timeout.
        if (route->never_upgrade) {
          co_await wait_forever(stream.get_executor());
          co_return;
        }
        // The socket is released from the HTTP stream and handed to the WebSocket session. This
        // session ends when that one does.
        co_await ws_session(stream.release_socket(), std::move(req), std::move(*route));
        co_return;
      }

      // The request is logged before the reply is picked, so a handler calling request_count
      // already sees the request it is answering.
      log_request(rec);

      HttpReply reply = pick_reply(rec);
      // The delay also applies to silent and drop replies before they take effect.
      if (reply.delay.count() > 0) {
        co_await sleep_for(reply.delay);
      }
      if (reply.mode == HttpReply::Mode::silent) {
        co_await wait_forever(stream.get_executor());
        co_return;
      }
      if (reply.mode == HttpReply::Mode::drop) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
        co_return;
      }

      http::response<http::string_body> res;
      res.version(req.version());
      res.result(static_cast<unsigned>(reply.status));
      if (!reply.reason.empty()) res.reason(reply.reason);
      for (const auto& [k, v] : reply.headers) res.insert(k, v);
      if (reply.gzip) {
        res.set(http::field::content_encoding, "gzip");
        // prepare_payload below sets Content-Length from the compressed bytes.
        res.body() = base::gzip_compress(reply.body);
      } else {
        res.body() = std::move(reply.body);
      }
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
      // After a write error or a non-keep-alive exchange, only the send side is shut down. The
      // socket closes when the stream goes out of scope.
      if (wec || !res.keep_alive()) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }

  asio::awaitable<void> ws_session(tcp::socket socket, http::request<http::string_body> req, WsRoute route) {
    // The full target, query included, is kept as path so that broadcasts can match on the query.
    auto conn = std::make_shared<WsConn>(std::move(socket), 0, std::string(req.target()));
    conn->answer_text_ping = route.answer_text_ping;
    conn->answer_keep_alive = route.answer_keep_alive;
    conn->answer = route.answer;
    // No idle timeout and no automatic pings means the only pings the client sees are scripted
    // ones or venue ones.
    websocket::stream_base::timeout opts{};
    opts.handshake_timeout = std::chrono::seconds(5);
    opts.idle_timeout = websocket::stream_base::none();
    opts.keep_alive_pings = false;
    conn->ws.set_option(opts);
    conn->ws.read_message_max(64 * 1024 * 1024);
    WsConn* raw = conn.get();
    // Pings, pongs and the client's close are logged from the control callback, because the
    // reader's async_read never returns them as messages.
    conn->ws.control_callback([this, raw](websocket::frame_type kind, beast::string_view payload) {
      switch (kind) {
        case websocket::frame_type::ping:
          log_frame(*raw, WsReceived::Kind::ping, std::string(payload));
          break;
        case websocket::frame_type::pong:
          log_frame(*raw, WsReceived::Kind::pong, std::string(payload));
          break;
        case websocket::frame_type::close:
          log_close(*raw);
          break;
      }
    });

    // Listed before the upgrade answer goes out, so that a broadcast made as soon as the client sees
    // the handshake complete reaches this connection (queued until the writer starts).
    {
      std::lock_guard lock(mu);
      ws_open.push_back(conn);
    }
    auto [ec] = co_await conn->ws.async_accept(req, kTuple);
    if (ec) {
      // A failed handshake still goes through mark_closed, which removes the connection from
      // ws_open.
      mark_closed(*conn);
      co_return;
    }
    {
      std::lock_guard lock(mu);
      // ids start at 1 and count completed handshakes only.
      conn->id = ++ws_total;
      changed.notify_all();
    }
    auto ex = conn->ws.get_executor();
    // With never_read, incoming frames are not read, so expect steps find nothing, and no
    // keep-alive or automatic answers are sent.
    if (!route.never_read) asio::co_spawn(ex, ws_reader(conn), asio::detached);
    asio::co_spawn(ex, ws_writer(conn), asio::detached);
    // Resetting last_keep_alive here starts the keep-alive window at the completed handshake, not
    // at the moment WsConn was built.
    conn->last_keep_alive = std::chrono::steady_clock::now();
    if (route.keep_alive_within.count() > 0) {
      asio::co_spawn(ex, keep_alive_enforcer(conn, route.keep_alive_within), asio::detached);
    }
    if (route.venue_ping_every.count() > 0 && route.venue_ping) {
      asio::co_spawn(ex, venue_pinger(conn, route.venue_ping_every, route.venue_ping), asio::detached);
    }

    // Script steps run in this coroutine, one after another. Sends only queue frames, so they keep
    // script order, and a sleep delays every later step.
    for (const WsAction& step : route.script) {
      if (conn->closed) break;
      if (step.kind == WsAction::Kind::hold) break;
      switch (step.kind) {
        case WsAction::Kind::send_text:
        case WsAction::Kind::send_binary:
          conn->push(data_frame(step));
          break;
        case WsAction::Kind::send_ping:
          conn->push({Outgoing::Kind::ping, step.payload});
          break;
        case WsAction::Kind::close:
          conn->push({Outgoing::Kind::close, step.payload, step.close_code});
          break;
        case WsAction::Kind::drop:
          conn->push({Outgoing::Kind::drop, {}});
          break;
        case WsAction::Kind::sleep: {
          co_await sleep_for(step.duration);
          break;
        }
        case WsAction::Kind::expect: {
          for (;;) {
            // The expect step takes the first received text containing the substring from anywhere
            // in the queue, not only the front. Earlier unmatched texts remain for later steps.
            auto it = std::find_if(conn->texts.begin(), conn->texts.end(),
                                   [&](const std::string& t) { return t.find(step.payload) != std::string::npos; });
            if (it != conn->texts.end()) {
              conn->texts.erase(it);
              break;
            }
            // A close ends the wait without a match, and the script then stops at the next step.
            if (conn->closed) break;
            co_await wait_signal(conn->text_signal);
          }
          break;
        }
        case WsAction::Kind::hold:
          break;
      }
    }
    while (!conn->closed) co_await wait_signal(conn->closed_signal);
  }

  asio::awaitable<void> ws_reader(std::shared_ptr<WsConn> conn) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await conn->ws.async_read(buffer, kTuple);
      // Any read error, including the client's close, ends the loop and marks the connection
      // closed.
      if (ec) break;
      std::string data = beast::buffers_to_string(buffer.data());
      // The buffer is emptied after each message, so data holds exactly one message.
      buffer.consume(buffer.size());
      if (conn->ws.got_text()) {
        // The text is logged before any automatic answer is pushed. A test waiting for this frame
        // therefore already finds it in the log.
        log_text_heard(*conn, data);
        if (conn->answer_text_ping && data == "ping") conn->push({Outgoing::Kind::text, "pong"});
        if (conn->answer_keep_alive) {
          if (std::optional<std::string> pong = conn->answer_keep_alive(data)) {
            conn->last_keep_alive = std::chrono::steady_clock::now();
            conn->push({Outgoing::Kind::text, std::move(*pong)});
          }
        }
        if (conn->answer) {
          if (std::optional<std::string> reply = conn->answer(data)) conn->push({Outgoing::Kind::text, std::move(*reply)});
        }
        // The text is queued for expect steps after the answers, and the signal wakes a step
        // waiting for it.
        conn->texts.push_back(std::move(data));
        conn->text_signal.cancel();
      } else {
        log_frame(*conn, WsReceived::Kind::binary, std::move(data));
      }
    }
    mark_closed(*conn);
  }

  // The venue's own keep-alive frame every `every` until the connection closes.
  asio::awaitable<void> venue_pinger(std::shared_ptr<WsConn> conn, std::chrono::milliseconds every,
                                     std::function<WsAction(int64_t)> make) {
    for (;;) {
      co_await sleep_for(every);
      // The first frame goes out one interval after the handshake. make receives the wall-clock
      // time in ms.
      if (conn->closed) co_return;
      const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
      conn->push(data_frame(make(now_ms)));
    }
  }

  // Drops the connection once its client has been silent (no recognised ping) for longer than `within`.
  asio::awaitable<void> keep_alive_enforcer(std::shared_ptr<WsConn> conn, std::chrono::milliseconds within) {
    while (!conn->closed) {
      // The check repeats after every wait because a ping may have moved last_keep_alive. With a
      // window of 3000 ms and a ping at 2000 ms, the wait ending at 3001 ms finds the due time
      // moved to 5000 ms and waits again.
      const auto due = conn->last_keep_alive + within;
      if (std::chrono::steady_clock::now() >= due) {
        // The drop goes through the outbox, so frames queued before it are still written first.
        conn->push({Outgoing::Kind::drop, {}});
        co_return;
      }
      co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()) +
                         std::chrono::milliseconds(1));
    }
  }

  asio::awaitable<void> ws_writer(std::shared_ptr<WsConn> conn) {
    while (!conn->closed) {
      // Frames are written one at a time from this one coroutine, since the stream allows only one
      // write in flight.
      if (conn->outbox.empty()) {
        co_await wait_signal(conn->outbox_signal);
        continue;
      }
      Outgoing out = std::move(conn->outbox.front());
      conn->outbox.pop_front();
      beast::error_code ec;
      switch (out.kind) {
        case Outgoing::Kind::text:
        case Outgoing::Kind::binary: {
          conn->ws.text(out.kind == Outgoing::Kind::text);
          // The lag is measured from the stamp to the start of the write, and write_us holds the
          // time the write itself took. Both lists grow together, so they always hold the same
          // count.
          const int64_t begun = out.made_ms > 0 ? wall_now_us() : 0;
          auto [wec, n] = co_await conn->ws.async_write(asio::buffer(out.payload), kTuple);
          ec = wec;
          if (out.made_ms > 0) {
            const int64_t written = wall_now_us();
            std::lock_guard lock(lag_mu);
            lag_us.push_back(begun - out.made_ms * 1000);
            write_us.push_back(written - begun);
          }
          break;
        }
        case Outgoing::Kind::ping: {
          auto [pec] = co_await conn->ws.async_ping(websocket::ping_data(out.payload.c_str()), kTuple);
          ec = pec;
          break;
        }
        case Outgoing::Kind::close: {
          websocket::close_reason reason;
          reason.code = out.code;
          reason.reason = out.payload;
          auto [cec] = co_await conn->ws.async_close(reason, kTuple);
          ec = cec;
          // Beast reads the client's answering close inside async_close without the control callback.
          if (!ec) log_close(*conn);
          // The closing handshake is over (or failed): nothing more may be written.
          conn->outbox.clear();
          // The socket is dropped after the handshake whether it succeeded or failed, which ends
          // the reader and so marks the connection closed.
          conn->drop_now();
          break;
        }
        case Outgoing::Kind::drop:
          conn->drop_now();
          break;
      }
      if (ec) conn->drop_now();
    }
  }

  // mark_closed can be called again, but only the first call acts. Cancelling all three signals
  // wakes the writer, any waiting expect step and the script's final wait, so each notices that
  // closed is set.
  void mark_closed(WsConn& conn) {
    if (conn.closed) return;
    conn.closed = true;
    conn.drop_now();
    conn.outbox_signal.cancel();
    conn.text_signal.cancel();
    conn.closed_signal.cancel();
    std::lock_guard lock(mu);
    std::erase_if(ws_open, [&](const std::shared_ptr<WsConn>& c) { return c.get() == &conn; });
    changed.notify_all();
  }

  size_t broadcast(Outgoing out, std::string_view target_part = {}) {
    // The match is a substring of the target; an empty target_part matches every open connection.
    return broadcast_if(std::move(out), [&](const WsConn& c) { return c.path.find(target_part) != std::string::npos; });
  }

  // To the connections on `path` that asked for `channel` in their upgrade query or in a text frame.
  size_t broadcast_subscribed(Outgoing out, std::string_view path, std::string_view channel) {
    return broadcast_if(std::move(out), [&](const WsConn& c) {
      const std::string_view target = c.path;
      const size_t q = target.find('?');
      // The path before '?' must equal path. Then the channel may appear in the upgrade query, or
      // in any text the client sent. For example, channel "trades" matches
      // "/ws?streams=btc@trades", or a connection that sent {"op":"subscribe","args":["trades"]}.
      if (target.substr(0, q) != path) return false;
      if (q != std::string_view::npos && target.substr(q).find(channel) != std::string_view::npos) return true;
      return std::any_of(c.heard.begin(), c.heard.end(),
                         [&](const std::string& t) { return t.find(channel) != std::string::npos; });
    });
  }

  // `pick` runs under the mutex.
  template <class Pick>
  size_t broadcast_if(Outgoing out, Pick pick) {
    // Targets are chosen under the mutex, but each push is posted to the server thread, because
    // WsConn is touched only there. The returned count is the number of connections picked: one
    // that closes before its post runs discards the frame in push.
    std::vector<std::shared_ptr<WsConn>> targets;
    {
      std::lock_guard lock(mu);
      for (const auto& conn : ws_open)
        if (pick(*conn)) targets.push_back(conn);
    }
    for (auto& conn : targets) asio::post(io, [conn, out] { conn->push(out); });
    return targets.size();
  }

  template <class Pred>
  bool wait_until(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock lock(mu);
    // The predicate is evaluated with mu held, both initially and after each notification.
    return changed.wait_for(lock, timeout, pred);
  }
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {}
FakeServer::~FakeServer() = default;

uint16_t FakeServer::port() const { return impl_->port; }
std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string FakeServer::ws_url() const { return "ws://127.0.0.1:" + std::to_string(impl_->port); }

void FakeServer::route(std::string method, std::string path, HttpReply reply, RouteMatch match) {
  route(std::move(method), std::move(path), std::vector<HttpReply>{std::move(reply)}, std::move(match));
}

void FakeServer::route(std::string method, std::string path, std::vector<HttpReply> replies, RouteMatch match) {
  // An empty list is rejected here because pick_reply indexes the last reply.
  if (replies.empty()) throw std::invalid_argument("FakeServer::route needs at least one reply");
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.match = std::move(match);
  r.replies = std::move(replies);
  impl_->add_route(std::move(r));
}

// A reply sets or replaces the outage for the path ("*" for all paths), and nullopt lifts it.
// WebSocket upgrades are not affected.
void FakeServer::outage(std::string path, std::optional<HttpReply> reply) {
  std::lock_guard lock(impl_->mu);
  if (reply) {
    impl_->outages.insert_or_assign(std::move(path), std::move(*reply));
  } else {
    impl_->outages.erase(path);
  }
}

// A handler route replaces a reply-list route with the same method, path and query conditions, and
// the other way round.
void FakeServer::route(std::string method, std::string path, HttpHandler handler, RouteMatch match) {
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.match = std::move(match);
  r.handler = std::move(handler);
  impl_->add_route(std::move(r));
}

void FakeServer::ws_route(std::string path, WsRoute route) {
  std::lock_guard lock(impl_->mu);
  impl_->ws_routes.emplace_back(std::move(path), std::move(route));
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Counts by path alone, ignoring the query, since the last clear_logs.
size_t FakeServer::request_count(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                           [&](const RecordedRequest& r) { return r.path == path; }));
}

// The count includes every request since the last clear_logs, not only those after the call, and
// gives false if n are not reached within timeout.
bool FakeServer::wait_for_requests(std::string_view path, size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait_until(timeout, [&] {
    return static_cast<size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                             [&](const RecordedRequest& r) { return r.path == path; })) >= n;
  });
}

std::vector<RecordedRequest> FakeServer::ws_upgrades() const {
  std::lock_guard lock(impl_->mu);
  return impl_->upgrades;
}

std::vector<WsReceived> FakeServer::ws_frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}

bool FakeServer::wait_for_frame(const std::function<bool(const WsReceived&)>& pred,
                                std::chrono::milliseconds timeout) const {
  // pred runs under the server's mutex, so it must not call back into the server.
  return impl_->wait_until(timeout, [&] { return std::any_of(impl_->frames.begin(), impl_->frames.end(), pred); });
}

size_t FakeServer::broadcast_text(std::string text) {
  return impl_->broadcast({Outgoing::Kind::text, std::move(text)});
}

size_t FakeServer::broadcast_binary(std::string bytes, bool gzip) {
  // The bytes are compressed once, before the fan-out, and every connection gets the same
  // compressed frame.
  return impl_->broadcast({Outgoing::Kind::binary, gzip ? base::gzip_compress(bytes) : std::move(bytes)});
}

size_t FakeServer::broadcast_text_to(std::string_view target_part, std::string text) {
  return impl_->broadcast({Outgoing::Kind::text, std::move(text)}, target_part);
}

size_t FakeServer::broadcast_text_to_subscribers(std::string_view path, std::string_view channel, std::string text,
                                                 int64_t made_ms) {
  return impl_->broadcast_subscribed({Outgoing::Kind::text, std::move(text), 0, made_ms}, path, channel);
}

size_t FakeServer::broadcast_binary_to_subscribers(std::string_view path, std::string_view channel,
                                                   std::string bytes, bool gzip, int64_t made_ms) {
  return impl_->broadcast_subscribed(
      {Outgoing::Kind::binary, gzip ? base::gzip_compress(bytes) : std::move(bytes), 0, made_ms}, path, channel);
}

FakeServer::SendLag FakeServer::take_send_lag() {
  std::vector<int64_t> lag, write;
  {
    std::lock_guard lock(impl_->lag_mu);
    // Swapping empties both lists, so each take covers only the frames written since the previous
    // one.
    lag.swap(impl_->lag_us);
    write.swap(impl_->write_us);
  }
  SendLag out;
  out.frames = lag.size();
  if (lag.empty()) return out;
  auto at = [](std::vector<int64_t>& v, double q) {
    // The index is q·n, clamped to the last element. With 10 samples, p50 picks index 5 (the sixth
    // smallest) and p99 picks index 9 (the largest).
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
  };
  out.max_us = *std::max_element(lag.begin(), lag.end());
  out.write_max_us = *std::max_element(write.begin(), write.end());
  out.p50_us = at(lag, 0.5);
  out.p99_us = at(lag, 0.99);
  out.write_p99_us = at(write, 0.99);
  return out;
}

void FakeServer::drop_ws_connections() { impl_->broadcast({Outgoing::Kind::drop, {}}); }

// The flag is set before existing connections are dropped, so their clients' reconnect attempts
// are already refused with 503.
void FakeServer::ws_outage(bool down) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->ws_down = down;
  }
  if (down) drop_ws_connections();
}

int FakeServer::ws_connections_open() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->ws_open.size());
}

int FakeServer::ws_connections_total() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ws_total;
}

bool FakeServer::wait_for_ws_connections(int total, std::chrono::milliseconds timeout) const {
  return impl_->wait_until(timeout, [&] { return impl_->ws_total >= total; });
}

// Only the logs are cleared. Routes, outages, connection counts and each connection's heard texts
// stay, so existing subscriptions still match.
void FakeServer::clear_logs() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
  impl_->upgrades.clear();
  impl_->frames.clear();
}

// ---- fixtures -----------------------------------------------------------------------------------------

std::string fixtures_dir() {
  // A non-empty environment variable wins over the build-time definition. Without either, the path
  // is relative to the working directory.
  if (const char* env = std::getenv("TW_FIXTURES_DIR"); env && *env) return env;
#ifdef TW_FIXTURES_DIR
  return TW_FIXTURES_DIR;
#else
  return "fixtures/venues";
#endif
}

std::string fixture(std::string_view relative_path) {
  const std::string path = fixtures_dir() + "/" + std::string(relative_path);
  // The file is read whole in binary mode, and the error names the full path that was tried.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fixture not found: " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tw::fakes
