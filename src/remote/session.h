// The phone's WebSocket session at /ws (inside the remote module only): who may upgrade, the
// guarded sign-in with the access code, then requests answered through the dispatcher and every
// published event pushed, until the phone goes or the server stops.
//
// Wire (one JSON text message each way, written compactly with sorted keys):
//   phone -> server   {"auth": code}  first;  then {"id": any, "cmd": name, "args": {...}}
//   server -> phone   {"auth":"ok"} | {"auth":"bad"}
//                     {"id":id,"ok":true,"value":v} | {"error":text,"id":id,"ok":false}
//                     {"ev":name,"payload":p}
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/runtime.h"
#include "remote/events.h"
#include "remote/guard.h"
#include "remote/limits.h"
#include "remote/refusals.h"
#include "remote/server.h"

namespace tw::remote {

using Dispatch =
    std::function<net::Task<tw::Result<nlohmann::json>>(std::string name, std::shared_ptr<const nlohmann::json> args)>;
// Sets (view given) or clears (null) a client's chart view; an error text goes to the phone as it is.
using SetView = std::function<tw::Result<void>(const std::string& client, const nlohmann::json* view)>;

// What every session shares; sessions keep it alive.
struct Sessions {
  explicit Sessions(const SessionLimits& l) : limits(l), guard(l), ring(l.event_ring) {}

  const SessionLimits limits;
  Dispatch dispatch;
  SetView set_view;
  std::function<void(int delta)> sessions_changed;  // the publisher's gate
  std::function<bool(std::string_view code)> code_matches;
  std::function<uint64_t()> generation;
  net::Runtime* runtime = nullptr;
  std::string machine;  // this machine's name, for the Host check

  Guard guard;
  RefusalLog refusals;
  EventRing ring;
  std::atomic<size_t> clients{0};    // signed in
  std::atomic<uint64_t> next_id{1};  // n of the next client key "remote:{n}"
};

// The route of GET /ws; runs on the connection's strand until the session ends.
boost::asio::awaitable<void> ws_session(std::shared_ptr<Sessions> sessions, std::shared_ptr<Conn> conn,
                                        beast::tcp_stream& stream, HttpRequest req);

}  // namespace tw::remote
