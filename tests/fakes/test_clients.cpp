// The blocking test clients of the fakes (see test_clients.h).
#include "fakes/test_clients.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tw::fakes::test_clients {

// Polls in 10ms slices, so the deadline is checked even when no handler is ready. `done` is read
// on each pass because the handler sets it through the reference. Answers `done` as it stands when
// the loop ends.
bool run_until(asio::io_context& io, const bool& done, std::chrono::milliseconds timeout) {
  // Once run_one_for runs out of work it leaves the context stopped; restart lets a later call (a
  // second read, or the drain after a cancel) run handlers again.
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
  return done;
}

HttpResult http_call(const FakeServer& server, http::verb method, const std::string& target, std::string body,
                     std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  // The connect and the request write block; only the response read is bounded by `timeout`.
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
  // On time-out the read is cancelled, and the context runs up to 1s more so its handler finishes
  // before out, buffer and done, all captured by reference, go out of scope. The error is then set
  // to timed_out.
  if (!run_until(io, done, timeout)) {
    stream.cancel();
    run_until(io, done, 1s);
    out.error = asio::error::timed_out;
  }
  return out;
}

// Each client has its own io_context, so running one client's reads never runs another's handlers.
// pending marks a read that was started but has not completed.
struct TestWs::Socket {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  beast::error_code error;
  bool last_binary = false;
  bool pending = false;
  bool done = false;
};

TestWs::TestWs(const FakeServer& server, const std::string& path) : socket_(std::make_unique<Socket>()) {
  auto& ws = socket_->ws;
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  // Beast calls this during reads, so pings are only collected while read() runs.
  ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
  });
  ws.handshake("127.0.0.1", path);
}

TestWs::~TestWs() = default;

std::optional<std::string> TestWs::read(std::chrono::milliseconds timeout) {
  auto& s = *socket_;
  // A read left pending by a time-out is not started again: its handler still owns buffer and
  // done, so this call only runs the context further.
  if (!s.pending) {
    s.pending = true;
    s.done = false;
    s.buffer.clear();
    s.ws.async_read(s.buffer, [&s](beast::error_code ec, size_t) {
      s.error = ec;
      s.done = true;
    });
  }
  if (!run_until(s.io, s.done, timeout)) {
    s.error = asio::error::timed_out;
    return std::nullopt;
  }
  s.pending = false;
  if (s.error) return std::nullopt;
  // got_text describes the message this read just completed.
  s.last_binary = !s.ws.got_text();
  return beast::buffers_to_string(s.buffer.data());
}

void TestWs::write_text(const std::string& text) {
  socket_->ws.text(true);
  socket_->ws.write(asio::buffer(text));
}

void TestWs::ping(const std::string& payload) { socket_->ws.ping(websocket::ping_data(payload.c_str())); }
void TestWs::close() { socket_->ws.close(websocket::close_code::normal); }
beast::error_code TestWs::error() const { return socket_->error; }
bool TestWs::last_binary() const { return socket_->last_binary; }
websocket::close_reason TestWs::reason() const { return socket_->ws.reason(); }

}  // namespace tw::fakes::test_clients
