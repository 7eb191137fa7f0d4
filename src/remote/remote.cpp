/*
 * Runs the remote-access server for phones: RemoteAccess owns a shared Impl that holds the
 * settings, the sessions' shared state and the running Server. A lifecycle mutex lets one start or
 * stop run at a time, and each stop advances a generation counter that routes and sessions read
 * through weak pointers, so a callback that outlives the Impl reads 0. Settings are read under a
 * shared lock and copied, and save_cfg writes them to the database. An event is serialised only
 * when some session is subscribed, and is then pushed once to the sessions' ring.
 */
#include "remote/remote.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "base/secret.h"
#include "base/stage_times.h"
#include "json/json.h"
#include "net/runtime.h"
#include "remote/server.h"
#include "remote/session.h"
#include "store/db.h"

namespace tw::remote {

namespace {
constexpr std::string_view kTarget = "tarnwick::remote";
}

struct RemoteAccess::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(Deps d)
      : deps(std::move(d)), policy(page_policy(deps.icon_host)), sessions(std::make_shared<Sessions>(deps.session)) {
    sessions->dispatch = deps.dispatch;
    sessions->set_view = deps.set_view;
    sessions->sessions_changed = deps.sessions_changed;
    sessions->runtime = deps.runtime;
    sessions->machine = deps.machine_name;
  }

  Deps deps;
  const std::string policy;
  std::shared_ptr<Sessions> sessions;

  mutable std::shared_mutex cfg_lock;
  RemoteCfg cfg;  // before init: no code, disabled, 8787

  std::mutex lifecycle;  // one start or stop at a time
  mutable std::mutex running_lock;
  std::shared_ptr<Server> running;

  std::atomic<uint64_t> generation{0};  // advanced by every stop

  RemoteCfg copy() const {
    std::shared_lock lock(cfg_lock);
    return cfg;
  }

  void keep_awake(bool on) const {
    if (deps.keep_awake) deps.keep_awake(on);
  }

  // The server is taken out under running_lock but closed after it is released, so listening_port
  // and status_json do not wait on the close.
  void stop_locked() {
    std::shared_ptr<Server> server;
    {
      std::lock_guard lock(running_lock);
      server = std::exchange(running, nullptr);
    }
    if (server) server->close();
    keep_awake(false);
    // Advanced even when nothing was running; start_locked calls this first, so every start
    // advances the generation too.
    generation.fetch_add(1);
  }

  Server::Routes routes(const RemoteCfg& c) {
    Server::Routes r;
    r.page = [assets = deps.assets, policy = policy](std::string_view target) {
      return static_route(target, assets, policy);
    };
    // Held weakly so the server's routes do not keep the Impl alive; once it is gone the
    // generation reads as 0.
    std::weak_ptr<Impl> weak = weak_from_this();
    r.generation = [weak]() -> uint64_t {
      auto self = weak.lock();
      return self ? self->generation.load() : 0;
    };
    r.ws = [sessions = sessions](std::shared_ptr<Conn> conn, beast::tcp_stream& stream, HttpRequest req) {
      return ws_session(sessions, std::move(conn), stream, std::move(req));
    };
    r.refused = [sessions = sessions](uint32_t peer, std::string line) { sessions->refusals.refused(peer, line); };
    // With a bind override the Tailscale-only admission is not applied, as status_json reports.
    if (c.tailscale_only && !deps.bind_override) {
      r.admit = [](uint32_t peer) { return in_shared_space(peer); };
    }
    return r;
  }

  tw::Result<void> start_locked() {
    stop_locked();
    const RemoteCfg c = copy();
    std::vector<NetAddr> addrs;
    // Interfaces are listed only when the address must be chosen among them.
    if (c.tailscale_only && !deps.bind_override && deps.interfaces) addrs = deps.interfaces();
    auto address = bind_address(c, addrs, deps.bind_override);
    if (!address) return std::unexpected(address.error());
    if (!deps.runtime) return tw::fail("remote access has no run time");
    auto server = Server::listen(deps.runtime->executor(), *address, c.port, routes(c), deps.limits);
    if (!server) return std::unexpected(server.error());
    (*server)->serve();
    keep_awake(true);
    // running is set last, under running_lock, so readers see either no server or one that already
    // serves.
    std::lock_guard lock(running_lock);
    running = std::move(*server);
    return {};
  }
};

