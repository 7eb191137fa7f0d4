// The browser shell's server: HTTP and WebSocket on 127.0.0.1, one thread of its own.
//
// It serves the page's compiled-in files (index.html with the page bridge added and the page's
// security policy) and carries the page interface over the WebSocket at /__tw/ws. That socket is
// opened only with the launch secret (?s=..., 32 random bytes, new at every launch) that the page
// address carries; without it the upgrade is refused with 403 and logged.
//
// Frames on the socket, one JSON object each:
//   page -> shell   {"id": 7, "cmd": "ping", "args": {...}}      (args may be absent or null)
//   shell -> page   {"id": 7, "ok": <value>}  or  {"id": 7, "err": "text"}
//                   {"event": "flow", "payload": <value>}
// A frame that is not such a call is refused and logged; the connection and the server go on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/context.h"
#include "shell/shell.h"

namespace tw::shell::browser {

class PageServer {
 public:
  // Gets every page call, on the server's thread; it must not wait.
  using OnCall = std::function<void(Call call)>;

  PageServer(Context context, OnCall on_call);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port). Connections wait in the backlog until start.
  tw::Result<void> listen(uint16_t port = 0);
  // Starts serving on the server's own thread.
  void start();
  // Stops serving and joins the thread; open connections are dropped.
  void stop();

  uint16_t port() const;
  // "http://127.0.0.1:{port}/?s={secret}"
  std::string address() const;

  // Thread-safe, never waits: sends the event to every open page connection.
  void broadcast(std::string_view event, const nlohmann::json& payload);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// index.html with the bridge script as the first element of its head.
std::string with_bridge(std::string_view index_html);

}  // namespace tw::shell::browser
