/*
 * Tests WsClient end to end against local servers: FakeServer plays scripted routes and records
 * the upgrades and frames it received, while two listeners defined here stand in for a TLS server
 * with an untrusted certificate and a peer that stops reading. Each test hands a coroutine to
 * run(), which drives a private io_context until it finishes or a time limit passes. Checks that
 * need the client's results run inside the coroutine through CO_REQUIRE and EXPECT. Checks on what
 * the server saw run after run() returns, through the fake's waiting and query calls.
 */
#include "net/ws_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/gzip.h"
#include "fakes/fake_server.h"

namespace tw::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using fakes::FakeServer;
using fakes::WsAction;
using fakes::WsReceived;
using Kind = WsFrame::Kind;

// ASSERT_* returns, which a coroutine may not: this one ends the coroutine instead.
#define CO_REQUIRE(cond)                           \
  if (!(cond)) {                                   \
    ADD_FAILURE() << "requirement failed: " #cond; \
    co_return;                                     \
  }

// Runs one test coroutine on a plain io_context, failing (not hanging) when it takes too long.
void run(const std::function<asio::awaitable<void>(asio::any_io_executor)>& body, std::chrono::seconds limit = 10s) {
  // A fresh io_context per test keeps handlers from one test away from the next.
  asio::io_context io;
  bool done = false;
  // The completion handler runs on this thread inside run_one_for, so the plain bool needs no
  // lock; an exception from the body is turned into a test failure with its text.
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) {
    done = true;
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        ADD_FAILURE() << "test coroutine threw: " << ex.what();
      }
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(20ms);
  EXPECT_TRUE(done) << "test coroutine did not finish in time";
}

// Waits on a timer rather than sleeping, so the client's own work on the same io_context keeps
// running meanwhile.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Maps a success to a fixed text, so an EXPECT_EQ against an error message fails readably instead
// of calling error() on a value.
std::string error_of(const Result<WsFrame>& r) { return r ? std::string("(a frame)") : r.error().message; }

TEST(WsClient, TextAndBinaryRoundTripWithUpgradeHeaders) {
  FakeServer server;
  // The explicit length keeps all 11 bytes, which a constructor reading a C string could cut
  // short.
  const std::string bytes("\x00\x01\xff\xfe binary", 11);
  server.ws_route(
      "/ws", {.script = {WsAction::expect_text("hello"), WsAction::send_text("world"), WsAction::send_binary(bytes)}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WsOptions opts;
    opts.headers = {{"X-Api-Test", "42"}};
    // The query with '@' checks that the target reaches the server exactly as given (see the
    // upgrade check below).
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws?streams=btcusdt@aggTrade", opts);
    CO_REQUIRE(ws.has_value());
    CO_REQUIRE((co_await ws->send_text("hello")).has_value());
    auto text = co_await ws->read();
    CO_REQUIRE(text.has_value());
    EXPECT_EQ(text->kind, Kind::text);
    EXPECT_EQ(text->payload, "world");
    auto bin = co_await ws->read();
    CO_REQUIRE(bin.has_value());
    EXPECT_EQ(bin->kind, Kind::binary);
    EXPECT_EQ(bin->payload, bytes);
    CO_REQUIRE((co_await ws->send_binary(bytes)).has_value());
  });
  // Checked after the coroutine has ended, so it waits up to 2s for the fake to have recorded the
  // frame.
  EXPECT_TRUE(server.wait_for_frame(
      [&](const WsReceived& f) { return f.kind == WsReceived::Kind::binary && f.payload == bytes; }, 2s));
  auto upgrades = server.ws_upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/ws?streams=btcusdt@aggTrade");
  // Header names are looked up in lower case, whatever case the client sent.
  EXPECT_EQ(upgrades[0].header("x-api-test"), "42");
  EXPECT_EQ(upgrades[0].header("user-agent"), "Tarnwick");
  // The Host header carries the port as well as the address.
  EXPECT_EQ(upgrades[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(WsClient, ServerPingSurfacesAndIsAnsweredControlFramesReachServer) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::send_ping("hb-7"), WsAction::send_text("after")}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws");
    CO_REQUIRE(ws.has_value());
    // The ping is handed out before the text that followed it, in arrival order.
    auto ping = co_await ws->read();
    CO_REQUIRE(ping.has_value());
    EXPECT_EQ(ping->kind, Kind::ping);
    EXPECT_EQ(ping->payload, "hb-7");
    auto after = co_await ws->read();
    CO_REQUIRE(after.has_value());
    EXPECT_EQ(after->payload, "after");
    CO_REQUIRE((co_await ws->ping("client-ping")).has_value());
    CO_REQUIRE((co_await ws->pong("client-pong")).has_value());
    // 126 bytes is one over the control-frame limit; the call fails with a fixed text.
    auto too_long = co_await ws->ping(std::string(126, 'x'));
    CO_REQUIRE(!too_long.has_value());
    EXPECT_EQ(too_long.error().message, "ws control frame payload over 125 bytes");
  });
  auto has = [&](WsReceived::Kind kind, const char* payload) {
    return server.wait_for_frame([&](const WsReceived& f) { return f.kind == kind && f.payload == payload; }, 2s);
  };
  EXPECT_TRUE(has(WsReceived::Kind::pong, "hb-7"));  // Beast's automatic answer
  EXPECT_TRUE(has(WsReceived::Kind::ping, "client-ping"));
  EXPECT_TRUE(has(WsReceived::Kind::pong, "client-pong"));
}

