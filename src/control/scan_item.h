// What a market scan is asked for and what it reports: its options, the traits it checks, one flagged
// symbol with the traits it matched, and the order in which flagged symbols are shown.
//
// Traits and their weights: funding 3 ("HIGH FUNDING", "LOW FUNDING"), divergence 2 ("SHORT
// SQUEEZE", "LONG SQUEEZE"), volume_median 1 ("VOLUME SPIKE"). An item's score is the sum of the
// weights of what it matched (1 to 6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace tw::control::scan {

enum class ScanTrait : uint8_t { funding = 0, divergence = 1, volume_median = 2 };
enum class Direction : uint8_t { any = 0, long_squeeze = 1, short_squeeze = 2 };

std::string_view trait_name(ScanTrait t);          // "funding", "divergence", "volume_median"
std::optional<ScanTrait> trait_named(std::string_view name);  // exact names only
int trait_weight(ScanTrait t);                     // 3, 2, 1
std::string_view direction_name(Direction d);      // "any", "long_squeeze", "short_squeeze"

struct ScanOpts {
  std::optional<size_t> limit;  // show only the first `limit` ranked items
  std::vector<ScanTrait> traits;  // in the order given, without repeats
  double min_volume_usd = 5'000'000;
  bool include_tradfi = false;  // also perpetuals on traditional underlyings
  bool fresh = false;           // never answered from stored cache entries
  bool background = false;      // true: no request priority (scan); false: user priority
  Direction direction = Direction::any;

  // The traits checked: `traits`, plus divergence at the end when a squeeze direction asks for it.
  std::vector<ScanTrait> effective_modes() const;
  // The job's params as its snapshot shows them (keys sorted).
  nlohmann::json params() const;
};

struct MatchedTrait {
  std::string badge;  // "HIGH FUNDING", ...
  std::string cls;    // the page's badge style: "warn", "up", "down", "info"
  ScanTrait trait;
};

struct ScanItem {
  std::string symbol;
  std::optional<double> global_ratio;
  std::optional<double> top_ratio;
  std::optional<double> price;           // present exactly when the symbol had a market row
  std::optional<double> change_pct_24h;
  std::optional<double> volume_usd;
  std::optional<double> funding_rate;
  std::optional<double> volume_median_ratio;
  double divergence_spread = 0;  // |top - global| when both are present
  std::vector<MatchedTrait> matched;  // never empty; in trait order

  int score() const;
  // The symbol without a trailing "USDT" (only when longer than 3 characters).
  std::string ticker() const;
  // Keys sorted; an absent or non-finite number is null.
  nlohmann::json to_json() const;
};

// The display order: by number of matched traits, then score, then strength (the largest of
// |funding| x 1000, the divergence spread and the volume ratio / 10, non-finite parts counting 0),
// each descending; ties keep the scan's symbol order (the indexes).
std::vector<ScanItem> ranked(std::vector<std::pair<size_t, ScanItem>> pairs);

}  // namespace tw::control::scan
