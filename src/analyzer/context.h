// What a window's own market data does not show: another large move of the coin in the days before,
// the on-chain alerts the watcher stored for the coin's token before the start, and the token unlocks
// of the week after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/detect.h"
#include "json/json.h"

namespace tw::store {
class Db;
}

namespace tw::analyzer {

struct Context {
  nlohmann::json onchain;  // {"alerts", "from", "lookback", "prior_move", "watcher_had_alerts"}
  nlohmann::json unlocks;  // the calendar items of the symbol in [start, start + 7 days]
  detect::Flags flags;     // "prior_move", the on-chain flags (when the watcher ran), "unlock_7d" (when ready)
};

struct ContextInput {
  std::string symbol;
  int64_t start = 0;
  int64_t t1 = 0;  // the end of the charted range, never before start
  const std::vector<detect::Move>* earlier_moves = nullptr;  // the coin's, on five-minute candles
  const std::vector<detect::Move>* run_moves = nullptr;      // the run's moves of the symbol
  const nlohmann::json* unlocks = nullptr;                   // the calendar snapshot of the run
  bool unlocks_ready = false;
};

// Reads the stored "onchain" alerts through `db`; a database error reads as none.
Context window_context(store::Db& db, const ContextInput& in);

}  // namespace tw::analyzer
