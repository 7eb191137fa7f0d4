// Shortest round-trip texts of doubles that always read as floats (a decimal point or an
// exponent), as the configuration's hashed JSON and its text form need them.
#pragma once

#include <string>

namespace tw::aggregate {

// JSON style: plain decimals while the decimal exponent lies in [-5, 16), else "1e-9" or
// "1.5e20"; whole values keep ".0" (3.0). Not finite: "null".
std::string float_json_text(double v);

// Debug style: plain decimals for 0 and magnitudes in [1e-4, 1e16), else the exponent form
// ("1e-9", "1.5e16"); whole values keep ".0". Not finite: "NaN", "inf", "-inf".
std::string float_debug_text(double v);

}  // namespace tw::aggregate
