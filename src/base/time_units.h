// Lengths of time in milliseconds, the unit every timestamp of the system is counted in.
#pragma once

#include <cstdint>

namespace tw::base {

inline constexpr int64_t kSecondMs = 1'000;
inline constexpr int64_t kMinuteMs = 60 * kSecondMs;
inline constexpr int64_t kHourMs = 60 * kMinuteMs;
inline constexpr int64_t kDayMs = 24 * kHourMs;
inline constexpr int64_t kThreeDaysMs = 3 * kDayMs;
inline constexpr int64_t kWeekMs = 7 * kDayMs;

}  // namespace tw::base
