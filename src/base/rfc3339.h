// Calendar times as text: RFC 3339 date-times with their offset, and the calendar arithmetic
// behind them, read into milliseconds since the Unix epoch (UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::base {

// A civil date and time at a UTC offset (minutes east) in ms since the epoch; nothing for a date
// that does not exist or a field out of range. A leap second (60) counts as 59.
std::optional<int64_t> epoch_ms(int year, int month, int day, int hour, int minute, int second, int offset_min,
                                int millis = 0);

// "2023-11-14T22:13:20Z", "2023-11-14T23:13:20.250+01:00" (also 't', ' ', 'z'); digits of a
// fraction beyond the millisecond are dropped. Anything else, surrounding blanks included, is nothing.
std::optional<int64_t> rfc3339_ms(std::string_view text);

}  // namespace tw::base