TEST(WsClient, ServerCloseFrameGivesCodeAndReasonThenFailsReads) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::send_text("last"), WsAction::close(4000, "bye")}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws");
    CO_REQUIRE(ws.has_value());
    auto last = co_await ws->read();
    CO_REQUIRE(last.has_value());
    EXPECT_EQ(last->payload, "last");
    auto close = co_await ws->read();
    CO_REQUIRE(close.has_value());
    EXPECT_EQ(close->kind, Kind::close);
    EXPECT_EQ(close->close_code, 4000);
    EXPECT_EQ(close->payload, "bye");
    // Reading again repeats the same text: once the close frame is consumed, the ended state
    // sticks.
    EXPECT_EQ(error_of(co_await ws->read()), "ws closed by server: 4000 bye");
    EXPECT_EQ(error_of(co_await ws->read()), "ws closed by server: 4000 bye");
    // Closing what the server already closed is not an error; sending is.
    EXPECT_TRUE(co_await ws->close());
    // A data send after the server's close fails with the same text the reads give.
    auto sent = co_await ws->send_text("late");
    CO_REQUIRE(!sent.has_value());
    EXPECT_EQ(sent.error().message, "ws closed by server: 4000 bye");
  });
}

TEST(WsClient, ClientCloseReachesServer) {
  FakeServer server;
  server.ws_route("/ws", {});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws");
    CO_REQUIRE(ws.has_value());
    EXPECT_TRUE(co_await ws->close(1000, "done"));
    // After the client's own close, read reports that the client ended it.
    EXPECT_EQ(error_of(co_await ws->read()), "ws closed by client");
  });
  EXPECT_TRUE(server.wait_for_frame(
      [](const WsReceived& f) {
        return f.kind == WsReceived::Kind::close && f.close_code == 1000 && f.payload == "done";
      },
      2s));
}

TEST(WsClient, AbruptDropIsAnErrorNotAHang) {
  FakeServer server;
  // drop() ends the TCP stream with no close frame; hold() keeps the connection open and sends
  // nothing.
  server.ws_route("/ws", {.script = {WsAction::send_text("one"), WsAction::drop()}});
  server.ws_route("/later", {.script = {WsAction::hold()}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws");
    CO_REQUIRE(ws.has_value());
    auto one = co_await ws->read();
    CO_REQUIRE(one.has_value());
    EXPECT_EQ(one->payload, "one");
    // No close frame came, so the read fails with kWsClosed rather than a server close text.
    EXPECT_EQ(error_of(co_await ws->read()), kWsClosed);

    // A drop while a read is already waiting ends that read too.
    auto later = co_await WsClient::connect(ex, server.ws_url() + "/later");
    CO_REQUIRE(later.has_value());
    // Drops from another thread after 50ms, so the read below is already waiting when the
    // connection goes.
    std::thread dropper([&] {
      std::this_thread::sleep_for(50ms);
      server.drop_ws_connections();
    });
    auto r = co_await later->read();
    // Joined before the lambda's captured references go out of scope.
    dropper.join();
    EXPECT_EQ(error_of(r), kWsClosed);
  });
}

