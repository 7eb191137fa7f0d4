// Folding one-minute candles into bars of a longer length. Bars are aligned on the epoch (a bar
// opens at floor(open_time / tf) x tf, so 4h bars open at 00:00, 04:00, ... UTC), and a minute that
// is not complete at the cursor `limit` (open + 60,000 > limit) is ignored.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "bt/sim/candle.h"

namespace tw::bt::aggregate {

class Aggregator {
 public:
  // A bar length of 0 or less is refused.
  static Result<Aggregator> make(int64_t tf, int64_t limit);

  // Folds one minute in. Minutes are expected in ascending time; a minute whose bar is not the
  // last one starts a new bar.
  void push(const Candle& minute);

  const std::vector<Candle>& bars() const { return bars_; }
  std::vector<Candle> take() && { return std::move(bars_); }

 private:
  Aggregator(int64_t tf, int64_t limit) : tf_(tf), limit_(limit) {}
  std::vector<Candle> bars_;
  int64_t tf_;
  int64_t limit_;
};

// A new aggregator with that length and cursor, every candle pushed in order, its bars.
Result<std::vector<Candle>> aggregate(const std::vector<Candle>& minutes, int64_t tf, int64_t limit);

}  // namespace tw::bt::aggregate
