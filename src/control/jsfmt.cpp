/*
 * Reads and writes numbers so that the digits match JavaScript's parseFloat and toFixed, then
 * builds the card's percent, dollar, ratio and price texts on top of to_fixed. to_fixed never
 * rounds through a double: exact_decimal expands the double's binary value into all of its decimal
 * digits with Big, and bump carries a rounding increment through that digit string.
 * parse_float_str rebuilds the longest number prefix as plain text and hands it to
 * std::from_chars. When from_chars reports out of range, parse_float_str itself decides between
 * infinity and zero.
 */
#include "control/jsfmt.h"

#include "control/text.h"
#include "json/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tw::control::jsfmt {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits of a non-negative big number, least significant limb first, base 1e9.
struct Big {
  // Each limb holds 0 to 999,999,999, lowest first, and there is always at least one. For example,
  // 1,234,567,890,123 is {567890123, 1234}.
  std::vector<uint32_t> limbs;

  // The do-while stores zero as the single limb {0}, so text() always has a back() to read.
  explicit Big(uint64_t v) {
    do {
      limbs.push_back(static_cast<uint32_t>(v % 1'000'000'000));
      v /= 1'000'000'000;
    } while (v);
  }
  // The largest factor passed in is 5^12 = 244,140,625, so l * m + carry stays far below 2^64.
  void mul(uint32_t m) {
    uint64_t carry = 0;
    for (auto& l : limbs) {
      const uint64_t p = static_cast<uint64_t>(l) * m + carry;
      l = static_cast<uint32_t>(p % 1'000'000'000);
      carry = p / 1'000'000'000;
    }
    // The carry left after the top limb can exceed one limb, so it is split over as many new limbs
    // as it needs.
    while (carry) {
      limbs.push_back(static_cast<uint32_t>(carry % 1'000'000'000));
      carry /= 1'000'000'000;
    }
  }
  // The top limb is written unpadded and every lower limb is zero-padded to nine digits. For
  // example, limbs {5, 12} give "12" + "000000005".
  std::string text() const {
    std::string out = std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
      std::string part = std::to_string(limbs[i]);
      out.append(9 - part.size(), '0');
      out += part;
    }
    return out;
  }
};

// The exact decimal value of a finite |x|: its digits and how many of them are fractional.
std::pair<std::string, size_t> exact_decimal(double x) {
  // fabs clears the sign bit, so bits >> 52 is the 11-bit biased exponent alone; to_fixed adds the
  // "-" itself.
  const uint64_t bits = std::bit_cast<uint64_t>(std::fabs(x));
  const int exp_bits = static_cast<int>(bits >> 52);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  int e;
  // A subnormal or zero has no implicit leading bit, and its scale is fixed at 2^-1074.
  if (exp_bits == 0) {
    e = -1074;
  } else {
    // A normal value gets the implicit 1 at bit 52, so value = mant * 2^e. For 1.0, exp_bits is
    // 1023 and e is -52, giving 2^52 * 2^-52.
    mant |= uint64_t{1} << 52;
    e = exp_bits - 1075;
  }
  Big n(mant);
  size_t frac = 0;
  if (e >= 0) {
    // A non-negative exponent is an integer: the mantissa is doubled e times, and no digits are
    // fractional.
    for (int i = 0; i < e; ++i) n.mul(2);
  } else {
    // m / 2^k = m * 5^k / 10^k
    for (int k = -e; k > 0;) {
      // The factor 5^k is applied in chunks of at most 5^12, so each chunk fits one uint32_t
      // multiplier.
      const int step = std::min(k, 12);
      uint32_t p = 1;
      for (int i = 0; i < step; ++i) p *= 5;
      n.mul(p);
      k -= step;
    }
    // For 0.5, e is -53 and mant is 2^52, so the digits are 2^52 * 5^53 = 5 followed by 52 zeros,
    // with 53 fractional. The digit string can be shorter than frac for small values.
    frac = static_cast<size_t>(-e);
  }
  return {n.text(), frac};
}

// Adds one at the last digit, carrying through nines; a carry out of the first digit adds a "1".
void bump(std::string& digits) {
  // For example, "199" becomes "200", "99" becomes "100", and an empty string becomes "1".
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      return;
    }
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

double parse_float_str(std::string_view s) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  size_t i = 0;
  // text::white_space_at gives the byte length of a white-space character at i, or 0, so
  // multi-byte spaces are skipped whole.
  while (i < s.size()) {
    const size_t n = text::white_space_at(s, i);
    if (!n) break;
    i += n;
  }
  bool negative = false;
  // At most one sign is read, and it is applied only at the end, so "-0" yields -0.0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The match is case-sensitive and may be followed by anything, so "Infinityx" is infinity and
  // "infinity" falls through to NaN.
  if (s.substr(i).starts_with("Infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  const size_t int_start = i;
  while (i < s.size() && digit(s[i])) ++i;
  const std::string_view int_digits = s.substr(int_start, i - int_start);
  std::string_view frac_digits;
  // The point is consumed only with a digit on at least one side: "5." reads as 5, while "." alone
  // leaves both digit views empty.
  if (i < s.size() && s[i] == '.') {
    const size_t f = i + 1;
    size_t j = f;
    while (j < s.size() && digit(s[j])) ++j;
    if (!int_digits.empty() || j > f) {
      frac_digits = s.substr(f, j - f);
      i = j;
    }
  }
  // "", "-" and "." have no digits and give NaN. "0x1A" still reads its leading "0".
  if (int_digits.empty() && frac_digits.empty()) return nan;
  // An exponent counts only when complete: "1e" and "1e+" read as 1.
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    bool exp_negative = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
    if (j < s.size() && digit(s[j])) {
      // The clamp at 1e9 keeps exponent * 10 from overflowing int64_t while leaving the exponent
      // far beyond a double's range.
      for (; j < s.size() && digit(s[j]); ++j) exponent = std::min<int64_t>(exponent * 10 + (s[j] - '0'), 1'000'000'000);
      if (exp_negative) exponent = -exponent;
    }
  }
  // The rebuilt text has no sign and a leading "0" when the integer part is empty, so "+.5" is
  // read as "0.5".
  std::string number(int_digits.empty() ? "0" : int_digits);
  if (!frac_digits.empty()) {
    number += '.';
    number += frac_digits;
  }
  // A zero exponent is left out, which also covers "1e" and "1e+".
  if (exponent) number += "e" + std::to_string(exponent);
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: which one follows from where the first significant digit sits.
    const size_t int_lead = int_digits.find_first_not_of('0');
    int64_t magnitude;
    if (int_lead != std::string_view::npos) {
      // The magnitude is the count of integer digits from the first non-zero one, plus the
      // exponent. "1e400" gives 1 + 400 > 0, so infinity; "1e-400" gives -399, so zero.
      magnitude = static_cast<int64_t>(int_digits.size() - int_lead) + exponent;
    } else {
      const size_t frac_lead = frac_digits.find_first_not_of('0');
      // All-zero digits take a far negative magnitude, so "0.0000e999999999999" comes out as zero.
      magnitude = frac_lead == std::string_view::npos ? std::numeric_limits<int64_t>::min() / 2
                                                      : exponent - static_cast<int64_t>(frac_lead);
    }
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return nan;
  }
  // The sign is applied last, so "-1e400" gives -infinity and "-1e-400" gives -0.0.
  return negative ? -value : value;
}

double parse_float(const nlohmann::json& value) {
  // A JSON string goes through the text parser; a JSON number is converted directly; booleans,
  // null, arrays and objects give NaN.
  if (value.is_string()) return parse_float_str(value.get_ref<const std::string&>());
  if (value.is_number()) return value.get<double>();
  return std::numeric_limits<double>::quiet_NaN();
}

std::string to_fixed(double x, int decimals) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Negative decimals count as 0, and any above kMaxDecimals count as kMaxDecimals.
  const size_t d = static_cast<size_t>(std::clamp(decimals, 0, kMaxDecimals));
  auto [digits, frac] = exact_decimal(x);
  // At least one whole digit.
  if (digits.size() <= frac) digits.insert(0, frac + 1 - digits.size(), '0');
  // First to 60 fractional digits, half to even on the exact value.
  const size_t sixty = static_cast<size_t>(kMaxDecimals);
  // Rounding happens in two steps: first half to even at 60 decimals on the exact digits, then
  // half away from zero at d, looking only at the one digit after the kept ones.
  if (frac > sixty) {
    const size_t keep = digits.size() - (frac - sixty);
    const char next = digits[keep];
    const bool rest_zero = digits.find_first_not_of('0', keep + 1) == std::string::npos;
    const bool odd = keep > 0 && (digits[keep - 1] - '0') % 2 == 1;
    digits.resize(keep);
    // The first dropped digit decides: above 5 rounds up, and exactly 5 rounds up unless the rest
    // is all zeros and the kept digit is even.
    if (next > '5' || (next == '5' && (!rest_zero || odd))) bump(digits);
    frac = sixty;
  }
  // Padding to exactly 60 fractional digits lets the second step find the cut by counting from the
  // end.
  digits.append(sixty - frac, '0');
  // Then to d, half away from zero.
  const size_t keep = digits.size() - (sixty - d);
  // Only this single digit is checked. For 1.005, stored as 1.00499..., d = 2 keeps "100" and sees
  // '4', so the result is "1.00". When d is 60, nothing is dropped.
  const bool up = d < sixty && digits[keep] >= '5';
  digits.resize(keep);
  if (up) bump(digits);
  // The minus comes from x itself, so -0.0 prints "0.00" while -0.004 prints "-0.00".
  std::string out = x < 0 ? "-" : "";
  if (d == 0) return out + digits;
  out += digits.substr(0, digits.size() - d);
  out += '.';
  out += digits.substr(digits.size() - d);
  return out;
}

namespace {
// Absent and NaN are treated alike by every writer below.
bool missing(std::optional<double> x) { return !x || std::isnan(*x); }
}  // namespace

std::string fmt_pct(std::optional<double> x, int decimals) {
  if (missing(x)) return "N/A";
  // -0.0 >= 0 holds, so negative zero gets "+"; negative values get their "-" from to_fixed.
  return (*x >= 0 ? "+" : "") + to_fixed(*x, decimals) + "%";
}

std::string fmt_usd(std::optional<double> x) {
  if (missing(x)) return "N/A";
  const double a = std::fabs(*x);
  // The unit is picked from the unrounded magnitude, so 999,999 stays in K as "$1000.0K", and the
  // sign lands after the "$", as in "$-2.50M".
  if (a >= 1e9) return "$" + to_fixed(*x / 1e9, 2) + "B";
  if (a >= 1e6) return "$" + to_fixed(*x / 1e6, 2) + "M";
  if (a >= 1e3) return "$" + to_fixed(*x / 1e3, 1) + "K";
  return "$" + to_fixed(*x, 2);
}

std::string fmt_ratio(std::optional<double> x) {
  if (missing(x)) return "N/A";
  return to_fixed(*x, 2) + "x";
}

std::string fmt_price(std::optional<double> x) {
  if (missing(x)) return "N/A";
  const double v = *x;
  // Infinities are handled here because the grouping branch would put commas into "Infinity", and
  // the log10 branch would not give them a digit count.
  if (std::isinf(v)) return std::string("$") + (v < 0 ? "-" : "") + "Infinity";
  // At 1 and above: four decimals, trailing zeros and a bare point dropped. 1234567.891 gives
  // "1234567.8910", which becomes "1,234,567.891".
  if (v >= 1) {
    const std::string t = to_fixed(v, 4);
    const size_t point = t.find('.');
    std::string whole = t.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : t.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
      // A comma goes before each digit whose remaining count is a multiple of three: "1234567"
      // gets one at i = 1 and at i = 4.
      if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
      grouped += whole[i];
    }
    return "$" + grouped + (fraction.empty() ? "" : "." + fraction);
  }
  if (v == 0) return "$0.000";
  const double u = std::fabs(v);
  // This branch covers values below 1 and every negative value, aiming at four significant digits.
  // 0.00012345 has floor(log10) = -4, so 7 decimals; -12345.678 gets -1, which is clamped to 0
  // decimals, giving "$-12346".
  const int v_digits = 3 - static_cast<int>(std::floor(std::log10(u)));
  const int d = std::max(v_digits, 0);
  std::string t = to_fixed(u, d);
  // The digits from the first non-zero one: more than four means the value rounded up into the next
  // power of ten, so one decimal fewer gives the four digits.
  size_t significant = 0;
  bool seen = false;
  for (char c : t) {
    if (c == '.') continue;
    if (c != '0') seen = true;
    if (seen) ++significant;
  }
  // 0.99996 at 4 decimals gives "1.0000", which has five significant digits, so it is redone at 3
  // as "1.000". The v_digits >= 1 test keeps d - 1 non-negative.
  if (v_digits >= 1 && significant > 4) t = to_fixed(u, d - 1);
  return "$" + std::string(v < 0 ? "-" : "") + t;
}

}  // namespace tw::control::jsfmt
