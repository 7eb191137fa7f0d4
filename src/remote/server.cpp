/*
 * Serves HTTP on one IPv4 address and port, and hands GET /ws to a route that takes over the
 * stream. listen binds the acceptor, serve starts the accept loop on the acceptor's strand, and
 * each accepted socket runs its own http_session on its own strand. A mutex guards the map of live
 * connections and the counts of connections not yet signed in, per peer and in total, and of
 * signed-in ones: enter admits or evicts, promote moves a connection to signed in, and leave drops
 * it. close refuses newcomers, closes the listener and every connection on their strands, and
 * waits a bounded time for them to end.
 */
#include "remote/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <vector>

#include "base/log.h"
#include "remote/addresses.h"

namespace tw::remote {

namespace {

using tcp = asio::ip::tcp;
// Awaited operations yield (error, result) tuples instead of throwing, so each failure is checked
// in place.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "tarnwick::remote";
// Bounds the whole of close()'s wait, because the listener and the connections share one deadline.
constexpr std::chrono::seconds kCloseWait{5};

// Completion handler of every co_spawn: a null pointer means the task ended normally, and an
// escaped exception is logged rather than rethrown.
void log_escape(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    TW_LOG_ERROR(kTarget, "connection task failed: {}", x.what());
  } catch (...) {
    TW_LOG_ERROR(kTarget, "connection task failed");
  }
}

// Plain-text answer for a refused request. It marks the connection as closing, a 405 names the
// allowed methods, and it sets none of the page's headers.
http::response<http::string_body> refusal(http::status status, unsigned version, std::string_view text) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  res.body() = std::string(text);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

}  // namespace

// The acceptor lives on its own strand, so the accept loop and the acceptor close in close() never
// run at once.
Server::Server(asio::any_io_executor executor, Routes routes, ServerLimits limits)
    : executor_(executor),
      accept_strand_(asio::make_strand(executor)),
      acceptor_(accept_strand_),
      routes_(std::move(routes)),
      limits_(limits) {}

// Opens, sets reuse_address, binds and listens in order, stopping at the first error;
// reuse_address lets the port be bound again while an earlier server's connections are still
// winding down. The port is read back from the bound socket, so a requested port 0 reports the one
// the system chose. Nothing is accepted until serve().
tw::Result<std::shared_ptr<Server>> Server::listen(asio::any_io_executor executor, uint32_t address, uint16_t port,
                                                   Routes routes, ServerLimits limits) {
  auto server = std::make_shared<Server>(executor, std::move(routes), limits);
  const tcp::endpoint endpoint(asio::ip::address_v4(address), port);
  beast::error_code ec;
  auto& acceptor = server->acceptor_;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  // Only a failure up to listen gets the "cannot listen on port" form; the server made above is
  // destroyed together with its acceptor.
  if (ec) return tw::fail("cannot listen on port " + std::to_string(port) + ": " + ec.message());
  acceptor.non_blocking(true, ec);
  if (ec) return tw::fail(ec.message());
  server->port_ = acceptor.local_endpoint(ec).port();
  server->address_ = address;
  return server;
}

// The accept loop runs on the acceptor's strand, and an exception escaping it is only logged.
void Server::serve() { asio::co_spawn(accept_strand_, accept_loop(), log_escape); }

size_t Server::connections() const {
  std::lock_guard lock(mutex_);
  return conns_.size();
}

size_t Server::unsigned_connections() const {
  std::lock_guard lock(mutex_);
  return unsigned_total_;
}

size_t Server::signed_in_connections() const {
  std::lock_guard lock(mutex_);
  return signed_in_total_;
}

void Server::refused(uint32_t peer, std::string line) const {
  if (routes_.refused) {
    routes_.refused(peer, std::move(line));
  } else {
    TW_LOG_WARN(kTarget, "{}", line);
  }
}

// Called with mutex_ held. Picks the lowest order among the peer's connections that are neither
// signed in nor already evicted, or null when there is none; for orders 4 and 7 it picks the one
// with 4.
std::shared_ptr<Conn> Server::oldest_unsigned(uint32_t peer) const {
  std::shared_ptr<Conn> oldest;
  for (const auto& [key, c] : conns_) {
    if (c->peer != peer || c->counted_signed_in || c->evicted) continue;
    if (!oldest || c->order < oldest->order) oldest = c;
  }
  return oldest;
}

// Called with mutex_ held. Returns the peer with the most unsigned connections; on a tie the first
// in map order wins, and an empty map gives 0.
uint32_t Server::heaviest_peer() const {
  uint32_t heaviest = 0;
  size_t most = 0;
  for (const auto& [peer, n] : unsigned_by_peer_) {
    if (n > most) {
      most = n;
      heaviest = peer;
    }
  }
  return heaviest;
}

