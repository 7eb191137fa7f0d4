// Footprint features of a coin's windows: the Binance perpetual aggregated trades around them are
// downloaded in merged segments (bounded per window and by the run's trade budget), rebuilt into
// one-minute footprint bars and run through the footprint signal engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aggregate/sig_bar.h"
#include "aggregate/signal_config.h"
#include "analyzer/detect.h"
#include "analyzer/net.h"
#include "analyzer/window.h"
#include "base/error.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::analyzer {

// One downloaded stretch of trades and the signals found in it.
struct FpSeg {
  std::string note;  // empty, a download's error text, or the budget's note
  std::vector<nlohmann::json> signals;
  std::string status;  // "ok", "truncated", "no_trades", "skipped", "error"
  int64_t from = 0;
  int64_t to = 0;          // exclusive
  int64_t covered_to = 0;  // trades were read up to here
  uint64_t trades = 0;
  int64_t group = 0;  // price-row group in ticks; 0 without trades
};

// A merged stretch of trade spans and the number of windows it serves.
struct Span {
  int64_t from = 0;
  int64_t to = 0;
  uint64_t windows = 1;
  friend bool operator==(const Span&, const Span&) = default;
};

inline constexpr int64_t kTradeHorizonMs = 169'200'000;  // the exchange keeps trades this far back: 47 hours

// One span per window whose pre-window starts after the cut-off, from an hour before its start (not
// before the cut-off) to its start (control) or six minutes past the move's end; then merged where
// they overlap or touch.
std::vector<Span> trade_segments(const std::vector<Window>& windows, int64_t cutoff);

// Ticks per price row that give about 25 rows over the median one-minute range, on the 1-2-5 series.
int64_t auto_group(const std::vector<detect::Bar>& candles, double tick);

// One-minute footprint bars from trades in time order; minutes without trades have none.
std::vector<aggregate::SigBar> sig_bars(double tick, const std::vector<Trade>& trades, int64_t group);

// The coin's segments; fails only with "cancelled". `candles` are its one-minute perpetual candles.
net::Task<Result<std::vector<FpSeg>>> footprint_segments(Net& net, std::string symbol, double tick,
                                                         std::vector<Window> windows, const std::vector<detect::Bar>& candles,
                                                         uint64_t max_trade_pages, aggregate::SignalConfig cfg);

}  // namespace tw::analyzer
