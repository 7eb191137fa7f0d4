/*
 * Provides saturating float-to-integer conversion, plain fixed-notation decimal text through
 * to_chars, and whole-text parsing through from_chars that also takes one leading plus.
 */
#include "base/num.h"

#include <charconv>
#include <system_error>

namespace tw::base {

int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // v now lies strictly between -2^63 and 2^63, so the truncating cast is defined.
  return static_cast<int64_t>(v);
}

int64_t round_half_away(double v) { return saturating_i64(std::round(v)); }

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The largest double takes 309 digits before the point in fixed form, and the smallest denormal
  // runs past 320 characters after it, so both fit.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return std::to_string(v);
  std::string out(buf, res.ptr);
  // -0.0 formats as "-0" and is shown as "0".
  if (out == "-0") out = "0";
  return out;
}

namespace {

// from_chars over the whole text, taking one leading '+' as well (from_chars itself only takes '-').
template <class T>
std::optional<T> parse_whole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') {
    ++first;
    // "+-5" is refused; once the '+' is stripped, from_chars would otherwise accept the '-'.
    if (first == last || *first == '-') return std::nullopt;
  }
  T v{};
  auto res = std::from_chars(first, last, v);
  // A result that stops short, as in "12x", is refused, and so is a value that from_chars reports
  // out of range.
  if (res.ec != std::errc() || res.ptr != last) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) { return parse_whole<double>(text); }

std::optional<int64_t> parse_i64(std::string_view text) { return parse_whole<int64_t>(text); }

}  // namespace tw::base
