// The commands that answer from a watched symbol's in-memory flow: cumulative volume delta with its
// per-bar delta, TPO rows per session or over a free range, volume profiles over a range or per
// period, and per-bar trade statistics. They never touch the database or the network; their own
// decisions are the time grids.
//
// Each holds the symbol's flow mutex for its whole computation and reads the session offset from the
// hub's settings inside it (order: flow, then settings). A symbol without a flow is answered
// "{symbol} is not on the watchlist", as sent; there is no symbol check. A range whose end lies before
// its start answers the usual shape with empty arrays. `tpo` and `session_profiles` refuse ranges of
// more than kMaxPeriods sessions or periods ("range too long for the period"), so one call cannot hold
// the flow (and with it the symbol's ingest) for long.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "json/json.h"

namespace tw::hub {
class Hub;
}

namespace tw::ipc {

inline constexpr int64_t kMaxPeriods = 10'000;
inline constexpr int64_t kDefaultTpoPeriodMs = 1'800'000;
inline constexpr int64_t kSessionMs = 86'400'000;

// {"t", "cvd", "delta", "buffer_start"}
Result<nlohmann::json> cvd(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                           const std::string& mode, int64_t param, bool usd, uint32_t mask);
// {"sessions": [{"start", "end", "rows": [[row, "mask"], ...]}], "tick", "buffer_start"}: one session
// per day from the session holding `from`, periods of period_ms (30 minutes when 0 or below).
Result<nlohmann::json> tpo(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to, int64_t group,
                           uint32_t mask, int64_t period_ms);
// {"rows", "period_ms", "tick", "buffer_start"}: the range in about 48 periods of whole minutes, at
// least 30 minutes each.
Result<nlohmann::json> tpo_range(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to, int64_t group,
                                 uint32_t mask);
// {"profile", "tick", "buffer_start"}
Result<nlohmann::json> profile(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to, int64_t group,
                               uint32_t mask, double va_pct);
// {"profiles", "tick", "buffer_start"}: one profile per session (period_ms below 1) or per period on
// the bar grid (weeks from Monday, three days from the second day after the epoch).
Result<nlohmann::json> session_profiles(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to,
                                        int64_t period_ms, int64_t group, uint32_t mask, double va_pct);
// {"bars": [[t, buy, sell, buy_usd, sell_usd, n, max], ...], "buffer_start"}
Result<nlohmann::json> bar_stats(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                                 uint32_t mask);

// The period tpo_range uses for [from, to).
int64_t tpo_range_period(int64_t from, int64_t to);

}  // namespace tw::ipc
