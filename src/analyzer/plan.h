// What a run decides before it measures anything: the coins it scans (from the exchange's contract
// list and, when asked, a volume floor), the quiet control windows it compares the moves with, and
// the per-coin groups of windows the measuring works through. Pure computations.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyzer/coin.h"
#include "analyzer/detect.h"
#include "analyzer/window.h"

namespace tw::analyzer {

// The trading USDT perpetuals of an "/fapi/v1/exchangeInfo" answer, in its order. The tick size is
// the first price filter's "tickSize", which must be a decimal text; anything else leaves the coin out.
std::vector<Coin> universe(const nlohmann::json& exchange_info);

// Symbol to 24-hour quote volume over a "/fapi/v1/ticker/24hr" list; a later row replaces an earlier.
std::map<std::string, double> quote_volumes(const nlohmann::json& tickers);

// FNV-1a, 64 bits.
uint64_t fnv1a64(std::string_view bytes);

struct ControlWindow {
  std::string symbol;
  int64_t start = 0;
  friend bool operator==(const ControlWindow&, const ControlWindow&) = default;
};

using CoinMove = std::pair<Coin, detect::Move>;

// Up to min(moves, 40) quiet windows spread over the coins with moves, chosen from the run id, so the
// same id and moves give the same windows. `moves` sorted by start, then symbol.
std::vector<ControlWindow> control_windows(std::string_view run_id, const std::vector<CoinMove>& moves, int64_t from,
                                           int64_t to, int64_t max_minutes);

struct CoinGroup {
  Coin coin;
  std::vector<Window> windows;  // the moves first, then the control windows
};

// One group per coin: its moves in list order, then its control windows whose symbol is in
// `coins`; fewest windows first, then by symbol.
std::vector<CoinGroup> group_windows(const std::vector<CoinMove>& moves, const std::vector<ControlWindow>& controls,
                                     const std::vector<Coin>& coins);

// The caveats every stored run carries.
const std::vector<std::string>& run_notes();

}  // namespace tw::analyzer
