// Reading the numbers of venue answers the lenient way the chart commands need: venues write numbers
// as JSON numbers or as decimal texts, and an unreadable field counts as 0 rather than failing the
// whole answer.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tw::ipc {

// A number, or a text parsed as a decimal; 0 for anything else and for a text that does not parse
// (also "nan" and "inf").
double venue_number(const nlohmann::json& v);
// A member of an object read as venue_number; 0 when the value is no object or lacks the member.
double venue_number(const nlohmann::json& object, std::string_view key);
// A time in ms: an integer, a float truncated, or a text of decimal digits with an optional sign;
// 0 for anything else and for values outside the signed 64-bit range.
int64_t venue_time(const nlohmann::json& v);

}  // namespace tw::ipc
