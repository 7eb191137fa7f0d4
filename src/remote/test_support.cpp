// The blocking clients of the remote-access tests (see test_support.h).
#include "remote/test_support.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tw::remote::testing {

// The io_context is declared before the stream because the stream is built on it. The two flags
// record how the last read ended.
struct Phone::Socket {
  asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws{io};
  std::string retry_after;
  bool closed = false;
  bool timed_out = false;
};

Phone::Phone() : socket_(std::make_unique<Socket>()) {}
Phone::~Phone() = default;

int Phone::open(uint16_t port, Options o) {
  auto& ws = socket_->ws;
  beast::error_code ec;
  auto& socket = beast::get_lowest_layer(ws).socket();
  socket.open(tcp::v4(), ec);
  // Port 0 lets the system pick a port while the connection leaves from the chosen source address.
  // Only the error from the last of the three calls is checked.
  socket.bind(tcp::endpoint(asio::ip::make_address_v4(o.source), 0), ec);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return 0;
  if (o.origin) {
    ws.set_option(beast::websocket::stream_base::decorator(
        [origin = *o.origin](beast::websocket::request_type& req) { req.set(http::field::origin, origin); }));
  }
  beast::websocket::response_type res;
  const std::string host = o.host.empty() ? "127.0.0.1:" + std::to_string(port) : o.host;
  ws.handshake(res, host, "/ws", ec);
  // Retry-After is copied even when the handshake fails, because a refused upgrade may carry it.
  socket_->retry_after = std::string(res[http::field::retry_after]);
  // A refused upgrade still returns its HTTP status. Zero means no response was read at all.
  if (ec && res.result_int() == 0) return 0;
  return res.result_int();
}

std::string Phone::retry_after() const { return socket_->retry_after; }

bool Phone::send(std::string_view text, bool binary) {
  beast::error_code ec;
  socket_->ws.binary(binary);
  socket_->ws.write(asio::buffer(text.data(), text.size()), ec);
  return !ec;
}

std::optional<std::string> Phone::read(std::chrono::milliseconds timeout) {
  auto& s = *socket_;
  beast::flat_buffer buffer;
  bool done = false;
  beast::error_code result;
  // The handler writes to locals by reference, so the io_context must run until the handler has
  // fired before this function returns.
  s.ws.async_read(buffer, [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  // restart is needed because the previous run left the io_context stopped.
  s.io.restart();
  s.io.run_for(timeout);
  // On timeout the read is cancelled and run to completion, so the handler fires before buffer and
  // result go out of scope.
  if (!done) {
    beast::get_lowest_layer(s.ws).cancel();
    s.io.restart();
    s.io.run();
    s.timed_out = true;
    return std::nullopt;
  }
  if (result) {
    s.closed = true;
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer.data());
}

nlohmann::json Phone::read_json(std::chrono::milliseconds timeout) {
  auto text = read(timeout);
  // The "(nothing)" string marks a missing message. Text that is not JSON makes parse throw.
  return text ? nlohmann::json::parse(*text) : nlohmann::json("(nothing)");
}

bool Phone::closed() const { return socket_->closed; }
bool Phone::timed_out() const { return socket_->timed_out; }

bool Phone::sign_in(const std::string& code) {
  send(nlohmann::json{{"auth", code}}.dump());
  return read_json() == nlohmann::json{{"auth", "ok"}};
}

// Closes the TCP socket with no WebSocket close frame, so the server sees the peer vanish.
void Phone::drop() {
  beast::error_code ec;
  beast::get_lowest_layer(socket_->ws).socket().close(ec);
}

Got http_get(uint16_t port, std::string_view target, http::verb verb, std::string body) {
  Got got;
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return got;
  // Version 11 is HTTP/1.1. prepare_payload sets Content-Length only when a body is given.
  http::request<http::string_body> req{verb, std::string(target), 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!body.empty()) {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  http::write(stream, req, ec);
  if (ec) return got;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A HEAD response has a Content-Length but no body, so the parser must skip it or the read would
  // wait. The body limit is 64 MiB, which is 67108864 bytes.
  parser.skip(verb == http::verb::head);
  parser.body_limit(64u << 20);
  http::read(stream, buffer, parser, ec);
  if (ec) return got;
  auto res = parser.release();
  got.status = res.result_int();
  for (const auto& field : res) got.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  got.body = res.body();
  return got;
}

}  // namespace tw::remote::testing
