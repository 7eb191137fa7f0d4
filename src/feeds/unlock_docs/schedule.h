// From the outside reader's schedule to the calendar's dated unlocks: the date reader, the stage a
// read schedule gives a coin, the expansion of each allocation group into a launch part, a cliff part
// and vesting steps, a coin's unlock records in a window around now, and the approved coins' unlocks
// as the calendar takes them. Pure functions on copies; no lock, no clock.
#pragma once

#include "feeds/unlock_docs/records.h"
#include "feeds/unlocks/event.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::feeds::unlock_docs {

using Date = std::chrono::sys_days;

inline constexpr int64_t kWindowBackMs = 34'560'000'000;   // 400 days
inline constexpr int64_t kWindowAheadMs = 31'536'000'000;  // 365 days
inline constexpr double kDaysPerMonth = 30.44;
inline constexpr double kMinShare = 0.000001;  // of the group's amount
// A longer cliff is taken as this long, which lies past the calendar's range (the group's cliff and
// vesting are then left out); it only keeps the month count a whole number.
inline constexpr double kMaxMonths = 1e9;

inline constexpr std::string_view kNoLaunchNote = "schedule found but no launch date: type it in to get the unlock dates";
inline constexpr std::string_view kNoScheduleNote = "the pages give no vesting schedule";

// "%Y-%m-%d" after trimming white space, or a year and month alone as the first of that month.
std::optional<Date> parse_date(std::string_view text);

// The stage and note of a coin whose schedule was read, with or without a launch date of its own.
std::pair<std::string, std::string> stage_of(const Schedule& schedule, bool has_launch);

struct Item {
  int64_t ts = 0;  // the day at 00:00 UTC, ms
  std::string to;
  std::string cat;
  double tokens = 0;
  friend bool operator==(const Item&, const Item&) = default;
};

// The schedule's emissions from `from` to `to` (ms, both included), by time; equal times keep the
// order of emission. `launch` wins over the schedule's own `tge_date`; `coin_total` is the supply a
// share is taken of when the schedule states none.
std::vector<Item> expand(const Schedule& schedule, std::optional<Date> launch, int64_t from, int64_t to,
                         double coin_total);

// One record per unlock date from 400 days before `now` to 365 days after, by time; on one date the
// groups with the same recipient and category are summed.
std::vector<unlocks::Manual> to_unlocks(const DocCoin& coin, const Schedule& schedule, int64_t now);

// The unlocks of every coin whose status is "ok", by ticker, each with the coin's source link and price.
std::vector<unlocks::DocsEntry> approved(const Coins& coins);

}  // namespace tw::feeds::unlock_docs
