// What the remote-access tests share: a RemoteAccess over a fresh terminal database, bound to
// 127.0.0.1 with fake interfaces and a fake page, and a plain blocking HTTP client.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "fakes/temp_dir.h"
#include "net/runtime.h"
#include "remote/remote.h"
#include "store/db.h"

namespace tw::remote::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

inline const unsigned char kPage[] = "<!doctype html><title>phone</title>";
inline const shell::Asset kPageAsset{"/index.html", kPage, sizeof(kPage) - 1};

// A port nobody listens on right now.
inline uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

struct Rig;
net::Task<tw::Result<nlohmann::json>> fake_dispatch(Rig* rig, std::string name, std::shared_ptr<const nlohmann::json> args);

// Short timers for the session tests.
inline SessionLimits quick_sessions() {
  SessionLimits l;
  l.sign_in_wait = std::chrono::milliseconds(400);
  l.refusal_wait = std::chrono::milliseconds(100);
  l.first_lockout = std::chrono::milliseconds(300);
  l.max_lockout = std::chrono::milliseconds(1200);
  l.forget_after = std::chrono::milliseconds(60'000);
  return l;
}

struct Rig {
  fakes::TempDir dir{"tw_remote_"};
  std::shared_ptr<store::Db> db = *store::Db::open(dir.file());
  net::Runtime runtime{{.workers = 2, .blocking_threads = 1}};
  std::mutex mutex;
  std::vector<bool> awake;                 // every keep_awake call
  std::vector<std::string> ran;            // every dispatched command
  std::vector<std::pair<std::string, nlohmann::json>> views;  // every set_view (null: cleared)
  std::atomic<int> gate{0};                // the publisher's session count
  std::atomic<int> slow_running{0}, slow_most{0};  // "slow" calls running now, and at most
  std::vector<NetAddr> interfaces = {{"lo", parse_ipv4("127.0.0.1")}, {"eth0", parse_ipv4("192.168.7.9")}};
  std::unique_ptr<RemoteAccess> remote;

  explicit Rig(ServerLimits limits = {}, SessionLimits session = quick_sessions()) {
    Deps deps;
    deps.db = db;
    deps.runtime = &runtime;
    deps.interfaces = [this] { return interfaces; };
    deps.assets = [](std::string_view) { return std::optional<shell::ResolvedAsset>({&kPageAsset, "text/html; charset=utf-8"}); };
    deps.keep_awake = [this](bool on) {
      std::lock_guard lock(mutex);
      awake.push_back(on);
    };
    deps.icon_host = "icons.example";
    deps.bind_override = parse_ipv4("127.0.0.1");
    deps.limits = limits;
    deps.session = session;
    deps.machine_name = "deskbox";
    deps.dispatch = [this](std::string name, std::shared_ptr<const nlohmann::json> args) {
      return fake_dispatch(this, std::move(name), std::move(args));
    };
    deps.set_view = [this](const std::string& client, const nlohmann::json* view) -> tw::Result<void> {
      if (view && !view->contains("mask")) return tw::fail("bad view: missing field `mask`");
      std::lock_guard lock(mutex);
      views.emplace_back(client, view ? *view : nlohmann::json());
      return {};
    };
    deps.sessions_changed = [this](int delta) { gate += delta; };
    remote = std::make_unique<RemoteAccess>(std::move(deps));
  }
  ~Rig() { remote.reset(); }

  std::optional<std::string> stored() { return db->kv_get("remote"); }
  std::vector<std::string> commands_run() {
    std::lock_guard lock(mutex);
    return ran;
  }
  // Initialised and listening on a free port.
  uint16_t serve() {
    remote->init();
    for (int tries = 0;; ++tries) {
      const uint16_t port = free_port();
      if (remote->remote_set(true, port, std::nullopt) || tries > 5) return port;
    }
  }
};

// ping -> "pong"; slow -> "slow" after 300 ms; echo -> its arguments; anything else unknown.
inline net::Task<tw::Result<nlohmann::json>> fake_dispatch(Rig* rig, std::string name,
                                                           std::shared_ptr<const nlohmann::json> args) {
  {
    std::lock_guard lock(rig->mutex);
    rig->ran.push_back(name);
  }
  if (name == "ping") co_return nlohmann::json("pong");
  if (name == "echo") co_return *args;
  if (name == "slow") {
    const int now = ++rig->slow_running;
    for (int most = rig->slow_most.load(); now > most && !rig->slow_most.compare_exchange_weak(most, now);) {
    }
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await t.async_wait(asio::use_awaitable);
    --rig->slow_running;
    co_return nlohmann::json("slow");
  }
  co_return tw::fail("unknown command '" + name + "'");
}

struct PhoneOptions {
  std::string host;  // the Host header; "127.0.0.1:{port}" when empty
  std::optional<std::string> origin;
  std::string source = "127.0.0.1";  // the local address to connect from
};

// A phone's WebSocket, blocking, with timeouts.
class Phone {
 public:
  using Options = PhoneOptions;

  // The upgrade's HTTP status: 101 when it was accepted, 0 when the connection failed.
  int open(uint16_t port, Options o = {}) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.open(tcp::v4(), ec);
    socket.bind(tcp::endpoint(asio::ip::make_address_v4(o.source), 0), ec);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return 0;
    if (o.origin) {
      ws_.set_option(beast::websocket::stream_base::decorator(
          [origin = *o.origin](beast::websocket::request_type& req) { req.set(http::field::origin, origin); }));
    }
    beast::websocket::response_type res;
    const std::string host = o.host.empty() ? "127.0.0.1:" + std::to_string(port) : o.host;
    ws_.handshake(res, host, "/ws", ec);
    retry_after_ = std::string(res[http::field::retry_after]);
    if (ec && res.result_int() == 0) return 0;
    return res.result_int();
  }
  std::string retry_after() const { return retry_after_; }

  bool send(std::string_view text, bool binary = false) {
    beast::error_code ec;
    ws_.binary(binary);
    ws_.write(asio::buffer(text.data(), text.size()), ec);
    return !ec;
  }
  // The next message, or nothing when none came in time or the connection ended (closed() says which).
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code result;
    ws_.async_read(buffer, [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
      timed_out_ = true;
      return std::nullopt;
    }
    if (result) {
      closed_ = true;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  nlohmann::json read_json(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    auto text = read(timeout);
    return text ? nlohmann::json::parse(*text) : nlohmann::json("(nothing)");
  }
  bool closed() const { return closed_; }
  bool timed_out() const { return timed_out_; }
  // Signs in; true on {"auth":"ok"}.
  bool sign_in(const std::string& code) {
    send(nlohmann::json{{"auth", code}}.dump());
    return read_json() == nlohmann::json{{"auth", "ok"}};
  }
  void drop() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_{io_};
  std::string retry_after_;
  bool closed_ = false;
  bool timed_out_ = false;
};

// Polls `test` for up to two seconds.
template <class F>
bool soon(F test, std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return test();
}

// One HTTP exchange on a fresh connection; status 0 when the connection failed or was dropped.
struct Got {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline Got http_get(uint16_t port, std::string_view target, http::verb verb = http::verb::get,
                    std::string body = {}) {
  Got got;
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return got;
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
