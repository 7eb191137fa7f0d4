// The open-interest, funding and positioning pollers: six loops that keep the watched symbols' series
// current in the terminal database (for the charts) and their latest values in the hub's Latest (for
// the statistics card and the funding alerts). They never end and never stop on an error: a failing
// venue or request is skipped and the loop goes on after its usual pause.
//
//   loop_oi        every perpetual venue's live open interest; stored, except Binance's
//   loop_oi_fast   Binance's live open interest for the card, every 5 s, never stored
//   loop_oi_heal   Binance's 5-minute open-interest history (the only Binance open interest stored)
//   loop_funding   every perpetual venue's live funding, stored
//   loop_pos       Binance's long/short positioning, stored
//   bootstrap      funding and open-interest history of each newly watched symbol, once per process
//
// A reading whose usd value is not above 0 (NaN included) is dropped everywhere. Requests go out at
// the live priority. Database writes run on the runtime's blocking pool.
#pragma once

#include "base/clock.h"
#include "net/runtime.h"
#include "pollers/host.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tw::pollers {

inline constexpr const char* kLogTarget = "tarnwick::pollers";

// Every pause, in ms of the injected clock; the defaults are the production values.
struct PollerConfig {
  int64_t empty_watchlist_retry_ms = 3'000;  // loops that need symbols look again this often

  int64_t oi_call_gap_ms = 150;
  int64_t oi_pass_pause_ms = 30'000;
  int64_t oi_fast_pass_pause_ms = 5'000;
  int64_t oi_heal_adapter_gap_ms = 500;   // after each adapter-history call
  int64_t oi_heal_recent_gap_ms = 400;    // after each 5-minute history request
  int64_t oi_heal_pass_pause_ms = 180'000;
  uint64_t oi_heal_adapter_every = 40;    // the adapter history runs on passes divisible by this
  uint32_t oi_recent_points = 100;        // 5-minute points asked for per request
  int64_t funding_call_gap_ms = 150;
  int64_t funding_pass_pause_ms = 60'000;
  int64_t pos_call_gap_ms = 300;
  int64_t pos_pass_pause_ms = 300'000;
  int64_t bootstrap_pass_pause_ms = 5'000;
  uint32_t funding_history_limit = 200;

  // The Binance USD-M futures REST base address; empty: the "binance.fapi" endpoint.
  std::string binance_fapi_base;
};

// What every loop runs on. The runtime and the clock must outlive the loops.
struct Polling {
  Polling(net::Runtime& rt, base::Clock& c, PollerConfig cfg = PollerConfig()) : runtime(&rt), clock(&c), config(std::move(cfg)) {}
  net::Runtime* runtime;
  base::Clock* clock;
  PollerConfig config;
};

// Spawns the six loops in this order: loop_oi, loop_oi_fast, loop_oi_heal, loop_funding, loop_pos,
// bootstrap, and returns at once. They run detached; the handles are for tests and shutdown.
std::vector<net::TaskHandle> run(const Polling& polling, std::shared_ptr<Host> host);

boost::asio::awaitable<void> loop_oi(Polling polling, std::shared_ptr<Host> host);
boost::asio::awaitable<void> loop_oi_fast(Polling polling, std::shared_ptr<Host> host);
boost::asio::awaitable<void> loop_oi_heal(Polling polling, std::shared_ptr<Host> host);
boost::asio::awaitable<void> loop_funding(Polling polling, std::shared_ptr<Host> host);
boost::asio::awaitable<void> loop_pos(Polling polling, std::shared_ptr<Host> host);
boost::asio::awaitable<void> bootstrap(Polling polling, std::shared_ptr<Host> host);

}  // namespace tw::pollers
