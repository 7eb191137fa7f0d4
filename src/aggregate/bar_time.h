// Bar alignment and the small encodings every view shares.
#pragma once

#include <cstdint>

#include "base/num.h"

namespace tw::aggregate {

inline constexpr int64_t kMinuteMs = 60'000;
inline constexpr int64_t kDayMs = 86'400'000;
inline constexpr int64_t kWeekMs = 604'800'000;
inline constexpr int64_t kThreeDaysMs = 259'200'000;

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
constexpr int64_t bar_start(int64_t t, int64_t tf) {
  return base::sat_sub(t, positive_mod(base::sat_add(t, bar_offset(tf)), tf));
}

constexpr int64_t minute_start(int64_t t) { return base::sat_mul(base::floor_div(t, kMinuteMs), kMinuteMs); }

// Source ids above 31 have no bit in a venue mask and so never take part.
constexpr bool in_mask(uint32_t mask, unsigned src) { return src < 32 && ((mask >> src) & 1U) != 0; }

// A cell key holds the source id in bits 48 to 55 and the price row in two's complement in bits
// 0 to 47.
constexpr uint64_t cell_key(unsigned src, int64_t row) {
  return (static_cast<uint64_t>(src & 0xFF) << 48) | (static_cast<uint64_t>(row) & 0xFFFF'FFFF'FFFFULL);
}
constexpr unsigned cell_src(uint64_t key) { return static_cast<unsigned>((key >> 48) & 0xFF); }
constexpr int64_t cell_row(uint64_t key) { return static_cast<int64_t>(key << 16) >> 16; }

// Row groupings below 1 count as 1.
constexpr int64_t effective_group(int64_t g) { return g < 1 ? 1 : g; }

}  // namespace tw::aggregate
