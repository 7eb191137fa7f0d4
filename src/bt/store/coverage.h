// Coverage intervals: which stretches of time the trainer database holds completely, per symbol
// and coverage key (the `source` column of `candle_coverage`).
//
// Keys: a candle source ("binance", "spot", "bitunix") for its one-minute candles; "funding";
// "tf:{bar_ms}:{source}" for native bars; "d_fut", "d_spot", "px_{kind}", "fd_{kind}" for the
// market-context tables. An interval is half-open [start, end); a stored list is merged (no empty
// interval, no two that overlap or touch) and sorted by start.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bt/store/conn.h"

namespace tw::bt::coverage {

struct Interval {
  int64_t start = 0;
  int64_t end = 0;
  friend bool operator==(const Interval&, const Interval&) = default;
};

// The stored list of (symbol, key), ordered by start.
Result<std::vector<Interval>> load(db::Conn& conn, std::string_view symbol, std::string_view key);

// The maximal uncovered sub-ranges of [a, b) in ascending order, given a list sorted by start (it
// may overlap). Empty when a >= b.
std::vector<Interval> gaps(const std::vector<Interval>& list, int64_t a, int64_t b);

// Drops empty intervals, sorts, and joins those that overlap or touch.
std::vector<Interval> merge(std::vector<Interval> list);

// Merges [a, b) into the stored list of (symbol, key); nothing happens when a >= b. The read, the
// merge and the rewrite run in one write transaction, so a write of another connection in between
// cannot be lost; on an error the stored rows stay exactly as they were.
Result<void> add(db::Conn& conn, std::string_view symbol, std::string_view key, int64_t a, int64_t b);

// Deletes the rows of (symbol, key) that overlap (a, b) at all (end > a and start < b), so the
// stretch is fetched again: a covered stretch found without its rows is a stale record.
Result<void> drop_overlapping(db::Conn& conn, std::string_view symbol, std::string_view key, int64_t a, int64_t b);

}  // namespace tw::bt::coverage
