// The per-coin and around-the-unlock views of one project (Unlocks::coin, Unlocks::market and the
// window cache in front of the daily candles, Unlocks::path), what they reach outside the calendar,
// and their fixed spans. Every Binance request goes through the routed fetch at the user priority.
//
// The coin view: the next 6 and last 6 unlocks as calendar rows, what each past unlock was worth on
// its day (`value_then`), the price paths 14 days either side of the 4 newest, and the path into the
// next unlock when that is at most 14 days away. The market view: the last 30 days (less 4 hours) of
// the perpetual's 4-hour closes, funding and both long/short ratios, from four requests run together,
// kept 5 minutes per symbol.
#pragma once

#include "feeds/unlocks/calendar.h"
#include "feeds/unlocks/match.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tw::base {
class Clock;
}

namespace tw::feeds::unlocks {

inline constexpr std::string_view kNoUnlocks = "no unlocks on record for this coin";

inline constexpr int64_t kWindowBackMs = 1'209'600'000;  // 14 days before the unlock day
inline constexpr int64_t kWindowDays = 29;                // those, the day itself and 14 after
inline constexpr size_t kMaxUpcoming = 6;
inline constexpr size_t kMaxPast = 6;
inline constexpr size_t kMaxPaths = 4;
inline constexpr int64_t kNowPathAheadMs = 1'209'600'000;  // the next unlock's day within 14 days
inline constexpr int64_t kNowPathDays = 15;
inline constexpr int64_t kMarketSpanMs = 2'577'600'000;  // 30 days less 4 hours
inline constexpr int64_t kMarketFreshMs = 300'000;

// What the views reach outside the calendar.
struct ViewSources {
  Fetch fetch;                   // a Binance request through the routed fetch
  std::string fapi_base;         // Binance's USD-M futures origin
  std::string site_base;         // DefiLlama's web site, for the projects' unlock pages
  std::function<Ticks()> ticks;  // a copy of the live feed's prices
  const base::Clock* clock = nullptr;
};

}  // namespace tw::feeds::unlocks
