// Pieces the poller loops share (private to the module).
#pragma once

#include "adapters/adapter.h"
#include "net/sleep.h"
#include "pollers/pollers.h"
#include "types/market.h"

#include <boost/asio/awaitable.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tw::pollers::detail {

// The pollers set no priority of their own.
inline constexpr reliability::Prio kPrio = reliability::Prio::live;

// A fresh copy of the watchlist once it holds a symbol, looking again every empty_watchlist_retry_ms.
inline boost::asio::awaitable<std::vector<std::string>> watched_symbols(const Polling& polling, const Host& host) {
  for (;;) {
    std::vector<std::string> symbols = host.watchlist();
    if (!symbols.empty()) co_return symbols;
    co_await net::sleep_for(*polling.clock, polling.config.empty_watchlist_retry_ms);
  }
}

// The adapters offering a perpetual market, in venue order.
inline std::vector<std::shared_ptr<adapters::ExchangeAdapter>> perpetual_venues(const Host& host) {
  std::vector<std::shared_ptr<adapters::ExchangeAdapter>> out;
  for (const auto& adapter : host.adapters().all()) {
    if (adapter && adapter->supports(types::Market::Perp)) out.push_back(adapter);
  }
  return out;
}

// A reading worth keeping: usd above 0 (false for NaN).
inline bool has_value(const types::OiPoint& point) { return point.usd > 0; }

// Runs a synchronous database call on the blocking pool. `write` must capture by reference only.
template <class F>
boost::asio::awaitable<void> on_db(const Polling& polling, F write) {
  co_await polling.runtime->blocking(std::move(write));
}

}  // namespace tw::pollers::detail