RemoteAccess::RemoteAccess(Deps deps) : impl_(std::make_shared<Impl>(std::move(deps))) {
  std::weak_ptr<Impl> weak = impl_;
  // An empty token never matches, so while no code is set every sign-in is refused; a set code is
  // compared through base::same_secret.
  impl_->sessions->code_matches = [weak](std::string_view code) {
    auto self = weak.lock();
    if (!self) return false;
    std::shared_lock lock(self->cfg_lock);
    return !self->cfg.token.empty() && base::same_secret(code, self->cfg.token);
  };
  impl_->sessions->generation = [weak]() -> uint64_t {
    auto self = weak.lock();
    return self ? self->generation.load() : 0;
  };
}

namespace {

// {"ev":name,"payload":...}: written around the payload's own text rather than through an object
// holding a copy of it (a cascade's "flow" payloads list hundreds of trades).
std::shared_ptr<const std::string> event_text(std::string_view name, const nlohmann::json& payload) {
  const auto began = std::chrono::steady_clock::now();
  // Invalid UTF-8 in strings is replaced instead of throwing, so a bad payload still makes an
  // event.
  auto dump = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  auto text = std::make_shared<const std::string>("{\"ev\":" + dump(nlohmann::json(name)) + ",\"payload\":" +
                                                  dump(payload) + "}");
  // Only "flow" events have their serialisation time recorded.
  if (name == "flow")
    base::stages::record_us(base::stages::Stage::event_json, std::chrono::duration_cast<std::chrono::microseconds>(
                                                                 std::chrono::steady_clock::now() - began).count());
  return text;
}

}  // namespace

void RemoteAccess::publish(std::string_view name, const nlohmann::json& payload) {
  auto& ring = impl_->sessions->ring;
  // subscribers() is an atomic read, so with nobody subscribed the payload is not even serialised
  // and no lock is taken.
  if (ring.subscribers() == 0) return;
  ring.push(event_text(name, payload));
}

void RemoteAccess::publish_to(const std::vector<std::string>& clients, std::string_view name,
                              const nlohmann::json& payload) {
  auto& ring = impl_->sessions->ring;
  // An event for no listed client is neither serialised nor pushed.
  if (ring.subscribers() == 0 || clients.empty()) return;
  auto text = event_text(name, payload);
  // Only events sent to listed clients carry a push time; publish leaves it at its default value.
  ring.push(std::move(text), std::make_shared<const std::vector<std::string>>(clients), std::chrono::steady_clock::now());
}

size_t RemoteAccess::clients() const { return impl_->sessions->clients.load(); }

// Closes the server as stop does, under the lifecycle lock, but does not advance the generation.
RemoteAccess::~RemoteAccess() {
  std::lock_guard lock(impl_->lifecycle);
  std::shared_ptr<Server> server;
  {
    std::lock_guard running(impl_->running_lock);
    server = std::exchange(impl_->running, nullptr);
  }
  if (server) {
    server->close();
    impl_->keep_awake(false);
  }
}

void RemoteAccess::init() {
  std::optional<std::string> stored;
  if (impl_->deps.db) stored = impl_->deps.db->kv_get(kStoreKey);
  // The repaired settings replace those in memory and are written back, so the stored form matches
  // what is in force.
  RemoteCfg repaired = repair(stored, impl_->deps.random);
  {
    std::unique_lock lock(impl_->cfg_lock);
    impl_->cfg = std::move(repaired);
  }
  // The failure is logged only when a database exists; without one save_cfg always fails.
  if (auto saved = save_cfg(); !saved && impl_->deps.db)
    TW_LOG_WARN(kTarget, "remote access settings not stored: {}", saved.error().message);
}

