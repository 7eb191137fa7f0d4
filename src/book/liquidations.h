// The liquidation stream: every forced liquidation of any Binance USD-M perpetual worth at least
// 1,000 USD, watched or not, goes into the terminal database, which keeps three days of them. One
// task for the life of the process, reconnecting with a back-off of 2 s doubling to 60 s that starts
// over after every successful connection. Nothing is logged; malformed or small orders are skipped.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::base {
class Clock;
}
namespace tw::net {
class Runtime;
}
namespace tw::store {
class Db;
}

namespace tw::book {

struct Liquidation {
  int64_t ts = 0;  // ms
  std::string symbol;
  bool sell = false;  // a sell order: a long was liquidated
  double price = 0;
  double qty = 0;
};

struct LiqConfig {
  int64_t connect_timeout_ms = 15'000;
  int64_t read_timeout_ms = 300'000;  // a connection silent this long is dropped
  int64_t first_wait_ms = 2'000;
  int64_t max_wait_ms = 60'000;
  double min_usd = 1'000;
  int64_t prune_every_ms = 3'600'000;
  int64_t keep_ms = 259'200'000;  // three days
};

// Not an aggregate on purpose (temporaries of aggregates inside co_await are miscompiled here).
struct LiqDeps {
  // The system clock and the stream address from base::endpoint("binance.fstream", ...); db and
  // runtime are left for the caller.
  LiqDeps();

  std::shared_ptr<store::Db> db;
  net::Runtime* runtime = nullptr;  // database calls run on its blocking pool; inline when null
  base::Clock* clock = nullptr;
  std::string ws_base;  // Binance USD-M futures WebSocket, e.g. wss://fstream.binance.com
  LiqConfig config;
  // Observes each reconnect wait before it is slept (diagnostics and tests); may be empty.
  std::function<void(int64_t wait_ms)> on_wait;
};

// One combined-stream message of the all-market force-order stream read as a liquidation: nothing
// for a message that is not such an order, lacks a symbol, or is worth less than `min_usd`. An order
// without a trade time gets `now_ms`.
std::optional<Liquidation> read_force_order(std::string_view message, int64_t now_ms, double min_usd = 1'000);

// The task body; never returns (it ends only when aborted).
boost::asio::awaitable<void> run_liquidations(LiqDeps deps);

}  // namespace tw::book
