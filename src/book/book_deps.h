// What the order-book sampler needs of the live side, handed in by the hub: the REST gateway, the run
// time its book tasks are spawned on, the clock, and the hub's instrument metadata (only the tick size
// is read). Every duration is a field so that tests can run the sampler on short or virtual time.
#pragma once

#include "book/books.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tw::base {
class Clock;
}
namespace tw::net {
class Runtime;
}
namespace tw::reliability {
class Rest;
}

namespace tw::book {

struct BookConfig {
  int64_t stop_after_ms = 60'000;      // a book without a poll for this long stops and empties
  int64_t heat_after_ms = 60'000;      // samples are taken while a sample-asking poll is this recent
  int64_t connect_timeout_ms = 15'000;
  int64_t idle_ms = 20'000;            // a connection without any message for this long ends
  int64_t tick_ms = 1'000;             // trim and sample period
  int64_t first_wait_ms = 1'000;       // reconnect wait after the first failure, doubling ...
  int64_t max_wait_ms = 30'000;        // ... up to this; never reset while the task lives
  size_t max_samples = 1'800;
  double snapshot_weight = 20;
};

// Not an aggregate on purpose (temporaries of aggregates inside co_await are miscompiled here).
struct BookDeps {
  // The system clock, the process-wide registry and the Binance addresses from base::endpoint
  // ("binance.fapi", "binance.fstream"); rest, runtime and tick_size are left for the hub to set.
  BookDeps();

  std::shared_ptr<reliability::Rest> rest;
  net::Runtime* runtime = nullptr;  // must outlive every book task (the process's run time)
  base::Clock* clock = nullptr;
  // The tick size the hub recorded for a symbol when it was added; 0 when it has none.
  std::function<double(std::string_view symbol)> tick_size;
  std::shared_ptr<Books> books;
  std::string rest_base;  // Binance USD-M futures REST, e.g. https://fapi.binance.com
  std::string ws_base;    // Binance USD-M futures WebSocket, e.g. wss://fstream.binance.com
  BookConfig config;
  // Observes each reconnect wait before it is slept (diagnostics and tests); may be empty.
  std::function<void(std::string_view symbol, int64_t wait_ms)> on_wait;
};

}  // namespace tw::book
