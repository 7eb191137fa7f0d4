/*
 * Sets up remote access and the commands that control it. init_remote wires RemoteAccess to the
 * database, the runtime, command dispatch, the hub's client views and the publisher, and
 * open_remote later starts it if it is enabled. Remote calls come in through remote_dispatch,
 * which accepts only commands marked Remote::yes and limits how much of the blocking pool they can
 * use. The three commands defined here are all Remote::no, so only the window can change remote
 * settings.
 */
#include "app/remote_commands.h"

#include <algorithm>
#include <cstdlib>

#include "app/command_groups.h"
#include "app/context.h"
#include "app/registry.h"
#include "hub/hub.h"
#include "hub/view.h"
#include "json/json.h"
#include "net/semaphore.h"
#include "remote/origin.h"
#include "remote/remote.h"
#include "shell/shell.h"

namespace tw::base {

// A TCP port: a whole number from 0 to 65535.
template <>
struct ArgType<uint16_t> {
  // JSON keeps non-negative integers as unsigned and negative ones as signed, so each form is
  // range-checked on its own. 8080 is read, while 70000 and -1 are refused.
  static Read<uint16_t> read(const nlohmann::json& v) {
    if (!v.is_number_integer()) return std::unexpected(invalid_type(v, "u16"));
    const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= 65535
                                             : v.get<int64_t>() >= 0 && v.get<int64_t>() <= 65535;
    if (!fits) return std::unexpected("invalid value: " + describe_found(v) + ", expected u16");
    return static_cast<uint16_t>(v.get<int64_t>());
  }
};

}  // namespace tw::base

namespace tw::app {

namespace {

Result<remote::RemoteAccess*> access(State& s) {
  if (!s.remote_access) return tw::fail("remote access is not running");
  return s.remote_access.get();
}

}  // namespace

// A null view clears the client's view. A four-element array is turned into an object before
// parsing, so ["BTC", 5, "g", 3] becomes symbol, tf_min, group and mask. Other shapes go to
// view_from_json as they are.
tw::Result<void> set_remote_view(State& state, const std::string& client, const nlohmann::json* view) {
  if (!state.hub) return tw::fail("the market hub is not running");
  if (!view) {
    state.hub->set_client_view(client, std::nullopt);
    return {};
  }
  nlohmann::json object = *view;
  if (view->is_array() && view->size() == 4)
    object = {{"symbol", (*view)[0]}, {"tf_min", (*view)[1]}, {"group", (*view)[2]}, {"mask", (*view)[3]}};
  auto read = hub::view_from_json(object);
  if (!read) return tw::fail("bad view: " + read.error().message);
  state.hub->set_client_view(client, std::move(*read));
  return {};
}

tw::Result<void> init_remote(State& state) {
  remote::Deps deps;
  deps.db = state.db;
  deps.runtime = &state.runtime;
  deps.keep_awake = [&shell = state.shell](bool on) { (void)shell.keep_awake(on); };
  deps.icon_host = kIconHost;
  // A set but malformed address stops initialisation. An empty value counts as unset.
  if (const char* bind = std::getenv("TARNWICK_REMOTE_BIND"); bind && *bind) {
    deps.bind_override = remote::parse_ipv4(bind);
    if (!deps.bind_override) return tw::fail(std::string("TARNWICK_REMOTE_BIND is not an IPv4 address: ") + bind);
  }
  deps.session = {};
  deps.machine_name = remote::machine_name();
  deps.dispatch = [&state](std::string name, std::shared_ptr<const nlohmann::json> args) {
    return remote_dispatch(state, std::move(name), std::move(args));
  };
  deps.set_view = [&state](const std::string& client, const nlohmann::json* view) { return set_remote_view(state, client, view); };
  deps.sessions_changed = [publisher = state.remote](int delta) { publisher->sessions_changed(delta); };
  state.remote_access = std::make_shared<remote::RemoteAccess>(std::move(deps));
  // The publisher holds only weak references, so a publish after RemoteAccess is destroyed is
  // silently skipped.
  std::weak_ptr<remote::RemoteAccess> weak = state.remote_access;
  state.remote->install(
      [weak](std::string_view name, const nlohmann::json& payload) {
        if (auto access = weak.lock()) access->publish(name, payload);
      },
      [weak](const std::vector<std::string>& clients, std::string_view name, const nlohmann::json& payload) {
        if (auto access = weak.lock()) access->publish_to(clients, name, payload);
      });
  // init runs only after the publish callbacks are installed.
  state.remote_access->init();
  return {};
}

tw::Result<void> open_remote(State& state) {
  if (state.remote_access) state.remote_access->start_if_enabled();
  return {};
}

// Half of the pool, but never less than one: 8 threads give 4, and 1 thread gives 1.
size_t remote_blocking_share(size_t blocking_threads) { return std::max<size_t>(1, blocking_threads / 2); }

net::Task<Reply> remote_dispatch(State& state, std::string name, std::shared_ptr<const nlohmann::json> args) {
  const Command* command = commands().find(name);
  // A command that exists but is not remote gets the same reply as one that does not exist.
  if (!command || command->remote != Remote::yes) co_return tw::fail("unknown command '" + name + "'");
  // Missing arguments become a JSON null.
  if (!args) args = std::make_shared<const nlohmann::json>();
  net::Permit permit;
  if (command->runs == Runs::blocking) {
    // Phones share at most half of the blocking pool, so the window's own reads never queue
    // behind a phone's (or many phones') long ones.
    static const net::Semaphore remote_share(remote_blocking_share(static_cast<size_t>(state.runtime.blocking_threads())));
    auto held = co_await remote_share.acquire();
    // The permit lives in the coroutine frame, so the slot stays taken until run_command finishes.
    permit = std::move(held);
  }
  co_return co_await run_command(*command, state, std::move(args), base::ArgStyle::remote);
}

std::vector<Command> remote_commands() {
  return {
      command("remote_status", Runs::blocking, Remote::no, no_args, [](State& s) -> Reply {
        auto r = access(s);
        if (!r) return std::unexpected(r.error());
        return (*r)->status_json();
      }),
      command("remote_set", Runs::blocking, Remote::no,
              args<bool, std::optional<uint16_t>, std::optional<bool>>("enabled", "port", "tailscaleOnly"),
              [](State& s, bool enabled, std::optional<uint16_t> port, std::optional<bool> tailscale_only) -> Reply {
                auto r = access(s);
                if (!r) return std::unexpected(r.error());
                return (*r)->remote_set(enabled, port, tailscale_only);
              }),
      command("remote_new_token", Runs::blocking, Remote::no, no_args, [](State& s) -> Reply {
        auto r = access(s);
        if (!r) return std::unexpected(r.error());
        return (*r)->remote_new_token();
      }),
  };
}

}  // namespace tw::app
