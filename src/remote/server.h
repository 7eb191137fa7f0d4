// The remote-access listener (inside the remote module only: it brings in Asio and Beast): plain
// HTTP/1.1 on one address and port, each connection on a strand of its own, with the limits a
// server open to the network needs. GET /ws goes to the WebSocket route, everything else to the
// page route.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "remote/limits.h"
#include "remote/static_route.h"

namespace tw::remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// One open connection, as the server's stop sees it. Members are touched on `strand` only.
struct Conn {
  asio::any_io_executor strand;
  uint32_t peer = 0;        // IPv4, host order (0 when the peer is not IPv4)
  uint64_t generation = 0;  // the owner's generation at accept
  bool closed = false;
  std::function<void()> shut;  // closes the socket, whatever layer holds it now
  // Moves the connection out of the not-signed-in caps once its phone has signed in; false when
  // every signed-in slot is taken (or the server is closing).
  std::function<bool()> signed_in;

  // The server's own bookkeeping, under its mutex.
  uint64_t order = 0;  // accept order: lower is older
  bool counted_signed_in = false;
  bool evicted = false;
};

using HttpRequest = http::request<http::empty_body>;

class Server : public std::enable_shared_from_this<Server> {
 public:
  struct Routes {
    std::function<PageAnswer(std::string_view target)> page;
    // Takes over the connection after a GET /ws; runs on the connection's strand.
    std::function<asio::awaitable<void>(std::shared_ptr<Conn>, beast::tcp_stream&, HttpRequest)> ws;
    // A peer for which this answers false is dropped at accept.
    std::function<bool(uint32_t peer)> admit;
    std::function<uint64_t()> generation;
    // A refused or closed connection, for the (rate-limited) log.
    std::function<void(uint32_t peer, std::string line)> refused;
  };

  // Binds and listens (address reuse, backlog 128): "cannot listen on port {port}: {e}".
  static tw::Result<std::shared_ptr<Server>> listen(asio::any_io_executor executor, uint32_t address, uint16_t port,
                                                    Routes routes, ServerLimits limits);
  Server(asio::any_io_executor executor, Routes routes, ServerLimits limits);

  // Starts accepting.
  void serve();
  // Closes the listener and every connection, and returns once every connection task has ended
  // (a signed-in phone's session has cleaned up), five seconds at most. Must not be called on an
  // I/O worker thread (it waits for them).
  void close();

  uint16_t port() const { return port_; }
  uint32_t address() const { return address_; }  // as bound; 0 is every interface
  size_t connections() const;
  // Connections that have not signed in (HTTP and WebSocket alike), and signed-in ones.
  size_t unsigned_connections() const;
  size_t signed_in_connections() const;

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> http_session(std::shared_ptr<Conn> conn, asio::ip::tcp::socket socket);
  bool enter(const std::shared_ptr<Conn>& conn);
  void leave(const std::shared_ptr<Conn>& conn);
  bool promote(const std::shared_ptr<Conn>& conn);
  // Under mutex_: the oldest not-signed-in connection of an address, and the address with the most.
  std::shared_ptr<Conn> oldest_unsigned(uint32_t peer) const;
  uint32_t heaviest_peer() const;
  void evict(std::shared_ptr<Conn> conn);
  void refused(uint32_t peer, std::string line) const;

  asio::any_io_executor executor_;
  asio::any_io_executor accept_strand_;
  asio::ip::tcp::acceptor acceptor_;
  Routes routes_;
  ServerLimits limits_;
  uint16_t port_ = 0;
  uint32_t address_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable gone_;
  bool closed_ = false;
  std::map<Conn*, std::shared_ptr<Conn>> conns_;
  std::map<uint32_t, size_t> unsigned_by_peer_;  // not signed in, not evicted
  size_t unsigned_total_ = 0;
  size_t signed_in_total_ = 0;
  uint64_t next_order_ = 0;
};

}  // namespace tw::remote