void RemoteAccess::start_if_enabled() {
  if (!cfg().enabled) return;
  if (auto started = start(); !started)
    TW_LOG_WARN(kTarget, "remote access could not start: {}", started.error().message);
}

tw::Result<void> RemoteAccess::start() {
  std::lock_guard lock(impl_->lifecycle);
  return impl_->start_locked();
}

void RemoteAccess::stop() {
  std::lock_guard lock(impl_->lifecycle);
  impl_->stop_locked();
}

tw::Result<void> RemoteAccess::save_cfg() {
  if (!impl_->deps.db) return tw::fail("the terminal database is not open");
  return impl_->deps.db->kv_set(kStoreKey, stored_form(impl_->copy()));
}

RemoteCfg RemoteAccess::cfg() const { return impl_->copy(); }

std::optional<uint16_t> RemoteAccess::listening_port() const {
  std::lock_guard lock(impl_->running_lock);
  if (!impl_->running) return std::nullopt;
  return impl_->running->port();
}

nlohmann::json RemoteAccess::status_json() const {
  const RemoteCfg c = impl_->copy();
  bool running = false;
  nlohmann::json bound = nullptr;
  {
    std::lock_guard lock(impl_->running_lock);
    running = impl_->running != nullptr;
    if (running) bound = dotted(impl_->running->address());
  }
  nlohmann::json urls = nlohmann::json::array();
  // URLs are built only while enabled, and the interfaces are listed anew on each call.
  if (c.enabled && impl_->deps.interfaces) urls = url_list(c, impl_->deps.interfaces(), impl_->deps.bind_override);
  // "listening" and "listen_from_env" tell what really listens: TARNWICK_REMOTE_BIND replaces the
  // address choice, and with it "Tailscale only" is not in force.
  return {{"clients", impl_->sessions->clients.load()},
          {"enabled", c.enabled},
          {"listen_from_env", impl_->deps.bind_override.has_value()},
          {"listening", std::move(bound)},
          {"port", c.port},
          {"running", running},
          {"tailscale_only", c.tailscale_only},
          {"token", c.token},
          {"urls", std::move(urls)}};
}

tw::Result<nlohmann::json> RemoteAccess::remote_set(bool enabled, std::optional<uint16_t> port,
                                                    std::optional<bool> tailscale_only) {
  // The port is checked before anything changes, so a refused call leaves no half-made setting.
  if (port && *port < kLowestPort) return tw::fail("choose a port between 1024 and 65535");
  {
    std::unique_lock lock(impl_->cfg_lock);
    if (tailscale_only) impl_->cfg.tailscale_only = *tailscale_only;
    if (port) impl_->cfg.port = *port;
    impl_->cfg.enabled = enabled;
  }
  auto saved = save_cfg();
  if (enabled) {
    // A failed start turns enabled off again and stores that; the result of that save is not
    // checked, and the earlier save result is then ignored.
    if (auto started = start(); !started) {
      {
        std::unique_lock lock(impl_->cfg_lock);
        impl_->cfg.enabled = false;
      }
      (void)save_cfg();
      return std::unexpected(started.error());
    }
  } else {
    stop();
  }
  // In force all the same until the next start, and said so: the page must not show it as kept.
  if (!saved) return tw::fail("remote access settings applied but not saved: " + saved.error().message);
  return status_json();
}

tw::Result<nlohmann::json> RemoteAccess::remote_new_token() {
  std::string code = new_access_code(impl_->deps.random);
  bool enabled = false;
  {
    std::unique_lock lock(impl_->cfg_lock);
    impl_->cfg.token = std::move(code);
    enabled = impl_->cfg.enabled;
  }
  auto saved = save_cfg();
  // When enabled the server is restarted, which also advances the generation; a failed restart is
  // ignored here.
  if (enabled) (void)start();
  // The new code is the one in force; after a restart the stored one would be again.
  if (!saved) return tw::fail("the new access code is in use but not saved: " + saved.error().message);
  return status_json();
}

}  // namespace tw::remote
