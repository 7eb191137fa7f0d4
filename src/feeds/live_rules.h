// The thresholds of the live market detector and the sweep, stored as JSON under the key-value entry
// "feeds_live". Every member is optional when read (its default fills in); the written form lists all
// twelve in the order below.
#pragma once

#include "base/error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::feeds::market {

inline constexpr std::string_view kRulesKey = "feeds_live";

struct LiveRules {
  double price_1m_pct = 3.0;   // price move over one minute, percent; 0 or less: off
  double price_5m_pct = 6.0;   // over five minutes
  double vol_mult = 10.0;      // last-minute volume as a multiple of the average minute; 0 or less: off
  double vol_min_usd = 300'000;  // smallest last-minute volume of a volume event
  double funding_pct = 0.3;    // absolute funding rate, percent; 0 or less: off
  double oi_5m_pct = 5.0;      // open-interest change over five minutes (the sweep)
  double ls_high = 3.5;        // long/short account ratio at or above this is extreme (the sweep)
  double ls_low = 0.4;         // ... at or below this
  double min_vol24_usd = 2'000'000;  // symbols trading less in 24 hours are ignored by every rule
  double cooldown_min = 10.0;  // minutes before the same symbol, rule and direction fire again
  bool include_tradfi = false;  // also watch perpetuals with a traditional underlying
  uint64_t sweep_top = 100;    // symbols the sweep visits per pass

  friend bool operator==(const LiveRules&, const LiveRules&) = default;
};

// Reads a JSON object; unknown members are ignored, a member of the wrong type (text for a number, a
// negative or fractional sweep_top) is refused with the member's name and the reader's wording.
Result<LiveRules> rules_from_json(const nlohmann::json& value);
// The same from a text, where a member named twice is refused too.
Result<LiveRules> parse_rules(std::string_view text);
// The twelve members in their order.
nlohmann::json rules_json(const LiveRules& rules);
std::string rules_text(const LiveRules& rules);

// The cool-down in milliseconds: cooldown_min x 60,000, truncated and saturating.
int64_t cooldown_ms(const LiveRules& rules);

}  // namespace tw::feeds::market
