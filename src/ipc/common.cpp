/*
 * Implements the shared command helpers: timing a call on the steady clock, logging it when slow,
 * and building the short argument summaries that go in that line. It also holds the symbol check,
 * the watchlist error, and the mapping of non-finite numbers to JSON null. Every function is
 * standalone and keeps no state.
 */
#include "ipc/common.h"

#include <cmath>

#include "base/log.h"
#include "base/num.h"
#include "base/symbol.h"
#include "base/time_units.h"
#include "json/json.h"

namespace tw::ipc {

namespace {
// The log target that every slow-call line is written under.
constexpr const char* kLog = "tarnwick::ipc";
using base::kHourMs;
}  // namespace

int64_t elapsed_ms(Began began) {
  // duration_cast drops any fraction, so 499.9 ms counts as 499, which is below the threshold.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
}

void note_slow_call(std::string_view name, const std::string& args, int64_t elapsed) {
  // The bound is inclusive: 500 ms logs and 499 ms does not.
  if (elapsed >= kSlowCallMs) TW_LOG_INFO(kLog, "slow call: {} {} took {} ms", name, args, elapsed);
}

std::string tf_summary(std::string_view symbol, int64_t tf_min) {
  return fmt::format("{} {}m", symbol, tf_min);
}

std::string hours_summary(std::string_view symbol, int64_t from, int64_t to) {
  // sat_sub stops at the int64 ends instead of wrapping, and integer division truncates; for
  // example, 10,440,000 ms / 3,600,000 gives 2.
  return fmt::format("{} {}h", symbol, base::sat_sub(to, from) / kHourMs);
}

std::string tf_hours_summary(std::string_view symbol, int64_t tf_min, int64_t from, int64_t to) {
  return fmt::format("{} {}m {}h", symbol, tf_min, base::sat_sub(to, from) / kHourMs);
}

Result<void> check_symbol(std::string_view symbol) {
  if (!base::valid_symbol(symbol)) return fail("invalid symbol");
  return {};
}

nlohmann::json finite(double v) {
  // NaN and infinities have no JSON number form, so they are sent as null.
  if (!std::isfinite(v)) return nullptr;
  return v;
}

std::unexpected<Error> not_watched(std::string_view symbol) {
  return fail(std::string(symbol) + " is not on the watchlist");
}

}  // namespace tw::ipc
