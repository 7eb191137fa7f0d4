// The open-interest and long/short sweep of the live market feed: every five minutes it walks the
// most traded perpetuals, asks Binance's futures-data service for each symbol's open-interest history
// and, every other pass, its global long/short account ratio, and raises "oi" and "ls" live events
// through the detector's cool-down, stored and emitted by market::publish. It runs at the lowest
// priority, 250 ms per symbol, and gives a pass up as soon as the shared Binance budget runs low.
#pragma once

#include "feeds/routed.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace tw::feeds {
class Host;
}

namespace tw::feeds::market {

class Market;

inline constexpr size_t kSweepMaxSymbols = 250;
// More futures-data requests than this in the last five minutes end a pass.
inline constexpr size_t kSweepFuturesDataCap = 400;
inline constexpr std::string_view kSweepPaused = "overview feed: OI sweep paused (rate budget in use)";

// (previous, last) of `member` in the last two elements of an array answer, each a JSON number or a
// text holding a finite decimal number; nothing when the answer is shorter or either cannot be read.
std::optional<std::pair<double, double>> last_two(const nlohmann::json& answer, std::string_view member);

// One pass (pass counts from 0: even passes also ask for the long/short ratio).
boost::asio::awaitable<void> sweep_pass(Host& host, Market& market, const Routed& routed, uint64_t pass);

// The task: the first pass after sweep_first_ms, then a pass every sweep_every_ms, at least
// sweep_min_gap_ms after the end of the one before.
boost::asio::awaitable<void> sweep_with(std::shared_ptr<Host> host, std::shared_ptr<Market> market, Routed routed);
// The same through the host's gateway.
boost::asio::awaitable<void> sweep(std::shared_ptr<Host> host, std::shared_ptr<Market> market);

}  // namespace tw::feeds::market
