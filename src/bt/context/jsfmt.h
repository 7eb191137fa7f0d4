// Number texts of the trainer's market context, as the page prints them: fixed decimals, four
// significant digits, money with K/M/B, signed percentages, ratios and prices. Every conversion
// rounds the exact binary value to the nearest text, half-way cases to the even digit (so 2.5 -> "2"
// and 1.005 -> "1.00", whose binary value lies below 1.005). An absent or NaN value prints "N/A",
// except in `to_fixed`, which prints "NaN". Callers pass small constant digit counts (0 to 9).
#pragma once

#include <optional>
#include <string>

namespace tw::bt::jsfmt {

// Plain positional decimals, never an exponent: to_fixed(2, 1e21) is "1000000000000000000000.00".
// A zero of either sign is "0.00"; a negative value keeps its sign when it rounds to zero ("-0.00").
// NaN is "NaN", infinities "inf" and "-inf".
std::string to_fixed(unsigned digits, double x);

// Four significant digits: positional for exponents -6..3 ("1235", "0.0001235"), otherwise
// "1.235e+4" / "1.234e-7". Zero is "0.000"; an infinity prints "N/A".
std::string to_precision4(double x);

// "+1.24%" / "-0.5%": "+" for zero and above, negative zero included.
std::string fmt_pct(std::optional<double> x, unsigned digits);
// "$1.23B", "$45.60M", "$1.5K", "$12.30"; the suffix is chosen before rounding ("$1000.0K").
std::string fmt_usd(std::optional<double> x);
// "0.76x".
std::string fmt_ratio(std::optional<double> x);
// From 1 up: four decimals without trailing zeros and grouped thousands ("$65,432.1235", "$2");
// below 1: four significant digits ("$0.5000", "$-2.000"). An infinity prints "N/A".
std::string fmt_price(std::optional<double> x);

}  // namespace tw::bt::jsfmt
