// What every chart and data command shares: the slow-call line, the argument summaries it prints,
// the symbol check, and the "not on the watchlist" reply of the commands that read a flow.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::ipc {

// A call that took this long or longer is logged.
inline constexpr int64_t kSlowCallMs = 500;

using Began = std::chrono::steady_clock::time_point;
inline Began start_clock() { return std::chrono::steady_clock::now(); }

// Whole milliseconds since `began`, truncated.
int64_t elapsed_ms(Began began);

// Writes "slow call: {name} {args} took {elapsed} ms" at info on target tarnwick::ipc when elapsed
// is kSlowCallMs or more.
void note_slow_call(std::string_view name, const std::string& args, int64_t elapsed);

// The slow-call line of a call that began at `began`; the result, value or error, passes through
// unchanged.
template <class T>
Result<T> slow(std::string_view name, const std::string& args, Began began, Result<T> result) {
  note_slow_call(name, args, elapsed_ms(began));
  return result;
}

// "{symbol} {tf_min}m"
std::string tf_summary(std::string_view symbol, int64_t tf_min);
// "{symbol} {hours}h": whole hours of to - from, truncated toward zero. A difference beyond the
// 64-bit range stops at its end rather than wrapping, so outside values never print nonsense.
std::string hours_summary(std::string_view symbol, int64_t from, int64_t to);
// "{symbol} {tf_min}m {hours}h"
std::string tf_hours_summary(std::string_view symbol, int64_t tf_min, int64_t from, int64_t to);

// The commands' symbol check: "invalid symbol" unless 1 to 32 of A-Z and 0-9.
Result<void> check_symbol(std::string_view symbol);

// A number as the replies write it: null when it is not finite.
nlohmann::json finite(double v);

// "{symbol} is not on the watchlist", with the symbol as the caller sent it.
std::unexpected<Error> not_watched(std::string_view symbol);

}  // namespace tw::ipc
