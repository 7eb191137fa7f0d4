// Integer and decimal helpers shared by every module, so the rounding rules live in one place.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tw::base {

// Division rounded toward minus infinity. `b` must not be 0; callers check their periods first.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Remainder with the sign of the divisor (non-negative for a positive divisor).
constexpr int64_t floor_mod(int64_t a, int64_t b) {
  // Taken from the truncated remainder so that a near the ends of the range cannot overflow.
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Sums that may be fed outside offsets stop at the ends of the range instead of wrapping.
constexpr int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

constexpr int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

constexpr int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

// A float converted to int64, truncated toward zero and saturating; NaN gives 0.
int64_t saturating_i64(double v);

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3) and converts, saturating.
int64_t round_half_away(double v);

// The shortest plain decimal text (no exponent) that reads back as the same double:
// 0.1 -> "0.1", 1e-7 -> "0.0000001", 42.0 -> "42". Not finite: "NaN", "inf", "-inf".
std::string shortest_decimal(double v);

// Parses a whole text as a decimal number (optional sign, digits, point, exponent). Leading or
// trailing junk, an empty text or a value out of range gives nothing.
std::optional<double> parse_double(std::string_view text);

// Parses a whole text as a signed 64-bit decimal integer with an optional leading '+' or '-'.
std::optional<int64_t> parse_i64(std::string_view text);

}  // namespace tw::base
