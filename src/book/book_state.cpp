/*
 * Implements the order-book operations. Prices become integer tick keys, exchange level lists are
 * written into a side map, and the mid comes from the best bid and ask keys. trim and sample both
 * start from mid_of, so they do nothing while either side is empty. sample reads bids and asks
 * within its range, sums them into buckets and appends one Snap to the bounded samples deque.
 */
#include "book/book_state.h"

#include "adapters/helpers.h"
#include "aggregate/f32.h"
#include "base/num.h"
#include "json/json.h"

#include <algorithm>

namespace tw::book {

// Rounding absorbs division error, e.g. 42651.1 / 0.1 gives key 426511 even if the quotient lands
// just off it.
int64_t price_key(double price, double tick) { return base::round_half_away(price / tick); }

// A width of 0 or less acts as 1, so it never divides by zero. floor_div sends key -1 with width 5
// to bucket -1, not 0.
int64_t bucket_index(int64_t key, int64_t width) { return base::floor_div(key, std::max<int64_t>(width, 1)); }

void apply(Side& side, const nlohmann::json& levels, double tick) {
  // The negated comparison also rejects a NaN tick.
  if (!levels.is_array() || !(tick > 0)) return;
  // Stands in for a missing price or quantity, so a short or non-array entry reads through fv; the
  // tests show it counting as 0.
  static const nlohmann::json kMissing;
  for (const nlohmann::json& level : levels) {
    const bool pair = level.is_array();
    const double price = adapters::fv(pair && level.size() > 0 ? level[0] : kMissing);
    const double qty = adapters::fv(pair && level.size() > 1 ? level[1] : kMissing);
    const int64_t key = price_key(price, tick);
    // Erasing an absent key does nothing, so removals for unknown prices are harmless.
    if (qty <= 0) side.erase(key);
    else side[key] = qty;
  }
}

std::optional<double> mid_of(const BookState& state) {
  if (state.bids.empty() || state.asks.empty()) return std::nullopt;
  // Both maps ascend, so the highest bid is the last key and the lowest ask the first.
  const double best_bid = static_cast<double>(state.bids.rbegin()->first);
  const double best_ask = static_cast<double>(state.asks.begin()->first);
  // Averages keys before scaling: bid key 99, ask key 101 and tick 1 give 100; at tick 0.5 they
  // give 50.
  return (best_bid + best_ask) / 2 * state.tick;
}

void trim(BookState& state) {
  const std::optional<double> mid = mid_of(state);
  if (!mid) return;
  // The bounds are in key units. With mid 100 and tick 1 they sit near keys 85 and 115, so bid 80
  // and ask 120 are dropped.
  const int64_t lo = base::saturating_i64(*mid * 0.85 / state.tick);
  const int64_t hi = base::saturating_i64(*mid * 1.15 / state.tick);
  // lower_bound keeps a bid exactly at lo; upper_bound keeps an ask exactly at hi.
  state.bids.erase(state.bids.begin(), state.bids.lower_bound(lo));
  state.asks.erase(state.asks.upper_bound(hi), state.asks.end());
}

void sample(BookState& state, int64_t now_ms, size_t max_samples) {
  const std::optional<double> mid = mid_of(state);
  if (!mid) return;
  // bucket is 0 until sampling is requested; the floor of 1 avoids a zero width.
  const int64_t width = std::max<int64_t>(state.bucket, 1);
  // A mid of 100 with range 0.1 and tick 1 gives keys 90 through 110.
  const int64_t lo = base::saturating_i64(*mid * (1 - state.range) / state.tick);
  const int64_t hi = base::saturating_i64(*mid * (1 + state.range) / state.tick);

  // Keyed by bucket index, so levels come out ascending and a bid and an ask in the same bucket
  // share one entry.
  std::map<int64_t, SnapLevel> buckets;
  auto level_at = [&](int64_t key) -> SnapLevel& {
    const int64_t index = bucket_index(key, width);
    // operator[] creates a zeroed level on first touch.
    SnapLevel& level = buckets[index];
    level.index = index;
    return level;
  };
  // Bids run from lo up to the best bid, and asks from the best ask up to hi. Each quantity is
  // converted to float before it is summed.
  for (auto it = state.bids.lower_bound(lo); it != state.bids.end(); ++it)
    level_at(it->first).bid += aggregate::to_f32(it->second);
  for (auto it = state.asks.begin(); it != state.asks.end() && it->first <= hi; ++it)
    level_at(it->first).ask += aggregate::to_f32(it->second);

  Snap snap;
  snap.levels.reserve(buckets.size());
  for (const auto& [index, level] : buckets) snap.levels.push_back(level);
  snap.ts = now_ms;
  snap.mid = *mid;
  state.samples.push_back(std::move(snap));
  while (state.samples.size() > max_samples) state.samples.pop_front();
}

}  // namespace tw::book
