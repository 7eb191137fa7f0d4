// Measuring one window: the 30 minutes before a move's start, or before a quiet control time. From
// the coin's loaded data it builds the window object (price candles, market snapshots every ten
// minutes, the values at the start, cumulative volume delta, the footprint block and, for a move, the
// move itself) and the flag map of yes/no features the pattern table counts. A flag is present only
// where the window had the data to decide it. Pure computation over data in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analyzer/coin.h"
#include "analyzer/detect.h"
#include "json/json.h"

namespace tw::store {
class Db;
}

namespace tw::analyzer {

// What every window of a run shares.
struct WindowCtx {
  bool footprint = true;      // the run's footprint switch
  nlohmann::json mcaps;       // base asset -> market cap, or null
  int64_t data_end = 0;       // the run's start, floored to the minute
  int64_t now_ms = 0;         // the wall clock when measuring (trades older than 47 hours are gone)
  nlohmann::json unlocks;     // the unlock calendar's snapshot taken at the run's start
  bool unlocks_ready = false;  // whether that snapshot was ever filled
  store::Db* db = nullptr;     // the stored on-chain alerts; without it a window gets no context
};

struct Measured {
  nlohmann::json object;  // keys in byte order
  detect::Flags flags;
};

// The window of `start`, with its move or none (a control window). Never fails.
// `run_moves` are the run's moves of the coin, for the prior-move test.
Measured window(const WindowCtx& ctx, const Coin& coin, const CoinData& data, int64_t start,
                        const std::optional<detect::Move>& move, const std::vector<detect::Move>& run_moves = {});

// The last closes of the hours closed at T and the current price, Wilder's RSI of 14; none with
// fewer than 15 values or without a minute closed at T.
std::optional<double> rsi_1h(const std::vector<detect::Bar>& hours, const std::vector<detect::Bar>& minutes, int64_t t);

// Annualised volatility in percent of the last 25 hourly closes closed at T; none under 6 returns.
std::optional<double> rv_1h(const std::vector<detect::Bar>& hours, int64_t t);

// Half away from zero to `decimals`.
double round_to(double v, int decimals);

}  // namespace tw::analyzer
