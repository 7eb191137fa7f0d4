/*
 * Turns a read vesting schedule into dated token emissions, then into one unlock record per date.
 * Dates come from a strict year-month-day reader, and a year and month alone is taken as the first
 * of that month. Calendar arithmetic works in whole days at 00:00 UTC and gives up when a result
 * leaves the calendar range. expand breaks each allocation group into a launch part, a cliff part
 * and vesting installments, keeps those inside a millisecond window and sorts them by time.
 * to_unlocks depends on that order to merge equal dates, and approved collects the stored records
 * of coins whose status is "ok".
 */
#include "feeds/unlock_docs/schedule.h"

#include "base/num.h"
#include "feeds/unlock_docs/sites.h"
#include "feeds/unlock_docs/text.h"
#include "feeds/unlocks/manual.h"
#include "base/time_units.h"

#include <algorithm>
#include <cmath>

namespace tw::feeds::unlock_docs {

namespace {

using namespace std::chrono;

using base::kDayMs;

// Reads 1..max_digits decimal digits; advances `s`.
std::optional<int> digits(std::string_view& s, size_t max_digits) {
  // Stops at the first non-digit or after max_digits. If no digit is read, `s` is left untouched.
  // Five digits at most keep `value` well within int.
  size_t n = 0;
  int value = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

// Takes an optional sign, then year, month and day of one or two digits each, with nothing after
// the day. "2025-3-7" reads as 7 March 2025, while "2025-02-29" fails the ok() check.
std::optional<Date> ymd(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto y = digits(s, 5);
  if (!y || s.empty() || s.front() != '-') return std::nullopt;
  s.remove_prefix(1);
  auto m = digits(s, 2);
  if (!m || s.empty() || s.front() != '-') return std::nullopt;
  s.remove_prefix(1);
  auto d = digits(s, 2);
  if (!d || !s.empty()) return std::nullopt;
  const int year_number = negative ? -*y : *y;
  // The year number is checked against std::chrono::year's range before a year is built from it,
  // so a five-digit year beyond that range is refused.
  if (year_number < static_cast<int>(year::min()) || year_number > static_cast<int>(year::max())) return std::nullopt;
  const year_month_day date{year{year_number}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return sys_days(date);
}

// Days since the epoch times the day length: midnight UTC of the date, in milliseconds.
int64_t ms_of(Date d) { return static_cast<int64_t>(d.time_since_epoch().count()) * kDayMs; }

// `n` calendar months after `from`, the day of the month kept or, in a shorter month, its last day;
// nothing when the year leaves the calendar's range.
std::optional<Date> add_months(Date from, int64_t n) {
  const year_month_day d{from};
  // Counts months from year zero so that floor division and modulo carry across years, negative
  // `n` included. For 2025-01-31 plus 1, the index is 2025*12+1, which gives year 2025 and month
  // 2; day 31 is not valid there, so the date falls back to 28 February.
  const int64_t index = static_cast<int64_t>(static_cast<int>(d.year())) * 12 +
                        (static_cast<unsigned>(d.month()) - 1) + n;
  const int64_t y = base::floor_div(index, 12);
  if (y < static_cast<int>(year::min()) || y > static_cast<int>(year::max())) return std::nullopt;
  const year new_year{static_cast<int>(y)};
  const month new_month{static_cast<unsigned>(base::floor_mod(index, 12) + 1)};
  year_month_day out{new_year, new_month, d.day()};
  if (!out.ok()) out = year_month_day{year_month_day_last{new_year, month_day_last{new_month}}};
  return sys_days(out);
}

std::optional<Date> add_days(Date from, int64_t n) {
  const Date out = from + days{n};
  // Returns nothing when the shifted date is no longer a valid calendar date.
  if (!year_month_day{out}.ok()) return std::nullopt;
  return out;
}

// Out-of-range percentages are pulled to the nearest end, so 150 % at launch releases the whole
// amount.
double pct(double v) { return std::clamp(v, 0.0, 100.0); }

// Zero, negative and NaN months all become 0, because the comparison is false for NaN.
double months_clamped(double v) { return v > 0 ? std::min(v, kMaxMonths) : 0.0; }

// Vesting words and their step in months; 0 for "none", -1 for a word without steps.
int step_of(std::string_view word) {
  // Matching is exact and case-sensitive. "Monthly" and "linear" therefore get -1, and such groups
  // emit only their launch and cliff parts.
  if (word == "monthly" || word == "daily_linear") return 1;
  if (word == "quarterly") return 3;
  if (word == "semiannual") return 6;
  if (word == "yearly") return 12;
  if (word == "none") return 0;
  return -1;
}

}  // namespace

std::optional<Date> parse_date(std::string_view text) {
  const std::string_view t = trim_view(text);
  if (auto d = ymd(t)) return d;
  // A year and month alone fails the full form and is retried with "-01" appended. "2025" still
  // fails, because the second separator is missing.
  return ymd(std::string(t) + "-01");
}

std::pair<std::string, std::string> stage_of(const Schedule& schedule, bool has_launch) {
  // A schedule counts as read only when it was found and lists at least one group.
  const bool read = schedule.found && !schedule.groups.empty();
  const std::string none_note = schedule.reason.empty() ? std::string(kNoScheduleNote) : schedule.reason;
  if (!schedule.tge_date && !has_launch) {
    if (!read) return {"none", none_note};
    // A start date that is merely present counts, readable or not, so such a schedule gets no
    // missing-launch note.
    const bool own_start = std::any_of(schedule.groups.begin(), schedule.groups.end(),
                                       [](const Group& g) { return g.start_date.has_value(); });
    return {"read", own_start ? std::string() : std::string(kNoLaunchNote)};
  }
  // Once a launch date exists, from the coin or the schedule, a read schedule needs no note.
  if (read) return {"read", ""};
  return {"none", none_note};
}

std::vector<Item> expand(const Schedule& schedule, std::optional<Date> launch, int64_t from, int64_t to,
                         double coin_total) {
  // The schedule's own total is used only when it is positive; otherwise shares are taken of the
  // coin's total.
  const double supply = schedule.total_supply && *schedule.total_supply > 0 ? *schedule.total_supply : coin_total;
  // A schedule tge_date that does not parse leaves `launch` empty.
  if (!launch && schedule.tge_date) launch = parse_date(*schedule.tge_date);
  std::vector<Item> items;
  for (const Group& g : schedule.groups) {
    double amount = 0;
    // Token counts win over shares. A group with neither one positive, or a share with no positive
    // supply, yields nothing.
    if (g.tokens && *g.tokens > 0) amount = *g.tokens;
    else if (g.share_pct && *g.share_pct > 0 && supply > 0) amount = supply * (*g.share_pct / 100);
    else continue;
    if (!std::isfinite(amount)) continue;
    // An own start that cannot be read falls back to the launch date, just as a missing one does.
    std::optional<Date> start = g.start_date ? parse_date(*g.start_date) : std::nullopt;
    if (!start) start = launch;
    if (!start) continue;
    const std::string cat = unlocks::kept_category(g.category) ? g.category : "Uncategorized";
    const std::string recipient = trim(g.name);
    auto emit = [&](Date date, double tokens) {
      const int64_t ts = ms_of(date);
      // Parts at or below a millionth of the group's amount are dropped, so zero parts never
      // appear. Dates outside [from, to] are dropped too.
      if (tokens > amount * kMinShare && ts >= from && ts <= to) items.push_back({ts, recipient, cat, tokens});
    };

    const double launch_part = amount * pct(g.at_tge_pct) / 100;
    // The launch part lands on the launch date when there is one, even if the group starts later.
    // The cliff still counts from the group's start.
    emit(launch ? *launch : *start, launch_part);

    const double cliff = months_clamped(g.cliff_months);
    const double whole = std::floor(cliff);
    std::optional<Date> cliff_end = add_months(*start, static_cast<int64_t>(whole));
    // Whole months are added first, then the fraction as rounded days. For 1.5 months from 31
    // January: 28 February plus round(0.5*30.44)=15 days gives 15 March.
    if (cliff_end) cliff_end = add_days(*cliff_end, base::round_half_away((cliff - whole) * kDaysPerMonth));
    // A cliff end beyond the calendar range ends this group after its launch part. A 1e12-month
    // cliff, capped to kMaxMonths, ends up here.
    if (!cliff_end) continue;
    // Capped at what the launch part left, so the parts never add up to more than the amount.
    const double cliff_part = std::min(amount * pct(g.cliff_release_pct) / 100, amount - launch_part);
    emit(*cliff_end, cliff_part);

    const double rest = std::max(amount - launch_part - cliff_part, 0.0);
    const int step = step_of(g.vesting);
    // The number of installments comes from the period as stated, however long: a longer period
    // means smaller installments, never larger ones.
    const double vest = g.vest_months > 0 ? g.vest_months : 0.0;
    // "none", or a stepped word with no vesting months, puts the whole rest on the cliff end. A
    // word with step -1 releases nothing more.
    if (step == 0 || (step > 0 && vest <= 0)) {
      emit(*cliff_end, rest);
    } else if (step > 0) {
      // Rounded to the nearest number of steps, and at least one. Yearly over one month gives
      // round(1/12)=0, raised to 1. Example: 900,000 left over 24 monthly steps gives 37,500 each.
      const int64_t n = std::max<int64_t>(1, base::round_half_away(vest / step));
      const double each = rest / static_cast<double>(n);
      // Installments too small to count are not listed at all; then at most a million remain.
      if (!(each > amount * kMinShare)) continue;
      // Those wholly before the window are stepped over: a step is at most 31 days a month.
      int64_t i = 1;
      const int64_t cliff_ms = ms_of(*cliff_end);
      // Installment i falls at most i*step*31 days after the cliff end, so every index below this
      // quotient lies strictly before `from`. The first one kept may still be early, and emit then
      // drops it.
      if (cliff_ms < from) i = std::max<int64_t>(1, base::sat_sub(from, cliff_ms) / (static_cast<int64_t>(step) * 31 * kDayMs));
      for (; i <= n; ++i) {
        // Each date is counted from the cliff end rather than from the previous installment. A
        // cliff end on the 31st therefore gives 28 Feb, 31 Mar, 30 Apr without drifting.
        const std::optional<Date> date = add_months(*cliff_end, step * i);
        // Dates only grow with i, so the first one past `to`, or out of range, ends the loop.
        if (!date || ms_of(*date) > to) break;
        emit(*date, each);
      }
    }
  }
  // The sort is stable, so items on the same day keep their group and emission order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.ts < b.ts; });
  return items;
}

std::vector<unlocks::Manual> to_unlocks(const DocCoin& coin, const Schedule& schedule, int64_t now) {
  const std::optional<Date> launch = coin.tge ? parse_date(*coin.tge) : std::nullopt;
  // Saturating arithmetic keeps the window bounds from overflowing for an extreme `now`.
  const std::vector<Item> items = expand(schedule, launch, base::sat_sub(now, kWindowBackMs),
                                         base::sat_add(now, kWindowAheadMs), coin.total);
  const std::string lower = lower_ascii(coin.coin);
  std::vector<unlocks::Manual> out;
  for (const Item& item : items) {
    // Items arrive sorted by time, so a new record starts exactly where the timestamp changes.
    if (out.empty() || out.back().ts != item.ts) {
      unlocks::Manual m;
      m.id = "docs-" + lower + "-" + std::to_string(item.ts / 1000);
      m.coin = coin.coin;
      m.name = coin.name;
      m.ts = item.ts;
      m.circ = coin.circ;
      out.push_back(std::move(m));
    }
    unlocks::Manual& m = out.back();
    // On one date, items with the same recipient and category are summed into one allocation.
    // Other allocations are appended in order of first appearance.
    auto same = std::find_if(m.allocs.begin(), m.allocs.end(),
                             [&](const unlocks::Alloc& a) { return a.to == item.to && a.cat == item.cat; });
    if (same != m.allocs.end()) same->tokens += item.tokens;
    else m.allocs.push_back({item.to, item.cat, item.tokens});
  }
  for (unlocks::Manual& m : out) {
    // Totals are recomputed from the merged allocations.
    m.tokens = 0;
    for (const unlocks::Alloc& a : m.allocs) m.tokens += a.tokens;
  }
  return out;
}

std::vector<unlocks::DocsEntry> approved(const Coins& coins) {
  std::vector<unlocks::DocsEntry> out;
  for (const auto& [ticker, c] : coins) {
    // An exact match is required: "OK" or any other status is skipped.
    if (c.status != "ok") continue;
    const std::string src = source_url(c);
    // Every record of the coin gets the same source link and price.
    for (const unlocks::Manual& m : c.unlocks) out.push_back({m, src, c.price});
  }
  return out;
}

}  // namespace tw::feeds::unlock_docs
