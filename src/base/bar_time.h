// Bar alignment, shared by the flow's views, candle resampling and the stored tick candles: a bar
// of length tf opens at t - ((t + offset) mod tf), with the non-negative remainder.
#pragma once

#include <cstdint>

#include "base/num.h"
#include "base/time_units.h"

namespace tw::base {

// Offset that moves weekly bars to Monday 00:00 UTC (the epoch was a Thursday) and three-day bars
// to 1970-01-02; every other length is aligned to the epoch.
constexpr int64_t bar_offset(int64_t tf) {
  if (tf > 0 && tf % kWeekMs == 0) return -345'600'000;
  if (tf == kThreeDaysMs) return -kDayMs;
  return 0;
}

// Non-negative remainder for b > 0 without the multiplication that overflows near the minimum.
constexpr int64_t positive_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// Start of the bar of length `tf` (> 0) holding `t`. Times near the ends of the range saturate
// instead of wrapping.
constexpr int64_t bar_start(int64_t t, int64_t tf) { return sat_sub(t, positive_mod(sat_add(t, bar_offset(tf)), tf)); }

}  // namespace tw::base
