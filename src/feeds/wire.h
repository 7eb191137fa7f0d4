// Numbers in Binance's answers and stream messages as the feeds read them: a JSON number is taken as
// it is, a text holding a finite decimal number is parsed, and anything else (missing, null, "nan",
// "inf", "0x1p3", an overflowing number) counts as 0, so no NaN or infinity reaches a tick, a sort or
// the board.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

namespace tw::feeds {

double num(const nlohmann::json& value);
// A time or count: a number truncated toward zero (saturating), a text of an optional sign and decimal
// digits, else 0.
int64_t int_of(const nlohmann::json& value);

// The member `key` of an object, or null when `value` is not an object or lacks it.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key);

}  // namespace tw::feeds
