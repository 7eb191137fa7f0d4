/*
 * Reads the flush limits, a drop value and an RSI value, from a text of the form "drop,rsi". Any
 * other text gives the default Limits. L() reads that text once from an environment variable and
 * keeps the result for the whole process.
 */
#include "base/num.h"
#include "feeds/flush/flush.h"

#include <cmath>
#include <cstdlib>

namespace tw::feeds::flush::limits {

namespace {

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // Cuts blanks from both ends. A text of only blanks returns an empty view, which then has to
  // fail to parse.
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::optional<double> finite(std::string_view s) {
  auto v = base::parse_double(trimmed(s));
  return v && std::isfinite(*v) ? v : std::nullopt;
}

}  // namespace

Limits from_text(std::optional<std::string_view> text) {
  if (!text) return {};
  // Splits at the first comma only, so everything after it, further commas included, is the RSI
  // side.
  const size_t comma = text->find(',');
  if (comma == std::string_view::npos) return {};
  auto drop = finite(text->substr(0, comma));
  auto rsi = finite(text->substr(comma + 1));
  if (!drop || !rsi) return {};  // a side that is not a finite number (text, "nan", "inf") means defaults
  return {*drop, *rsi};
}

const Limits& L() {
  // The function-local static is set up on the first call only, so a later change to the variable
  // has no effect.
  static const Limits limits = [] {
    const char* v = std::getenv("TARNWICK_FLUSH_TEST");
    return from_text(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return limits;
}

}  // namespace tw::feeds::flush::limits
