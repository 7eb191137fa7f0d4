/*
 * Turns doubles into the page's number texts. `chars` writes one fixed or scientific conversion
 * with std::to_chars, and `to_fixed` and `to_precision4` build on it. The fmt_ helpers add the
 * sign, currency, suffix or thousands grouping, and print "N/A" for an absent or NaN value.
 */
#include "bt/context/jsfmt.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tw::bt::jsfmt {

namespace {

constexpr std::string_view kNa = "N/A";

// Room for the integer digits of the largest double (309), the point, nine decimals and a sign.
constexpr size_t kBuf = 512;

// Returns exactly the characters written, up to the end pointer that to_chars reports.
std::string chars(double x, std::chars_format format, int precision) {
  char buf[kBuf];
  auto r = std::to_chars(buf, buf + kBuf, x, format, precision);
  return std::string(buf, r.ptr);
}

bool absent(const std::optional<double>& x) { return !x || std::isnan(*x); }

}  // namespace

std::string to_fixed(unsigned digits, double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Only an exact zero is normalised; a small negative value such as -0.001 still prints "-0.00".
  if (x == 0) x = 0.0;  // drops the sign of a negative zero
  return chars(x, std::chars_format::fixed, static_cast<int>(digits));
}

std::string to_precision4(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return std::string(kNa);
  if (x == 0) return "0.000";
  // "d.ddde+XX": the exponent after rounding, so a carry to 10.000 has already moved it up.
  const std::string sci = chars(x, std::chars_format::scientific, 3);
  const size_t e_at = sci.find('e');
  int exponent = 0;
  // Parsing starts after "e" and skips a "+", which from_chars would not accept. to_chars writes
  // at least two exponent digits, so "e+04" is read as 4.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // Taking 3 - exponent decimals keeps four significant digits. 1234.5678 (exponent 3) takes 0
  // decimals, giving "1235"; 0.000123456 (exponent -4) takes 7, giving "0.0001235".
  if (exponent >= -6 && exponent <= 3) return to_fixed(static_cast<unsigned>(3 - exponent), x);
  // Rewrites the exponent without padding, so "1.235e+04" becomes "1.235e+4".
  return sci.substr(0, e_at) + (exponent >= 0 ? "e+" : "e-") + std::to_string(std::abs(exponent));
}

std::string fmt_pct(std::optional<double> x, unsigned digits) {
  if (absent(x)) return std::string(kNa);
  // -0.0 compares >= 0, so it gets "+" and prints "+0.00%".
  return (*x >= 0 ? "+" : "") + to_fixed(digits, *x) + "%";
}

std::string fmt_usd(std::optional<double> x) {
  if (absent(x)) return std::string(kNa);
  // The suffix is chosen on the unrounded magnitude, so 999999 prints "$1000.0K".
  const double a = std::fabs(*x);
  if (a >= 1e9) return "$" + to_fixed(2, *x / 1e9) + "B";
  if (a >= 1e6) return "$" + to_fixed(2, *x / 1e6) + "M";
  if (a >= 1e3) return "$" + to_fixed(1, *x / 1e3) + "K";
  return "$" + to_fixed(2, *x);
}

std::string fmt_ratio(std::optional<double> x) {
  if (absent(x)) return std::string(kNa);
  return to_fixed(2, *x) + "x";
}

std::string fmt_price(std::optional<double> x) {
  // An infinity is turned away first, as its text holds no point to split at.
  if (absent(x) || std::isinf(*x)) return std::string(kNa);
  // Negative values also take this path.
  if (*x < 1) return "$" + to_precision4(*x);
  const std::string text = to_fixed(4, *x);
  const size_t point = text.find('.');
  const std::string_view whole(text.data(), point);
  std::string_view fraction(text.data() + point + 1, text.size() - point - 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);

  std::string out = "$";
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it, so "65432"
    // becomes "65,432".
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (!fraction.empty()) out += "." + std::string(fraction);
  return out;
}

}  // namespace tw::bt::jsfmt
