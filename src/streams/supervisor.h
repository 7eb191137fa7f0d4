// Stream supervision: one set of live trade sockets per venue and market for the symbols on the watch
// list. It owns no socket code: each session is one call of the adapter's run_trade_stream, and
// supervision starts, watches, stops and restarts those calls, reports each socket's state to the
// health map, and tells the hub when a socket went down and when it came back, so the gap is backfilled.
//
// Three levels: run_all starts one controller per venue and market the venue supports; a controller
// splits the watch list into sockets of at most max_symbols_per_socket symbols and re-plans when the list
// changes (a kept socket keeps its symbols; new symbols always go to new sockets); a connection loop
// runs one socket's sessions, forwards their trades to the hub (waiting while its channel is full, never
// dropping) and reconnects with back-off. Only an error of kind ErrorCode::NotSupported before the first
// connection gives a socket up for good; the words "not supported" in any other error's text do not.
#pragma once

#include "adapters/adapter.h"
#include "adapters/registry.h"
#include "base/clock.h"
#include "net/runtime.h"
#include "net/watch.h"
#include "streams/stream_hub.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::streams {

struct SupervisorConfig {
  int64_t venue_stagger_ms = 150;   // a controller waits venue index x this before its first plan
  int64_t socket_gap_ms = 250;      // between the sockets a plan starts (also after the last)
  int64_t backoff_start_ms = 1'000;
  int64_t backoff_max_ms = 30'000;
  int64_t backoff_extra_ms = 100;   // added to every back-off wait ...
  int64_t backoff_spread_ms = 400;  // ... with wall clock mod this, so sockets failing together spread out
  int64_t stale_after_ms = 45'000;  // down longer than this without reconnecting: stale
  size_t event_capacity = adapters::kStreamEventCapacity;
};

// What every controller and connection loop runs on. The runtime and the clock must outlive them.
struct Supervision {
  Supervision(net::Runtime& rt, base::Clock& c, SupervisorConfig cfg = {}) : runtime(&rt), clock(&c), config(cfg) {}
  net::Runtime* runtime;
  base::Clock* clock;
  SupervisorConfig config;
};

// Starts one controller per adapter (registry order) and market it supports (perpetual first), each
// subscribed to the hub's watch list. They run detached; the handles are for tests and shutdown.
std::vector<net::TaskHandle> run_all(const Supervision& sup, const adapters::Adapters& adapters,
                                     std::shared_ptr<StreamHub> hub);

// One venue and market; runs until the watch list closes (its sockets are then left to end by themselves).
boost::asio::awaitable<void> controller(Supervision sup, std::shared_ptr<adapters::ExchangeAdapter> adapter,
                                        types::Market market, std::shared_ptr<StreamHub> hub,
                                        net::WatchReceiver<WatchList> watchlist);

// How a connection loop ended, for its controller.
enum class LoopEnd : uint8_t { Running, Unwatched, Unsupported, HubClosed };

// One socket as its controller and its connection loop share it. `symbols` starts as the chunk the
// socket was started with and, at each attempt, keeps only those still watched: a symbol that left the
// list and comes back later is then new to the controller and gets a socket of its own, instead of
// waiting for this one's next reconnect.
struct SocketState {
  explicit SocketState(std::vector<std::string> chunk) : symbols(std::move(chunk)) {}
  std::vector<std::string> current() const {
    std::lock_guard lock(mutex);
    return symbols;
  }

  mutable std::mutex mutex;
  std::vector<std::string> symbols;  // under mutex
  std::atomic<LoopEnd> end{LoopEnd::Running};
};

// One socket: runs until none of its symbols is watched, the venue does not support the stream, the
// hub's trade channel closes, or it is aborted.
boost::asio::awaitable<void> connection_loop(Supervision sup, std::shared_ptr<adapters::ExchangeAdapter> adapter,
                                             types::Market market, std::shared_ptr<StreamHub> hub,
                                             std::shared_ptr<SocketState> socket);

}  // namespace tw::streams
