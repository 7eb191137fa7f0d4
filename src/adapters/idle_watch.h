// The data-idle rule of a stream session: a session that still receives frames (heartbeats,
// acknowledgements) but no trades, on a symbol set whose trades normally come in quick succession, is
// dead in all but name. The watch records the gaps between frames that carried trades (a frame of 30
// trades counts once) and, once it knows their median and that median is short, sets a deadline one
// idle limit after the last trade-carrying frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tw::adapters::ws {

class IdleWatch {
 public:
  static constexpr size_t kMaxGaps = 50;
  static constexpr size_t kMinGapsForMedian = 5;

  // `started_ms` on the clock's steady scale; `limit_ms` the data-idle limit (the frame-idle limit).
  IdleWatch(int64_t started_ms, int64_t limit_ms) : started_(started_ms), limit_ms_(limit_ms) {}

  // A frame that yielded at least one trade arrived at steady time `now_ms`.
  void note_trade_frame(int64_t now_ms);

  // None while fewer than 5 gaps are known; else the gaps sorted ascending and the element at index
  // count / 2 (for an even count the upper of the two middle values).
  std::optional<int64_t> median_gap_ms() const;

  // Steady time at which the rule fires: last trade-carrying frame + limit, when the median is known and
  // below `median_below_ms`; none otherwise. It may already have passed.
  std::optional<int64_t> deadline_ms(int64_t median_below_ms) const;

  int64_t limit_ms() const { return limit_ms_; }
  const std::deque<int64_t>& gaps() const { return gaps_; }
  int64_t last_ms() const { return last_ms_; }  // ms from the start to the last trade-carrying frame
  bool seen() const { return seen_; }

 private:
  int64_t started_;
  int64_t limit_ms_;
  std::deque<int64_t> gaps_;
  int64_t last_ms_ = 0;
  bool seen_ = false;
};

}  // namespace tw::adapters::ws
