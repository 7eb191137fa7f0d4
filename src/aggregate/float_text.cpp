/*
 * Turns a double into the shortest decimal text that reads back as the same value and still looks
 * like a float. std::to_chars in scientific form gives the digits and exponent, shortest() splits
 * them into a Digits record, and plain() or exponent() lays them out. The two public functions
 * differ only in their words for non-finite values and in where they switch to the exponent form.
 */
#include "aggregate/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tw::aggregate {

namespace {

// The shortest digits that read back as v (no sign, no leading zeros) and the decimal exponent
// `point`: v = 0.digits x 10^point.
struct Digits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

Digits shortest(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  int exp = 0;
  // to_chars writes the exponent with a sign ("e+03"), and from_chars takes no leading '+', so it
  // is removed first.
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  // For 1234.5 the text is "1.2345e+03": digits 12345, exp 3, point 4.
  d.point = exp + 1;
  return d;
}

std::string plain(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // 0.001 has digits "1" and point −2, giving "0." then two zeros then "1".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
    out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

std::string exponent(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits.front();
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
  return out;
}

}  // namespace

std::string float_json_text(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  const Digits d = shortest(v);
  // point = the decimal exponent of the leading digit + 1.
  if (d.point > -5 && d.point <= 16) return plain(d);
  return exponent(d);
}

std::string float_debug_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  const double a = std::fabs(v);
  const Digits d = shortest(v);
  // The switch here follows the magnitude: 1e-5 is "0.00001" in the JSON form (point −4) but
  // "1e-5" here.
  if (a < 1e-4 || a >= 1e16) return exponent(d);
  return plain(d);
}

}  // namespace tw::aggregate
