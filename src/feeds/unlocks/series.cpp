/*
 * Turns daily candles into a percent path around a reference day. It also reads Binance's 4-hour
 * candle, funding and long/short answers into time-sorted (time, value) points. The row readers in
 * the anonymous namespace accept times and values as numbers or as text. They drop any row they
 * cannot read, so a malformed or failed answer yields fewer points rather than an error.
 */
#include "feeds/unlocks/series.h"

#include "base/num.h"
#include "base/time_units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tw::feeds::unlocks {

namespace {

using nlohmann::json;

using base::kDayMs;

// JSON cannot carry NaN or infinity, so those become null.
json num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// A whole number within the signed 64-bit range. Binance's documented long/short rows write their
// `timestamp` as a text of digits, so such a text counts too.
std::optional<int64_t> time_of(const json& v) {
  // Values above INT64_MAX arrive as unsigned and are rejected here, e.g. 9223372036854775808.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^63 itself is out of range; every double below it in magnitude converts exactly when whole.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9.223372036854775808e18 || d >= 9.223372036854775808e18)
      return std::nullopt;
    return static_cast<int64_t>(d);
  }
  // Text goes through base::parse_i64; a text such as "2x" yields no time.
  if (v.is_string()) return base::parse_i64(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> value_of(const json& v) {
  std::optional<double> out;
  // Numbers and numeric text both count; any non-finite result is dropped below.
  if (v.is_number()) out = v.get<double>();
  else if (v.is_string()) out = base::parse_double(v.get_ref<const std::string&>());
  if (out && !std::isfinite(*out)) return std::nullopt;
  return out;
}

// Returns null both when the row is not an object and when the key is missing, so callers skip
// arrays and scalars without a separate type check.
const json* member(const json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

std::optional<Point> read_row(const json& row, Series kind) {
  if (kind == Series::candles_4h) {
    // A row needs at least five entries to reach the close at index 4.
    if (!row.is_array() || row.size() < 5) return std::nullopt;
    auto t = time_of(row[0]);
    auto close = value_of(row[4]);
    if (!t || !close) return std::nullopt;
    // The saturating add keeps an open time near INT64_MAX from overflowing when it is moved to
    // the candle's end.
    return Point{base::sat_add(*t, k4hMs), *close};
  }
  const char* time_key = kind == Series::funding ? "fundingTime" : "timestamp";
  const char* value_key = kind == Series::funding ? "fundingRate" : "longShortRatio";
  const json* t = member(row, time_key);
  const json* v = member(row, value_key);
  if (!t || !v) return std::nullopt;
  auto time = time_of(*t);
  auto value = value_of(*v);
  if (!time || !value) return std::nullopt;
  // Funding rates come as fractions; ×100 gives percent, so 0.0001 becomes 0.01.
  return Point{*time, kind == Series::funding ? *value * 100 : *value};
}

}  // namespace

json rel_path(const Candles& candles, int64_t day) {
  json out = json::array();
  if (candles.empty()) return out;
  const double first_open = std::get<1>(candles.front());
  // `!(x > 0)` also rejects a NaN open, which would make every percent NaN.
  if (!(first_open > 0)) return out;
  // Integer division truncates toward zero, so half a day before `day` gives 0, not -1. sat_sub
  // guards the difference against overflow.
  auto offset = [day](int64_t open_time) { return base::sat_sub(open_time, day) / kDayMs; };
  out.push_back(json::array({offset(std::get<0>(candles.front())), 0}));
  for (const auto& [open_time, open, close] : candles) {
    // Rounds to two decimals, halves away from zero. A close of 2.46912 on a first open of 2.0
    // gives 2345.6, then 2346, then 23.46.
    const double pct = std::round((close / first_open - 1) * 10'000) / 100;
    // The +1 is there because the close ends the candle's day.
    out.push_back(json::array({offset(open_time) + 1, num(pct)}));
  }
  return out;
}

std::vector<Point> series_rows(const json& answer, Series kind) {
  std::vector<Point> out;
  if (!answer.is_array()) return out;
  for (const json& row : answer) {
    if (auto p = read_row(row, kind)) out.push_back(*p);
  }
  // Stable, so rows with equal times keep the answer's order.
  std::stable_sort(out.begin(), out.end(), [](const Point& a, const Point& b) { return a.first < b.first; });
  return out;
}

json points_json(const std::vector<Point>& points) {
  json out = json::array();
  for (const auto& [t, v] : points) out.push_back(json::array({t, v}));
  return out;
}

}  // namespace tw::feeds::unlocks
