// JSON forms of the shared records, keys in the fixed order the page and remote clients expect.
// Integers are written as integers; a float that is not finite is written as null.
#pragma once

#include "json/json.h"
#include "types/market.h"

namespace tw::types {

nlohmann::ordered_json to_json(const SymbolMeta& m);
nlohmann::ordered_json to_json(const OiPoint& p);
nlohmann::ordered_json to_json(const FundingPoint& p);
// {"t", "o", "h", "l", "c", "v", "tb", "sv", "stb"}
nlohmann::ordered_json to_json(const Candle& c);

// A float as JSON: the number, or null when it is NaN or infinite.
nlohmann::ordered_json finite_or_null(double v);

}  // namespace tw::types
