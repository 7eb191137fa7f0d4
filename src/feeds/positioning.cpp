/*
 * Picks the symbols the sweep asks about and turns one symbol's open-interest change and
 * long/short ratio into live events. top_symbols ranks live USDT symbols outside the tradfi set by
 * 24h quote volume. on_positioning applies the same liveness check plus the rules' volume and
 * tradfi filters. It fires an "oi" event when the change reaches oi_5m_pct, then runs the
 * ls_seen/ls_fired state for the ratio. That state persists across calls, so a symbol's first
 * ratio reading only marks it seen.
 */
#include "feeds/detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::feeds::market {

namespace {

// A sort key that orders every double, NaN below everything, so a comparator stays a strict weak order.
double volume_key(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }

// A tick is usable when its price is positive and it is younger than kStaleMs, since `<= kStaleMs
// - 1` equals `< kStaleMs` for integers. The tests treat 599,999 ms as live and 600,000 ms as
// stale.
bool usable_now(const Tick& t, int64_t now_ms) { return t.price > 0 && now_ms - t.ts <= kStaleMs - 1; }

}  // namespace

std::vector<std::string> Detector::top_symbols(size_t n, int64_t now_ms) const {
  struct Candidate {
    // Points at the ticks map's key, so candidates copy no strings; this holds because the map is
    // not changed during this const call.
    const std::string* symbol;
    double volume;
  };
  std::vector<Candidate> candidates;
  for (const auto& [symbol, t] : ticks) {
    if (!usable_now(t, now_ms) || !symbol.ends_with("USDT") || tradfi.contains(symbol)) continue;
    candidates.push_back({&symbol, volume_key(t.quote_volume_24h)});
  }
  // stable_sort keeps map order among equal volumes, so AUSDT stays before CUSDT in the tests, and
  // NaN volumes, keyed to minus infinity, come last.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.volume > b.volume; });
  std::vector<std::string> out;
  // An n of 0 gives an empty list, and fewer candidates than n gives all of them.
  for (size_t i = 0; i < candidates.size() && i < n; ++i) out.push_back(*candidates[i].symbol);
  return out;
}

std::vector<LiveEv> Detector::on_positioning(std::string_view symbol, std::optional<double> oi_change_pct,
                                             double oi_usd, std::optional<double> ratio, int64_t now_ms,
                                             const LiveRules& rules) {
  std::vector<LiveEv> out;
  auto it = ticks.find(symbol);
  if (it == ticks.end()) return out;
  const Tick& t = it->second;
  // Written as !(v >= min) so that a NaN volume is rejected too, which a plain `<` test would let
  // through.
  if (!usable_now(t, now_ms) || !(t.quote_volume_24h >= rules.min_vol24_usd)) return out;
  if (!rules.include_tradfi && tradfi.contains(symbol)) return out;
  const std::string name(symbol);

  // A missing change or a threshold of 0 or less fires nothing; a change whose size equals the
  // threshold fires (5.0 against a default of 5).
  if (oi_change_pct && rules.oi_5m_pct > 0 && std::fabs(*oi_change_pct) >= rules.oi_5m_pct) {
    const int direction = *oi_change_pct > 0 ? 1 : -1;
    // The direction goes to fire with the kind, so in the tests a rise and a fall cool down under
    // separate keys.
    fire(out, "oi", direction, LiveEv{now_ms, name, "oi", "5m", *oi_change_pct, t.price, oi_usd}, rules.cooldown_min);
  }
  // Without a ratio the long/short sets stay untouched, so a missing reading neither marks a
  // symbol seen nor re-arms it.
  if (!ratio) return out;

  const double r = *ratio;
  // insert returns false for a name already present, so was_seen is true only from the second
  // ratio reading on.
  const bool was_seen = !ls_seen.insert(name).second;
  const bool extreme = (rules.ls_high > 0 && r >= rules.ls_high) || (rules.ls_low > 0 && r <= rules.ls_low);
  if (extreme) {
    // The mark is set even on a first reading, so an extreme present when first seen stays silent
    // until the ratio re-arms.
    const bool was_fired = !ls_fired.insert(name).second;
    if (was_seen && !was_fired) {
      // A ratio of exactly 1 counts as the high side.
      const int direction = r >= 1 ? 1 : -1;
      fire(out, "ls", direction, LiveEv{now_ms, name, "ls", "", r, t.price, 0}, rules.cooldown_min);
    }
  } else {
    // Hysteresis: the mark clears only below 90% of ls_high and above 110% of ls_low. With a high
    // of 3.5, a reading of 3.2 stays fired and 3.1 re-arms.
    const bool below_high = rules.ls_high <= 0 || r < 0.9 * rules.ls_high;
    const bool above_low = rules.ls_low <= 0 || r > 1.1 * rules.ls_low;
    if (below_high && above_low) ls_fired.erase(name);
  }
  return out;
}

}  // namespace tw::feeds::market