TEST(WsClient, ConnectTimesOutAgainstServerThatNeverUpgrades) {
  FakeServer server;
  // The fake accepts the request but never answers the upgrade, so only the connect time-out can
  // end the wait.
  server.ws_route("/mute", {.never_upgrade = true});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    WsOptions opts;
    opts.connect_timeout = 200ms;
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/mute", opts);
    const auto took = std::chrono::steady_clock::now() - start;
    CO_REQUIRE(!ws.has_value());
    EXPECT_EQ(ws.error().message, kWsConnectTimeout);
    // Not before the 200ms limit, and well under 2s, which shows the time-out and not some other
    // failure ended it.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);
  });
  // The request still reached the fake once: the time-out ran while the upgrade was pending.
  EXPECT_EQ(server.ws_upgrades().size(), 1u);
}

TEST(WsClient, ConnectFailuresSayWhy) {
  FakeServer server;
  // A port that was free a moment ago and has no listener now.
  uint16_t closed_port = 0;
  {
    asio::io_context io;
    // Port 0 lets the system pick a free port; the acceptor closes at the end of this scope,
    // leaving the port with no listener.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  struct Case {
    std::string url;
    std::string starts_with;
  };
  const std::vector<Case> cases = {
      {server.ws_url() + "/nowhere", "ws upgrade refused: HTTP 404 Not Found"},
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/ws", "ws connect failed: "},
      {server.base_url() + "/ws", "ws invalid url (scheme is not ws or wss)"},
      {"not a url", "ws invalid url"},
      // A TLS client meeting a plain server fails in the handshake instead of waiting.
      {"wss://127.0.0.1:" + std::to_string(server.port()) + "/ws", "ws tls handshake failed: "},
  };
  // Only /ws gets a route, so /nowhere is answered with 404.
  server.ws_route("/ws", {});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WsOptions opts;
    opts.connect_timeout = 2s;
    for (const Case& c : cases) {
      auto ws = co_await WsClient::connect(ex, c.url, opts);
      if (ws) {
        ADD_FAILURE() << c.url << " connected";
        continue;
      }
      // rfind with position 0 returns 0 only when the message starts with the expected prefix, and
      // npos otherwise.
      EXPECT_EQ(ws.error().message.rfind(c.starts_with, 0), 0u) << c.url << ": " << ws.error().message;
    }
  });
}

// A TLS listener on 127.0.0.1 whose certificate is self-signed, made afresh: no system store trusts it.
// It records the server name the client asked for.
class SelfSignedTlsListener {
 public:
  SelfSignedTlsListener() {
    // Builds a v3 certificate valid from an hour ago to an hour ahead, so its dates pass and only
    // trust can fail; issuer equals subject, making it self-issued.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    // CN localhost matches the host the test connects to, so the name is not what fails either.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx_.native_handle(), cert);
    SSL_CTX_use_PrivateKey(ctx_.native_handle(), key);
    X509_free(cert);
    EVP_PKEY_free(key);
    // The server-name callback gets this object as its argument and records what the client asked
    // for.
    SSL_CTX_set_tlsext_servername_callback(ctx_.native_handle(), &SelfSignedTlsListener::on_server_name);
    SSL_CTX_set_tlsext_servername_arg(ctx_.native_handle(), this);
    // Spawned before the thread starts, so the first accept is pending when io_ begins running.
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping io_ ends the serve loop; joining first keeps the thread from touching members as they
  // are destroyed.
  ~SelfSignedTlsListener() {
    io_.stop();
    thread_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string server_name() const {
    std::lock_guard lock(mu_);
    return server_name_;
  }

 private:
  // Runs on the listener thread while the test thread may call server_name(), hence the mutex;
  // returning OK accepts any name.
  static int on_server_name(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<SelfSignedTlsListener*>(arg);
    if (const char* n = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
      std::lock_guard lock(self->mu_);
      self->server_name_ = n;
    }
    return SSL_TLSEXT_ERR_OK;
  }

  // Each accepted connection gets a handshake whose result is ignored; the stream is destroyed at
  // the end of the iteration, closing the connection.
  asio::awaitable<void> serve() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(socket), ctx_);
      co_await tls.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    }
  }

  // Declared before acceptor_ because acceptor_ is built from io_, and members are initialised in
  // declaration order.
  asio::io_context io_;
  asio::ssl::context ctx_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
  mutable std::mutex mu_;
  std::string server_name_;
};

