/*
 * note_trade_frame keeps times relative to the start and a bounded window of gaps between
 * trade-carrying frames. median_gap_ms picks the middle gap from a partly sorted copy, and
 * deadline_ms turns a short median into an absolute steady time.
 */
#include "adapters/idle_watch.h"

#include <algorithm>
#include <array>

namespace tw::adapters::ws {

void IdleWatch::note_trade_frame(int64_t now_ms) {
  const int64_t t = now_ms - started_;
  if (seen_) {
    // Clamping at zero means a clock that steps back never records a negative gap.
    gaps_.push_back(std::max<int64_t>(0, t - last_ms_));
    while (gaps_.size() > kMaxGaps) gaps_.pop_front();
  }
  last_ms_ = t;
  seen_ = true;
}

std::optional<int64_t> IdleWatch::median_gap_ms() const {
  if (gaps_.size() < kMinGapsForMedian) return std::nullopt;
  // A fixed array of kMaxGaps needs no allocation, and nth_element places index count / 2 without
  // a full sort.
  std::array<int64_t, kMaxGaps> sorted{};
  std::copy(gaps_.begin(), gaps_.end(), sorted.begin());
  auto* end = sorted.begin() + gaps_.size();
  auto* mid = sorted.begin() + gaps_.size() / 2;
  std::nth_element(sorted.begin(), mid, end);
  return *mid;
}

std::optional<int64_t> IdleWatch::deadline_ms(int64_t median_below_ms) const {
  const auto median = median_gap_ms();
  if (!median || *median >= median_below_ms) return std::nullopt;
  // last_ms_ is counted from the start, so started_ is added back. Started at 1000, last frame
  // 1500 later, limit 70000: the deadline is 72500.
  return started_ + last_ms_ + limit_ms_;
}

}  // namespace tw::adapters::ws
