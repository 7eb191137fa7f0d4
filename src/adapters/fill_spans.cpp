/*
 * Keeps, per market and symbol, the fill ids of streamed multi-fill rows as inclusive [first,
 * last] spans. The spans sit in a deque sorted by last id, and covers and drop_streamed test ids
 * against them by binary search. Every public call holds the one mutex, and covers_locked assumes
 * the caller already holds it.
 */
#include "adapters/fill_spans.h"

#include <algorithm>

namespace tw::adapters {

void FillSpans::note(types::Market market, const std::string& symbol, int64_t last_id, int64_t count) {
  if (count <= 1 || last_id <= 0 || per_symbol_ == 0) return;
  // A row with last id 100 and count 3 gives the span 98..100; a count larger than the id clamps
  // first to 1.
  const int64_t first = count > last_id ? 1 : last_id - count + 1;
  std::lock_guard lock(mutex_);
  Spans& spans = spans_[{market, symbol}];
  // Rows come in id order; one out of order (a reconnect's overlap) still goes to its place.
  auto at = std::upper_bound(spans.begin(), spans.end(), last_id,
                             [](int64_t id, const std::pair<int64_t, int64_t>& s) { return id < s.second; });
  // upper_bound returns the first span whose last is above last_id, so the span just before it is
  // the only one that can have an equal last.
  if (at != spans.begin() && std::prev(at)->second == last_id) return;  // the same row again
  // Inserting at that place keeps the deque sorted by last id, so the trim below drops the spans
  // with the lowest last ids.
  spans.insert(at, {first, last_id});
  while (spans.size() > per_symbol_) spans.pop_front();
}

bool FillSpans::covers_locked(const Spans& spans, int64_t id) const {
  // lower_bound finds the first span whose last is at least id, and id lies in that span only if
  // its first is not above id. With spans 89..90 and 98..100, id 95 lands on 98..100, and 98 > 95,
  // so it is not covered.
  auto at = std::lower_bound(spans.begin(), spans.end(), id,
                             [](const std::pair<int64_t, int64_t>& s, int64_t v) { return s.second < v; });
  return at != spans.end() && at->first <= id;
}

bool FillSpans::covers(types::Market market, const std::string& symbol, int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = spans_.find({market, symbol});
  return it != spans_.end() && covers_locked(it->second, id);
}

size_t FillSpans::drop_streamed(types::Market market, const std::string& symbol, Trades& trades) const {
  std::lock_guard lock(mutex_);
  auto it = spans_.find({market, symbol});
  // With no spans for the key, the page is left untouched.
  if (it == spans_.end()) return 0;
  return std::erase_if(trades, [&](const types::NormalizedTrade& t) { return covers_locked(it->second, t.id); });
}

}  // namespace tw::adapters