// Runs on the connection's strand, where its session runs: closed stops a session that has not
// started from serving, and shut closes the socket under one that has.
void Server::evict(std::shared_ptr<Conn> conn) {
  asio::post(conn->strand, [conn] {
    conn->closed = true;
    if (conn->shut) conn->shut();
  });
}

// Admits a new connection, closing one older unsigned connection when a limit is reached. The
// peer's own limit is checked first: with max_per_peer 2 and two of its connections unsigned, its
// oldest goes. Otherwise a full total evicts the oldest connection of the peer holding the most.
// When a limit is hit and no victim is found, the newcomer is refused.
bool Server::enter(const std::shared_ptr<Conn>& conn) {
  std::shared_ptr<Conn> victim;
  std::string why;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // Room is made rather than the newcomer refused: a browser retries a request on a kept-alive
    // connection that was closed, not on a new one that was refused, and a peer holding slots in
    // silence only ever loses its own oldest.
    const auto mine = unsigned_by_peer_.find(conn->peer);
    if (mine != unsigned_by_peer_.end() && mine->second >= limits_.max_per_peer) {
      victim = oldest_unsigned(conn->peer);
      why = std::to_string(limits_.max_per_peer) + " of its connections had not signed in";
    } else if (unsigned_total_ >= limits_.max_connections) {
      victim = oldest_unsigned(heaviest_peer());
      why = std::to_string(limits_.max_connections) + " connections had not signed in and its address held the most";
    }
    // The victim's counts come off here, and its evicted flag makes leave() skip them, so no count
    // drops twice.
    if (victim) {
      victim->evicted = true;
      if (--unsigned_by_peer_[victim->peer] == 0) unsigned_by_peer_.erase(victim->peer);
      --unsigned_total_;
    } else if (!why.empty()) {
      return false;
    }
    conn->order = next_order_++;
    ++unsigned_by_peer_[conn->peer];
    ++unsigned_total_;
    conns_.emplace(conn.get(), conn);
    // Weak pointers keep the closure from holding the Server or the connection alive; once either
    // is gone, signed_in answers false.
    std::weak_ptr<Server> weak = weak_from_this();
    std::weak_ptr<Conn> weak_conn = conn;
    conn->signed_in = [weak, weak_conn] {
      auto self = weak.lock();
      auto c = weak_conn.lock();
      return self && c && self->promote(c);
    };
  }
  // Logging and closing run after the lock is released.
  if (victim) {
    refused(victim->peer, "connection from " + dotted(victim->peer) + " closed to make room: " + why);
    evict(std::move(victim));
  }
  return true;
}

// Reached through conn->signed_in, it moves a connection from the unsigned counts to the signed-in
// count. It refuses after close(), for an evicted, already counted or departed connection, and
// once max_signed_in are signed in.
bool Server::promote(const std::shared_ptr<Conn>& conn) {
  std::lock_guard lock(mutex_);
  if (closed_ || conn->evicted || conn->counted_signed_in || !conns_.contains(conn.get())) return false;
  if (signed_in_total_ >= limits_.max_signed_in) return false;
  conn->counted_signed_in = true;
  ++signed_in_total_;
  if (--unsigned_by_peer_[conn->peer] == 0) unsigned_by_peer_.erase(conn->peer);
  --unsigned_total_;
  return true;
}

// An erase of 0 means the connection has already left, so a second call changes nothing; an
// evicted connection was already taken off the unsigned counts by enter().
void Server::leave(const std::shared_ptr<Conn>& conn) {
  std::lock_guard lock(mutex_);
  if (conns_.erase(conn.get()) == 0) return;
  if (conn->counted_signed_in) {
    --signed_in_total_;
  } else if (!conn->evicted) {
    if (--unsigned_by_peer_[conn->peer] == 0) unsigned_by_peer_.erase(conn->peer);
    --unsigned_total_;
  }
  // Wakes close(), which waits for the map to empty.
  if (conns_.empty()) gone_.notify_all();
}

asio::awaitable<void> Server::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    // Each socket gets a fresh strand, passed to async_accept so the socket and its session run on
    // it.
    asio::any_io_executor strand = asio::make_strand(executor_);
    auto [ec, socket] = co_await acceptor_.async_accept(strand, kTuple);
    // close() closes the acceptor, which aborts the pending accept and ends the loop.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      asio::steady_timer pause(strand, std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto conn = std::make_shared<Conn>();
    conn->strand = strand;
    beast::error_code pe;
    const auto remote = socket.remote_endpoint(pe);
    // A peer that is not IPv4, or whose address cannot be read, keeps Conn's default peer.
    if (!pe && remote.address().is_v4()) conn->peer = remote.address().to_v4().to_uint();
    if (routes_.admit && !routes_.admit(conn->peer)) {
      refused(conn->peer, "connection from " + dotted(conn->peer) + " refused: not a Tailscale address");
      socket.close(pe);
      continue;
    }
    // The route's generation at accept time is stored on the connection, or 0 without a generation
    // callback.
    conn->generation = routes_.generation ? routes_.generation() : 0;
    if (!enter(conn)) {
      socket.close(pe);
      continue;
    }
    // From here the session owns the socket, and its failures are only logged.
    asio::co_spawn(strand, http_session(conn, std::move(socket)), log_escape);
  }
}

