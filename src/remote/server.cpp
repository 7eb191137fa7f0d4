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
#include <latch>
#include <vector>

#include "base/log.h"
#include "remote/addresses.h"

namespace tw::remote {

namespace {

using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "tarnwick::remote";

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

Server::Server(asio::any_io_executor executor, Routes routes, ServerLimits limits)
    : executor_(executor),
      accept_strand_(asio::make_strand(executor)),
      acceptor_(accept_strand_),
      routes_(std::move(routes)),
      limits_(limits) {}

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
  if (ec) return tw::fail("cannot listen on port " + std::to_string(port) + ": " + ec.message());
  acceptor.non_blocking(true, ec);
  if (ec) return tw::fail(ec.message());
  server->port_ = acceptor.local_endpoint(ec).port();
  return server;
}

void Server::serve() { asio::co_spawn(accept_strand_, accept_loop(), log_escape); }

size_t Server::connections() const {
  std::lock_guard lock(mutex_);
  return conns_.size();
}

bool Server::enter(const std::shared_ptr<Conn>& conn) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (conns_.size() >= limits_.max_connections) {
    TW_LOG_WARN(kTarget, "connection from {} refused: {} connections are open", dotted(conn->peer), conns_.size());
    return false;
  }
  conns_.emplace(conn.get(), conn);
  return true;
}

void Server::leave(const std::shared_ptr<Conn>& conn) {
  std::lock_guard lock(mutex_);
  conns_.erase(conn.get());
  if (conns_.empty()) gone_.notify_all();
}

asio::awaitable<void> Server::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    asio::any_io_executor strand = asio::make_strand(executor_);
    auto [ec, socket] = co_await acceptor_.async_accept(strand, kTuple);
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
    if (!pe && remote.address().is_v4()) conn->peer = remote.address().to_v4().to_uint();
    if (routes_.admit && !routes_.admit(conn->peer)) {
      socket.close(pe);
      continue;
    }
    conn->generation = routes_.generation ? routes_.generation() : 0;
    if (!enter(conn)) {
      socket.close(pe);
      continue;
    }
    asio::co_spawn(strand, http_session(conn, std::move(socket)), log_escape);
  }
}

asio::awaitable<void> Server::http_session(std::shared_ptr<Conn> conn, tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  if (!conn->closed) {
    conn->shut = [&stream] {
      beast::error_code ec;
      stream.socket().close(ec);
    };
    beast::flat_buffer buffer;
    for (;;) {
      stream.expires_after(limits_.idle);
      http::request_parser<http::empty_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits_.header_limit));
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
      if (ec) break;
      const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
      HttpRequest req = parser.release();
      const bool get = req.method() == http::verb::get;
      const bool head = req.method() == http::verb::head;
      const std::string_view target(req.target().data(), req.target().size());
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
        stream.expires_never();
        co_await routes_.ws(conn, stream, std::move(req));
        break;
      }
      const PageAnswer page = routes_.page(target);
      http::response<http::string_body> res{static_cast<http::status>(page.status), req.version()};
      for (const auto& [name, value] : page.headers) res.set(name, value);
      if (head) {
        res.content_length(page.body.size());
      } else {
        res.body() = std::string(page.body);
        res.prepare_payload();
      }
      res.keep_alive(req.keep_alive());
      auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
      if (wec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  conn->shut = nullptr;
  conn->closed = true;
  leave(conn);
}

void Server::close() {
  std::vector<std::shared_ptr<Conn>> open;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& [key, conn] : conns_) open.push_back(conn);
  }
  std::latch done(static_cast<std::ptrdiff_t>(open.size()) + 1);
  asio::post(accept_strand_, [this, &done] {
    beast::error_code ec;
    acceptor_.close(ec);
    done.count_down();
  });
  for (const auto& conn : open) {
    asio::post(conn->strand, [conn, &done] {
      conn->closed = true;
      if (conn->shut) conn->shut();
      done.count_down();
    });
  }
  done.wait();
  std::unique_lock lock(mutex_);
  gone_.wait_for(lock, std::chrono::seconds(5), [this] { return conns_.empty(); });
}

}  // namespace tw::remote
