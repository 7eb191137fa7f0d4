// What the remote-access tests share: a RemoteAccess over a fresh terminal database, bound to
// 127.0.0.1 with fake interfaces and a fake page, and a plain blocking HTTP client. The phone's
// WebSocket and the HTTP client are compiled once, in test_support.cpp, rather than in every test file
// that includes this.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/verb.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fakes/temp_dir.h"
#include "json/json.h"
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

  Phone();
  ~Phone();

  // The upgrade's HTTP status: 101 when it was accepted, 0 when the connection failed.
  int open(uint16_t port, Options o = {});
  std::string retry_after() const;

  bool send(std::string_view text, bool binary = false);
  // The next message, or nothing when none came in time or the connection ended (closed() says which).
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  nlohmann::json read_json(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  bool closed() const;
  bool timed_out() const;
  // Signs in; true on {"auth":"ok"}.
  bool sign_in(const std::string& code);
  void drop();

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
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

Got http_get(uint16_t port, std::string_view target, http::verb verb = http::verb::get, std::string body = {});

}  // namespace tw::remote::testing
