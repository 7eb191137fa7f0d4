// The read side of the calendar: the priced snapshot behind "feeds_unlocks" (one row per unlock from
// 30 days back to 90 days ahead, daily emissions left out), the coin list behind
// "feeds_unlock_coins", and the row and label helpers the per-coin views share. Nothing here goes to
// the network: prices come from a copy of the live feed's tickers.
#pragma once

#include "feeds/unlocks/event.h"
#include "feeds/unlocks/match.h"
#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tw::feeds::unlocks {

class Unlocks;

inline constexpr int64_t kSnapshotBackMs = 2'592'000'000;   // 30 days
inline constexpr int64_t kSnapshotAheadMs = 7'776'000'000;  // 90 days

// "Team & insiders" for "insiders", ... ; "" for a category without a label.
std::string_view cat_name(std::string_view category);

// The ids of the events that look like part of a continuous emission: their project has unlocks on
// at least three distinct UTC days within three days either side of theirs (their own day counts).
std::unordered_set<std::string> daily_emissions(const std::vector<Event>& events);

// DefiLlama's page of a project: the site's base address, "/unlocks/" and the slug as one
// percent-encoded path segment.
std::string unlock_page(std::string_view site_base, std::string_view slug);
// The site's configured base address (base::endpoint "defillama.site").
std::string site_base();

// One calendar row. `open` is the daily open of the matched symbol on the event's UTC day as Binance quotes it
// (per contract), when known.
nlohmann::json view(const Event& e, const Ticks& ticks, bool has_open, double open);
nlohmann::json view(const Event& e, const std::optional<Match>& matched, bool has_open, double open,
                    std::string_view site_base);

// {"items", "updated", "ok", "note"} at `now` with these prices.
nlohmann::json snapshot(const Unlocks& u, const Ticks& ticks, int64_t now);
// One row per project {"slug", "coin", "name", "symbol", "next", "last"}, by coin.
nlohmann::json coins(const Unlocks& u, const Ticks& ticks, int64_t now);

}  // namespace tw::feeds::unlocks
