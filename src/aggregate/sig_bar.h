// One closed footprint bar as input of the signal engine (signals.h). Built by
// SymbolFlow::sig_bars from live flow, or by callers that rebuild bars from fetched trades.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace tw::aggregate {

struct RowVol {
  double bid = 0;
  double ask = 0;
  friend bool operator==(const RowVol&, const RowVol&) = default;
};

struct SigBar {
  std::optional<double> open;   // open of the first minute of the bar that has a candle
  std::optional<double> high;   // highest minute high
  std::optional<double> low;    // lowest minute low
  std::optional<double> close;  // close of the last minute that has a candle
  int64_t t = 0;                // bar start, ms
  std::map<int64_t, RowVol> rows;  // grouped row -> traded size of the masked sources
  double delta = 0;             // sum over rows of (ask - bid)
  double vol = 0;               // sum over rows of (bid + ask)
  double venue_vol = 0;         // buy + sell size of the masked sources
  double lead_vol = 0;          // the part of venue_vol from source 0 (binance perpetual)
  double fallback_frac = 0;     // share of minutes whose prices came from the perpetual candle
};

}  // namespace tw::aggregate