TEST(WsClient, TlsSendsServerNameAndRefusesAnUntrustedCertificate) {
  SelfSignedTlsListener tls;
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    // localhost serves both as the SNI name and as the name the certificate is checked against.
    auto ws = co_await WsClient::connect(ex, "wss://localhost:" + std::to_string(tls.port()) + "/ws");
    CO_REQUIRE(!ws.has_value());
    EXPECT_EQ(ws.error().message.rfind("ws tls handshake failed: ", 0), 0u) << ws.error().message;
    EXPECT_NE(ws.error().message.find("certificate verify failed"), std::string::npos) << ws.error().message;
  });
  // Read after run() returns; the handshake reached the point where the name was sent even though
  // it then failed.
  EXPECT_EQ(tls.server_name(), "localhost");
}

TEST(WsClient, GzipBinaryFramesArriveAsCompressedBytes) {
  FakeServer server;
  const std::string push = fakes::fixture("htx/ws_linear_trade_detail_push.json");
  // The true argument makes the fake compress the message, which the checks below confirm: the
  // payload differs from the fixture and inflates back to it.
  server.ws_route("/linear-swap-ws", {.script = {WsAction::send_binary(push, true)}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/linear-swap-ws");
    CO_REQUIRE(ws.has_value());
    auto frame = co_await ws->read();
    CO_REQUIRE(frame.has_value());
    EXPECT_EQ(frame->kind, Kind::binary);
    EXPECT_NE(frame->payload, push);
    // The client hands binary payloads out untouched; decompression is the caller's job.
    auto text = base::inflate(frame->payload);
    CO_REQUIRE(text.has_value());
    EXPECT_EQ(*text, push);
  });
}

TEST(WsClient, CancelledReadLosesNothingAndAbortEndsAPendingRead) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws");
    CO_REQUIRE(ws.has_value());

    // The session runner races read() against its timers; the loser is cancelled.
    asio::steady_timer tick(ex, 50ms);
    // The || operator finishes with whichever completes first and cancels the other; index 1 means
    // the timer won and read() was cancelled.
    auto raced = co_await (ws->read() || tick.async_wait(asio::use_awaitable));
    EXPECT_EQ(raced.index(), 1u);
    // Sent only after the cancelled read, so receiving it next shows that the cancelled read
    // consumed nothing.
    server.broadcast_text("late");
    auto late = co_await ws->read();
    CO_REQUIRE(late.has_value());
    EXPECT_EQ(late->payload, "late");

    // abort() is called from a different thread while read() is pending.
    std::thread aborter([&] {
      std::this_thread::sleep_for(50ms);
      ws->abort();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = co_await ws->read();
    aborter.join();
    EXPECT_EQ(error_of(r), kWsAborted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    auto sent = co_await ws->send_text("x");
    // A success maps to an empty text, so the comparison fails unless the send reported
    // kWsAborted.
    EXPECT_EQ(sent ? std::string() : sent.error().message, kWsAborted);
  });
  // The abort dropped the TCP connection; the fake sees it go.
  for (int i = 0; i < 100 && server.ws_connections_open() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.ws_connections_open(), 0);
}

TEST(WsClient, MessageOverTheLimitEndsTheConnection) {
  FakeServer server;
  server.ws_route(
      "/ws", {.script = {WsAction::send_text(std::string(999, 'a')), WsAction::send_text(std::string(2000, 'b'))}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WsOptions opts;
    opts.max_message_bytes = 1000;
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws", opts);
    CO_REQUIRE(ws.has_value());
    auto small = co_await ws->read();
    CO_REQUIRE(small.has_value());
    EXPECT_EQ(small->payload.size(), 999u);
    // The error text names the configured limit.
    EXPECT_EQ(error_of(co_await ws->read()), "ws message over 1000 bytes");
  });
}

