// One coin's market history around its windows, loaded in one go: perpetual candles at three
// intervals and the spot candles, open interest, the long/short and taker ratios, funding, mark and
// index prices, its earlier moves and (when asked) its footprint segments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aggregate/signal_config.h"
#include "analyzer/detect.h"
#include "analyzer/footprint.h"
#include "analyzer/net.h"
#include "analyzer/window.h"
#include "base/error.h"
#include "net/runtime.h"

namespace tw::analyzer {

// One coin of the universe.
struct Coin {
  std::string symbol;
  double tick = 0;  // the price step of the exchange's price filter
};

// The span every series of a coin covers, from its windows and the look-back's end `to`.
struct Anchors {
  int64_t first = 0;  // F: the earliest window start
  int64_t start = 0;  // A = F - 30 min: the earliest data start
  int64_t last = 0;   // L: the latest data end of all windows
  int64_t end = 0;    // E = max(L, A + 1 min): every series ends here (excluded)
};

// A window's data end: its start for a control window; a minute past the move's end, raised to `to`,
// but at most 31 minutes past the end, for a move.
int64_t data_end(const Window& w, int64_t to);
Anchors anchors(const std::vector<Window>& windows, int64_t to);

struct CoinData {
  std::vector<detect::Bar> m1;  // perpetual "1m" over [A - 1 day, E)
  std::string spot_symbol;
  std::vector<detect::Bar> h1;  // perpetual "1h" over [A - 110 h, E); empty when it failed
  std::vector<detect::Move> earlier_moves;  // on the "5m" candles of [F - 3 days, E)
  std::vector<FdPoint> oi, glsr, ttar, ttpr, taker;  // over [A - 10 min, E)
  std::vector<FundingPoint> funding;  // over [A - 9 h, E)
  std::vector<PricePoint> mark, index;  // over [A, E)
  std::vector<FpSeg> fp;
  std::optional<std::vector<detect::Bar>> spot_m1;  // over [A, E); absent when it failed or was empty
};

// What the loading needs of the run.
struct CoinLoad {
  int64_t to = 0;  // the look-back's end
  int64_t max_minutes = 15;
  double min_pct = 5;
  bool footprint = true;
  uint64_t max_trade_pages = 120;
  aggregate::SignalConfig sig_cfg;
};

// Loads the twelve series at once, then the footprint segments. Fails with "klines: {e}" when the
// one-minute perpetual candles fail, and with "cancelled" once the run is cancelled; every other
// series only leaves a gap.
net::Task<Result<CoinData>> fetch_coin(std::shared_ptr<Net> net, Coin coin, std::vector<Window> windows, CoinLoad load);

}  // namespace tw::analyzer
