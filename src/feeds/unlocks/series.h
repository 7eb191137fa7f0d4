// The pure pieces of the per-coin and around-the-unlock views: a price path in percent from daily
// candles, and the rows of Binance's candle, funding and long/short answers as (time, value) pairs.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json.h"

namespace tw::feeds::unlocks {

// A daily candle: (open time ms, open, close).
using Candle = std::tuple<int64_t, double, double>;
using Candles = std::vector<Candle>;

// [[day offset, percent], ...] against `day` (a UTC day start): a first point [offset of the first
// candle, 0], then one point a candle at its day offset + 1 (the close ends the day), the percent
// change of its close from the first open rounded to two decimals. Offsets are whole days, truncated
// toward zero. Empty without candles or when the first open is not above 0.
nlohmann::json rel_path(const Candles& candles, int64_t day);

// Which answer a row comes from; each has its own row reader.
enum class Series {
  candles_4h,  // klines rows: [open time, .., .., .., close, ...]; the point sits at the candle's end
  funding,     // {"fundingTime", "fundingRate"}; the value in percent
  top,         // {"timestamp", "longShortRatio"} of the top traders' positions
  crowd,       // {"timestamp", "longShortRatio"} of all accounts
};

inline constexpr int64_t k4hMs = 14'400'000;

using Point = std::pair<int64_t, double>;

// The usable rows of an answer by time (stable); not an array: none. A row is skipped when its time is
// not a whole number in the signed 64-bit range (or a text of one) or its value is neither a finite
// number nor a text that reads as one.
std::vector<Point> series_rows(const nlohmann::json& answer, Series kind);

// [[time, value], ...].
nlohmann::json points_json(const std::vector<Point>& points);

}  // namespace tw::feeds::unlocks
