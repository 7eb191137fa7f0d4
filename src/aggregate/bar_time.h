// Bar alignment (base/bar_time.h) and the small encodings every view shares.
#pragma once

#include <cstdint>

#include "base/bar_time.h"
#include "base/num.h"

namespace tw::aggregate {

using base::bar_offset;
using base::bar_start;
using base::kDayMs;
using base::kMinuteMs;
using base::kThreeDaysMs;
using base::kWeekMs;
using base::positive_mod;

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
