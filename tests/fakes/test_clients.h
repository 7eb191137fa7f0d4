// Small blocking HTTP and WebSocket clients over Beast for the tests of the fakes: every call has a
// deadline, so a test never hangs on a fake that misbehaves.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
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
inline bool run_until(asio::io_context& io, const bool& done, std::chrono::milliseconds timeout) {
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
  return done;
}

struct HttpResult {
  beast::error_code error;
  http::response<http::string_body> res;
};

// One HTTP/1.1 exchange on a fresh connection.
inline HttpResult http_call(const FakeServer& server, http::verb method, const std::string& target, std::string body = {},
                     std::chrono::milliseconds timeout = 2s) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set("X-Test", "yes");
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(stream, req);

  HttpResult out;
  beast::flat_buffer buffer;
  bool done = false;
  http::async_read(stream, buffer, out.res, [&](beast::error_code ec, size_t) {
    out.error = ec;
    done = true;
  });
  if (!run_until(io, done, timeout)) {
    stream.cancel();
    run_until(io, done, 1s);
    out.error = asio::error::timed_out;
  }
  return out;
}

// A minimal WebSocket client over Beast for checking the fake's scripts.
class TestWs {
 public:
  explicit TestWs(const FakeServer& server, const std::string& path = "/ws") {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
    });
    ws_.handshake("127.0.0.1", path);
  }

  // The next data message, or nullopt on error or time-out (error() tells which). A read that timed out
  // stays pending (cancelling a Beast read would end the stream), so the next call picks it up.
  std::optional<std::string> read(std::chrono::milliseconds timeout = 2s) {
    if (!pending_) {
      pending_ = true;
      done_ = false;
      buffer_.clear();
      ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
        error_ = ec;
        done_ = true;
      });
    }
    if (!run_until(io_, done_, timeout)) {
      error_ = asio::error::timed_out;
      return std::nullopt;
    }
    pending_ = false;
    if (error_) return std::nullopt;
    last_binary_ = !ws_.got_text();
    return beast::buffers_to_string(buffer_.data());
  }

  void write_text(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void ping(const std::string& payload) { ws_.ping(websocket::ping_data(payload.c_str())); }
  void close() { ws_.close(websocket::close_code::normal); }

  beast::error_code error() const { return error_; }
  bool last_binary() const { return last_binary_; }
  websocket::close_reason reason() const { return ws_.reason(); }
  std::vector<std::string> pings;

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
  beast::error_code error_;
  bool last_binary_ = false;
  bool pending_ = false;
  bool done_ = false;
};

}  // namespace tw::fakes::test_clients
