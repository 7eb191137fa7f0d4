// Remote access: a phone, or a browser on another computer, uses the same page as the desktop
// window over the network. This object owns the settings record (stored under the terminal
// database key "remote"), the access code, and the life of the HTTP server that serves the page
// and the phone's WebSocket.
//
// The access code, the status and the page addresses (which carry the code) are never logged.
//
// Start and stop are synchronous and never run on an I/O worker thread: a stop has closed the
// listener and every connection, signed in or not, before it returns, so the port can be bound
// again at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/runtime.h"
#include "remote/addresses.h"
#include "remote/config.h"
#include "remote/limits.h"
#include "remote/static_route.h"

namespace tw::store {
class Db;
}

namespace tw::remote {

// Runs one command of a signed-in phone: a JSON value or an error text.
using Dispatch =
    std::function<net::Task<tw::Result<nlohmann::json>>(std::string name, std::shared_ptr<const nlohmann::json> args)>;
// Sets (view given) or clears (null) a phone's chart view under its client key "remote:{n}"; an
// error text goes back to the phone as it is.
using SetView = std::function<tw::Result<void>(const std::string& client, const nlohmann::json* view)>;

struct Deps {
  std::shared_ptr<store::Db> db;  // the terminal database (key "remote")
  net::Runtime* runtime = nullptr;
  NetIfList interfaces = system_interfaces;
  AssetLookup assets = shell::resolve_asset;
  std::function<void(bool on)> keep_awake;  // keeps the machine awake while the server runs
  std::string icon_host;                    // the one outside host of the page's coin icons
  // Replaces the address choice (TARNWICK_REMOTE_BIND): the server binds it and the status lists
  // it alone, whatever tailscale_only says.
  std::optional<uint32_t> bind_override;
  ServerLimits limits;
  SessionLimits session;
  ByteSource random = system_random();
  Dispatch dispatch;
  SetView set_view;
  // Told +1 when a phone signs in and -1 when it goes, so a publisher can skip all work while no
  // phone is connected.
  std::function<void(int delta)> sessions_changed;
  std::string machine_name;  // the Host a phone may use besides IP literals and "localhost"
};

class RemoteAccess {
 public:
  explicit RemoteAccess(Deps deps);
  ~RemoteAccess();
  RemoteAccess(const RemoteAccess&) = delete;
  RemoteAccess& operator=(const RemoteAccess&) = delete;

  // Reads the stored record, repairs it and writes it back in normal form. Starts nothing.
  void init();
  // Starts the server when the record says enabled; a failure is logged and leaves enabled on.
  void start_if_enabled();

  // Stops, then binds and serves: "cannot listen on port {port}: {e}", or the Tailscale message.
  tw::Result<void> start();
  // Closes the listener and every connection; signs every client out.
  void stop();
  // The database's error when the record could not be stored.
  tw::Result<void> save_cfg();

  // {"clients","enabled","listen_from_env","listening","port","running","tailscale_only","token","urls"}:
  // "listening" is the address listened on (null while not running), "listen_from_env" whether
  // TARNWICK_REMOTE_BIND chose it (then tailscale_only is not in force).
  nlohmann::json status_json() const;
  // The port is checked first: below 1024, "choose a port between 1024 and 65535" and nothing
  // changes. A start that fails turns enabled off again, stores that and returns its error. Settings
  // that could not be stored apply all the same and answer "... applied but not saved: {e}".
  tw::Result<nlohmann::json> remote_set(bool enabled, std::optional<uint16_t> port, std::optional<bool> tailscale_only);
  // A new code, stored; a running server restarts (every client is signed out). A code that could
  // not be stored is in use all the same and answers "the new access code is in use but not saved: {e}".
  tw::Result<nlohmann::json> remote_new_token();

  // Sends the event to every signed-in phone; never waits. Nothing is copied while none is.
  void publish(std::string_view name, const nlohmann::json& payload);
  // The same for the phones of the listed client keys ("remote:<n>") only.
  void publish_to(const std::vector<std::string>& clients, std::string_view name, const nlohmann::json& payload);

  RemoteCfg cfg() const;
  size_t clients() const;
  // The port the running server listens on.
  std::optional<uint16_t> listening_port() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tw::remote
