// The trainer's candle record: one minute, or one bar of a higher timeframe. The rows of
// `candles_1m` and `candles_tf`, produced by the history clients and read by the trainer's chart,
// simulator and data panel.
#pragma once

#include <cstdint>

#include "base/time_units.h"

namespace tw::bt {

struct Candle {
  int64_t open_time = 0;  // ms
  double o = 0, h = 0, l = 0, c = 0;
  double volume = 0;  // base asset
  double quote_volume = 0;
  double taker_buy_base = 0;
  double taker_buy_quote = 0;
  int64_t trades = 0;
  friend bool operator==(const Candle&, const Candle&) = default;
};

using base::kDayMs;
using base::kMinuteMs;

}  // namespace tw::bt
