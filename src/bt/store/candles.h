// The candle cache of the trainer database: one-minute candles (`candles_1m`) and bars of longer
// timeframes (`candles_tf`), either native bars fetched at that timeframe (origin 1) or bars built
// here from one-minute candles (origin 0).
//
// Visibility: a minute with open t is complete at a cursor when t + 60,000 <= cursor; a bar when its
// open plus its length <= cursor. Reads "as of a cursor" never return anything not complete at it.
// A bar built over minutes that one coverage interval holds completely is kept, so it is built once;
// storing minutes drops the built bars they may change. All lists come back in ascending open time;
// every operation runs on the caller's connection under its lock.
#pragma once

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bt/sim/candle.h"
#include "bt/store/conn.h"

namespace tw::bt::db {

// A row's ten columns "open_time,o,h,l,c,volume,quote_volume,taker_buy_base,taker_buy_quote,trades":
// columns 0 and 9 integers, 1 to 8 numbers; anything else is an error.
Result<Candle> row_candle(SQLite::Statement& row);

// The minutes with from <= open_time <= to - 60,000 (those complete at the cursor `to`).
Result<std::vector<Candle>> visible_1m(Conn& conn, std::string_view symbol, std::string_view source, int64_t from,
                                       int64_t to);
// The minutes with from <= open_time <= to: the future shown after a decision.
Result<std::vector<Candle>> reveal_1m(Conn& conn, std::string_view symbol, std::string_view source, int64_t from,
                                      int64_t to);
// The close of the last minute complete at t.
Result<std::optional<double>> last_visible_close(Conn& conn, std::string_view symbol, std::string_view source, int64_t t);

// Stores minutes (ascending) in one transaction, first dropping the built bars of
// (first open - 1 day, last open] that they may change; native bars stay.
Result<void> upsert_1m(Conn& conn, std::string_view symbol, std::string_view source, const std::vector<Candle>& minutes);
// Stores native bars of length tf (origin 1) in one transaction.
Result<void> upsert_tf(Conn& conn, std::string_view symbol, std::string_view source, int64_t tf,
                       const std::vector<Candle>& bars);
// The opens of the stored bars (either origin) with from <= open_time < to.
Result<std::set<int64_t>> cached_opens(Conn& conn, std::string_view symbol, std::string_view source, int64_t tf,
                                       int64_t from, int64_t to);

struct Run {
  int64_t start = 0;
  int64_t end = 0;
  friend bool operator==(const Run&, const Run&) = default;
};
// The bar opens from, from + step, ... below to that `have` lacks, joined into runs [start, end);
// the last run always ends at the end of a whole bar. A step of 0 or less gives no run.
std::vector<Run> missing_runs(const std::set<int64_t>& have, int64_t from, int64_t to, int64_t step);

// Bars of length tf built from the minutes complete at `to`; nothing is stored.
Result<std::vector<Candle>> aggregate_visible(Conn& conn, std::string_view symbol, std::string_view source, int64_t from,
                                              int64_t to, int64_t tf);
// The bars of length tf from the bar holding `from` up to the cursor `to`: the complete ones
// from the cache, the missing ones built and stored when their minutes are covered, then the bar
// still forming at `to` (built, never stored). A length of one minute or less returns the visible
// minutes' bars and stores nothing. The cache writes run under the savepoint "tf_cache".
Result<std::vector<Candle>> aggregate_cached(Conn& conn, std::string_view symbol, std::string_view source, int64_t from,
                                             int64_t to, int64_t tf);

}  // namespace tw::bt::db
