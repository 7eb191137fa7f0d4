// Small blocking HTTP and WebSocket clients over Beast for the tests of the fakes: every call has a
// deadline, so a test never hangs on a fake that misbehaves. Compiled once, in test_clients.cpp,
// rather than in every test file that includes this.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.h"

namespace tw::fakes::test_clients {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Runs the io_context until `done` or the deadline; a test never hangs on a fake that misbehaves.
bool run_until(asio::io_context& io, const bool& done, std::chrono::milliseconds timeout);

struct HttpResult {
  beast::error_code error;
  http::response<http::string_body> res;
};

// One HTTP/1.1 exchange on a fresh connection.
HttpResult http_call(const FakeServer& server, http::verb method, const std::string& target, std::string body = {},
                     std::chrono::milliseconds timeout = 2s);

// A minimal WebSocket client over Beast for checking the fake's scripts. The constructor throws
// boost::system::system_error when the connection or the upgrade fails.
class TestWs {
 public:
  explicit TestWs(const FakeServer& server, const std::string& path = "/ws");
  ~TestWs();

  // The next data message, or nullopt on error or time-out (error() tells which). A read that timed out
  // stays pending (cancelling a Beast read would end the stream), so the next call picks it up.
  std::optional<std::string> read(std::chrono::milliseconds timeout = 2s);

  void write_text(const std::string& text);
  void ping(const std::string& payload);
  void close();

  beast::error_code error() const;
  bool last_binary() const;
  websocket::close_reason reason() const;
  std::vector<std::string> pings;

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

}  // namespace tw::fakes::test_clients
