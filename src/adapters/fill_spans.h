// The trade ids a venue's streamed rows stand for, where one row aggregates several fills. OKX's
// "trades" channel sends one row for the fills of one taker order at one price: "tradeId" is the last
// fill's id and "count" says how many fills it holds, and an instrument's trade ids rise one by one, so
// the row stands for the ids tradeId - count + 1 .. tradeId. Its latest-trades page lists those fills
// one by one under their own ids; they were counted with the streamed row and must not be added again.
//
// Kept per market and symbol, at most `per_symbol` spans each (the newest): a latest-trades page
// reaches back a few hundred trades, so older spans cannot matter. Rows of one fill need no span (the
// flow's duplicate filter knows their id). Safe to share between a stream and the REST calls.
#pragma once

#include "adapters/adapter.h"
#include "types/market.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tw::adapters {

class FillSpans {
 public:
  explicit FillSpans(size_t per_symbol = 4'096) : per_symbol_(per_symbol) {}

  // A streamed row: its last fill id and how many fills it holds (1 or less: nothing to keep).
  void note(types::Market market, const std::string& symbol, int64_t last_id, int64_t count);
  // Whether a streamed row already stands for this fill.
  bool covers(types::Market market, const std::string& symbol, int64_t id) const;
  // Drops the fills a streamed row already stands for; answers how many were dropped.
  size_t drop_streamed(types::Market market, const std::string& symbol, Trades& trades) const;

 private:
  using Key = std::pair<types::Market, std::string>;
  using Spans = std::deque<std::pair<int64_t, int64_t>>;  // [first, last] ids, ordered by last
  bool covers_locked(const Spans& spans, int64_t id) const;

  size_t per_symbol_;
  mutable std::mutex mutex_;
  std::map<Key, Spans> spans_;
};

}  // namespace tw::adapters
