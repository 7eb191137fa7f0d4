// Candle resampling. Candles are stored for a fixed set of base intervals; a chart may ask for any
// timeframe in minutes, which the candle loader builds from the largest stored base that divides
// it. Both functions are pure: loading the stored candles is the caller's.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "types/market.h"

namespace tw::aggregate {

// The shared candle record (t, o, h, l, c, v, tb, sv, stb), as the store keeps it.
using Candle = types::Candle;

struct BaseInterval {
  std::string_view label;  // "1m" ... "1w"
  int64_t minutes = 0;
  friend bool operator==(const BaseInterval&, const BaseInterval&) = default;
};

// The stored base intervals, ascending: 1m 3m 5m 15m 30m 1h 2h 4h 6h 8h 12h 1d 3d 1w.
const std::vector<BaseInterval>& base_intervals();

// The largest base whose minutes divide `minutes`; below 3 minutes (0 and negative included)
// "1m". Multiples of a week other than one week, and of three days other than three days, take
// "1d" (their bars do not open where those base candles do).
BaseInterval base_for(int64_t minutes);

// Folds ascending candles into bars of `tf_ms` (bar alignment as the flow's: epoch, Monday for
// weekly multiples, 1970-01-02 for three days). Consecutive candles of one bar merge: first open,
// highest high, lowest low (a number wins over NaN), last close, summed volumes. A timeframe of 0
// or below gives nothing.
std::vector<Candle> resample(const std::vector<Candle>& candles, int64_t tf_ms);

}  // namespace tw::aggregate
