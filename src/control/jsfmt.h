// Number readers and writers that give the same digits as the page's JavaScript, so that the texts
// the backend writes for an analysis card (flags, report, summary) agree with what the card shows.
// Pure functions without state. Every text is ASCII, "-" is the minus sign, and there is never an
// exponent form.
//
//   parse_float_str  JavaScript's parseFloat: leading white space skipped, the longest number prefix
//                    read with correct rounding, "Infinity" (case-sensitive), else NaN
//   parse_float      a JSON text through parse_float_str, a JSON number as it is, anything else NaN
//   to_fixed         toFixed: the exact decimal value of the double, rounded half away from zero
//                    (1.005 is stored as 1.00499... and gives "1.00"); "NaN", "Infinity", "-Infinity"
//   fmt_pct          "+0.0125%", "-1.2%"
//   fmt_usd          "$1.23B", "$4.50M", "$1000.0K", "$12.34" (the unit chosen before rounding)
//   fmt_ratio        "1.25x"
//   fmt_price        "$27,123.4568" at 1 and above, four significant digits below ("$0.0001234")
//
// The writers taking an optional print "N/A" for an absent or NaN value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tw::control::jsfmt {

// The most decimals to_fixed writes; more are taken as this many.
inline constexpr int kMaxDecimals = 60;

double parse_float_str(std::string_view text);
double parse_float(const nlohmann::json& value);

std::string to_fixed(double x, int decimals);
std::string fmt_pct(std::optional<double> x, int decimals);
std::string fmt_usd(std::optional<double> x);
std::string fmt_ratio(std::optional<double> x);
std::string fmt_price(std::optional<double> x);

}  // namespace tw::control::jsfmt