TEST(WsClient, FramesKeepTheirOrderUnderBackPressure) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WsOptions opts;
    // With a queue of 4 and 200 frames sent, the client must stop and resume reading the socket
    // many times; every frame must still arrive once and in order.
    opts.read_ahead_frames = 4;
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws", opts);
    CO_REQUIRE(ws.has_value());
    // broadcast_text returns how many connections got the frame; 1 means this client's.
    for (int i = 0; i < 200; ++i) CO_REQUIRE(server.broadcast_text(std::to_string(i)) == 1);
    // Gives the client time to fill its queue and stop reading before any read() takes a frame.
    co_await pause(50ms);
    for (int i = 0; i < 200; ++i) {
      auto f = co_await ws->read();
      CO_REQUIRE(f.has_value());
      CO_REQUIRE(f->payload == std::to_string(i));
    }
  });
}

TEST(WsClient, ReadManyTakesTheQueuedFramesInOrderAndGivesNothingAtTheDeadline) {
  FakeServer server;
  server.ws_route("/ws", {.script = {WsAction::hold()}});
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(ex, server.ws_url() + "/ws");
    CO_REQUIRE(ws.has_value());
    base::Clock& clock = base::system_clock();
    // Nothing queued: the deadline answers with no frames.
    auto none = co_await ws->read_many_until(clock, clock.steady_ms() + 50, 8);
    CO_REQUIRE(none.has_value());
    CO_REQUIRE(none->empty());
    for (int i = 0; i < 20; ++i) CO_REQUIRE(server.broadcast_text(std::to_string(i)) == 1);
    int next = 0;
    size_t largest = 0;
    while (next < 20) {
      // At most 8 per call, so the 20 frames take at least 3 calls; the loop checks the order
      // across call boundaries.
      auto got = co_await ws->read_many_until(clock, clock.steady_ms() + 5'000, 8);
      CO_REQUIRE(got.has_value() && !got->empty());
      largest = std::max(largest, got->size());
      for (const WsFrame& f : *got) CO_REQUIRE(f.payload == std::to_string(next++));
    }
    EXPECT_LE(largest, 8u);
    server.drop_ws_connections();
    // After the drop the call fails instead of returning an empty list, which would mean a
    // deadline.
    auto ended = co_await ws->read_many_until(clock, clock.steady_ms() + 5'000, 8);
    EXPECT_FALSE(ended.has_value());
  });
}

// A peer that completes the upgrade and then never reads again, with a small receive buffer, so a
// writer soon finds the connection full.
class DeafWsListener {
 public:
  DeafWsListener() {
    // Set on the acceptor before any connection is accepted; a small buffer lets the client's
    // writes fill the path soon.
    acceptor_.set_option(asio::socket_base::receive_buffer_size(4096));
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DeafWsListener() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> serve() {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // The stream lives in a member, so it and its socket outlive this coroutine and the connection
    // stays open.
    ws_.emplace(std::move(socket));
    co_await ws_->async_accept(asio::as_tuple(asio::use_awaitable));
    // Holds the connection open without reading.
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  // Empty until a connection is accepted.
  std::optional<boost::beast::websocket::stream<asio::ip::tcp::socket>> ws_;
  std::thread thread_;
};

TEST(WsClient, ASendThatMakesNoProgressEndsTheConnection) {
  DeafWsListener deaf;
  // The run limit is raised to 60s: several megabytes may go out before the buffers fill and the
  // 1s send time-out can start.
  run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WsOptions opts;
    opts.send_timeout = 1s;
    auto ws = co_await WsClient::connect(ex, "ws://127.0.0.1:" + std::to_string(deaf.port()) + "/ws", opts);
    CO_REQUIRE(ws.has_value());
    // 1 MiB chunks, up to 256 of them; the loop stops at the first failed send.
    const std::string chunk(1 << 20, 'x');
    Result<void> sent;
    for (int i = 0; i < 256 && sent; ++i) sent = co_await ws->send_text(chunk);
    CO_REQUIRE(!sent.has_value());
    EXPECT_EQ(sent.error().message, "ws send timeout (no progress for 1s)");
    // Once a send has timed out, reads give the same text.
    EXPECT_EQ(error_of(co_await ws->read()), "ws send timeout (no progress for 1s)");
  }, 60s);
}

}  // namespace
}  // namespace tw::net
