/*
 * Folds one-minute candles, expected in ascending order, into bars of length tf aligned on the
 * epoch, skipping any minute not complete at the cursor.
 */
#include "bt/store/aggregate.h"

#include <string>

#include "base/num.h"

namespace tw::bt::aggregate {

Result<Aggregator> Aggregator::make(int64_t tf, int64_t limit) {
  if (tf <= 0) return fail("bad bar length " + std::to_string(tf));
  return Aggregator(tf, limit);
}

void Aggregator::push(const Candle& k) {
  if (limit_ < k.open_time + kMinuteMs) return;
  // Floored division keeps negative times aligned: with tf of one hour, a minute opening at
  // -60,000 lands in the bar opening at -3,600,000.
  const int64_t open = base::floor_div(k.open_time, tf_) * tf_;
  if (!bars_.empty() && bars_.back().open_time == open) {
    Candle& bar = bars_.back();
    if (k.h > bar.h) bar.h = k.h;
    if (k.l < bar.l) bar.l = k.l;
    bar.c = k.c;
    bar.volume += k.volume;
    bar.quote_volume += k.quote_volume;
    bar.taker_buy_base += k.taker_buy_base;
    bar.taker_buy_quote += k.taker_buy_quote;
    bar.trades += k.trades;
    return;
  }
  // A minute whose bar differs from the last one starts a new bar, copied from that minute with
  // only its open moved back to the bar's start.
  Candle bar = k;
  bar.open_time = open;
  bars_.push_back(bar);
}

Result<std::vector<Candle>> aggregate(const std::vector<Candle>& minutes, int64_t tf, int64_t limit) {
  auto agg = Aggregator::make(tf, limit);
  if (!agg) return std::unexpected(agg.error());
  for (const auto& m : minutes) agg->push(m);
  return std::move(*agg).take();
}

}  // namespace tw::bt::aggregate