// Answers requests on one connection until an error, a refusal, a closing answer or a WebSocket
// handoff. Each request header must arrive within header_deadline and fit header_limit, and the
// answer is then written under the idle deadline. A body is never read, so any request that
// announces one is refused and the connection closed.
asio::awaitable<void> Server::http_session(std::shared_ptr<Conn> conn, tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  // A connection evicted or closed before its session began goes straight to leave().
  if (!conn->closed) {
    // shut holds a reference to the local stream; it is only called on this strand, and it is
    // cleared before the stream goes out of scope.
    conn->shut = [&stream] {
      beast::error_code ec;
      stream.socket().close(ec);
    };
    beast::flat_buffer buffer;
    for (;;) {
      stream.expires_after(limits_.header_deadline);
      http::request_parser<http::empty_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits_.header_limit));
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
      if (ec) break;
      // Only the header is parsed, so a chunked or non-zero-length body would be left unread in
      // the stream.
      const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
      HttpRequest req = parser.release();
      const bool get = req.method() == http::verb::get;
      const bool head = req.method() == http::verb::head;
      const std::string_view target(req.target().data(), req.target().size());
      // The query is cut off only for the /ws check; the page route gets the full target.
      const std::string_view path = target.substr(0, target.find('?'));
      stream.expires_after(limits_.idle);
      if (!get && !head) {
        auto res = refusal(http::status::method_not_allowed, req.version(), "method not allowed");
        (void)co_await http::async_write(stream, res, kTuple);
        break;
      }
      if (has_body) {
        auto res = refusal(http::status::bad_request, req.version(), "a request here has no body");
        (void)co_await http::async_write(stream, res, kTuple);
        break;
      }
      if (get && path == "/ws" && routes_.ws) {
        // The WebSocket route handles its own timing, and the loop ends when the route returns.
        stream.expires_never();
        co_await routes_.ws(conn, stream, std::move(req));
        break;
      }
      const PageAnswer page = routes_.page(target);
      http::response<http::string_body> res{static_cast<http::status>(page.status), req.version()};
      for (const auto& [name, value] : page.headers) res.set(name, value);
      if (head) {
        // HEAD gives the GET's length without a body.
        res.content_length(page.body.size());
      } else {
        res.body() = std::string(page.body);
        res.prepare_payload();
      }
      // The connection stays open only if the request asked for it; the loop ends on a write error
      // or a closing answer.
      res.keep_alive(req.keep_alive());
      auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
      if (wec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    // Sending FIN lets the client read end of file instead of waiting.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  // shut is cleared before the stream is destroyed; leave() then frees the counts and may wake
  // close().
  conn->shut = nullptr;
  conn->closed = true;
  leave(conn);
}

// Sets closed_ so that enter() and promote() refuse from now on, and takes a snapshot of the open
// connections under the lock.
void Server::close() {
  std::vector<std::shared_ptr<Conn>> open;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& [key, conn] : conns_) open.push_back(conn);
  }
  // Everything is closed on its own strand; the wait for the connection tasks to wind down is
  // bounded, so a stuck task cannot hold the settings page (or the exit) for good. Whatever is
  // still open by then has had its socket closed and ends on its own.
  // The listener is closed before this returns, so that the port can be bound again at once.
  struct Flag {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // The flag is shared with the posted handler, so it outlives a wait that times out first.
  auto listener_closed = std::make_shared<Flag>();
  auto self = shared_from_this();
  // The acceptor is closed on its own strand, where the accept loop uses it.
  asio::post(accept_strand_, [self, listener_closed] {
    beast::error_code ec;
    self->acceptor_.close(ec);
    std::lock_guard lock(listener_closed->mutex);
    listener_closed->done = true;
    listener_closed->cv.notify_all();
  });
  for (const auto& conn : open) {
    // Each connection is closed on its own strand, as in evict(); a session that has not started
    // sees closed and leaves at once.
    asio::post(conn->strand, [conn] {
      conn->closed = true;
      if (conn->shut) conn->shut();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  {
    std::unique_lock lock(listener_closed->mutex);
    listener_closed->cv.wait_until(lock, deadline, [&] { return listener_closed->done; });
  }
  std::unique_lock lock(mutex_);
  // Because the deadline is shared, the wait for the connections gets only what the listener wait
  // left of the five seconds.
  const bool all_gone = gone_.wait_until(lock, deadline, [this] { return conns_.empty(); });
  if (!all_gone)
    TW_LOG_WARN(kTarget, "closing the server: {} connections had not ended after {} s", conns_.size(),
                std::chrono::duration_cast<std::chrono::seconds>(kCloseWait).count());
}

}  // namespace tw::remote
