/*
 * Reads and writes the one-minute table and the longer-bar cache. Every query binds symbol, source
 * and an open-time range to a cached statement and decodes rows with the strict column readers, so
 * a wrong-typed cell throws and guarded turns it into an error. aggregate_cached reads the stored
 * bars and builds the missing ones from complete minutes with the aggregator. It keeps, under a
 * savepoint, those whose minutes one coverage interval holds whole, then appends the bar still
 * forming at the cursor. upsert_1m first clears the built bars that new minutes could change.
 */
#include "bt/store/candles.h"

#include <algorithm>
#include <stdexcept>

#include "base/num.h"
#include "bt/store/aggregate.h"
#include "bt/store/coverage.h"

namespace tw::bt::db {

namespace {

// Both bounds are inclusive, so ?4 is the last open wanted, not the cursor.
constexpr const char* kSelect1m =
    "SELECT open_time,o,h,l,c,volume,quote_volume,taker_buy_base,taker_buy_quote,trades FROM candles_1m "
    "WHERE symbol=?1 AND source=?2 AND open_time>=?3 AND open_time<=?4 ORDER BY open_time";

// The column order matches kSelect1m and the candles_tf select in aggregate_cached; a cell of the
// wrong type throws with its column's name.
Candle read_candle(SQLite::Statement& q) {
  Candle k;
  k.open_time = col_i64(q.getColumn(0));
  k.o = col_f64(q.getColumn(1));
  k.h = col_f64(q.getColumn(2));
  k.l = col_f64(q.getColumn(3));
  k.c = col_f64(q.getColumn(4));
  k.volume = col_f64(q.getColumn(5));
  k.quote_volume = col_f64(q.getColumn(6));
  k.taker_buy_base = col_f64(q.getColumn(7));
  k.taker_buy_quote = col_f64(q.getColumn(8));
  k.trades = col_i64(q.getColumn(9));
  return k;
}

// Binds the ten fields to parameters first to first + 9, in read_candle's order, so callers bind
// their key columns below `first`.
void bind_fields(SQLite::Statement& q, int first, const Candle& k) {
  q.bind(first, k.open_time);
  q.bind(first + 1, k.o);
  q.bind(first + 2, k.h);
  q.bind(first + 3, k.l);
  q.bind(first + 4, k.c);
  q.bind(first + 5, k.volume);
  q.bind(first + 6, k.quote_volume);
  q.bind(first + 7, k.taker_buy_base);
  q.bind(first + 8, k.taker_buy_quote);
  q.bind(first + 9, k.trades);
}

// last_open is inclusive: callers pass cursor minus one minute for what is visible, or the cursor
// itself to include the minute opening at it.
std::vector<Candle> read_1m(Conn& conn, std::string_view symbol, std::string_view source, int64_t from, int64_t last_open) {
  auto q = conn.prepared(kSelect1m);
  bind_text(*q, 1, symbol);
  bind_text(*q, 2, source);
  q->bind(3, from);
  q->bind(4, last_open);
  std::vector<Candle> out;
  while (q->executeStep()) out.push_back(read_candle(*q));
  return out;
}

// Builds and returns the bars; throws on a database error.
std::vector<Candle> build_visible(Conn& conn, std::string_view symbol, std::string_view source, int64_t from, int64_t to,
                                  int64_t tf) {
  auto agg = aggregate::Aggregator::make(tf, to);
  if (!agg) throw std::runtime_error(agg.error().message);
  // Only minutes opening at or before to minus one minute are read, so every pushed minute is
  // complete at `to`; with to at 10:37 and 15-minute bars, the last bar holds 10:30 to 10:36.
  for (const auto& m : read_1m(conn, symbol, source, from, to - kMinuteMs)) agg->push(m);
  return std::move(*agg).take();
}

// True only when the whole span [open, open + tf) lies inside a single interval; a bar that
// straddles two separate intervals does not count.
bool inside_one(const std::vector<coverage::Interval>& covered, int64_t open, int64_t tf) {
  return std::any_of(covered.begin(), covered.end(),
                     [&](const coverage::Interval& iv) { return iv.start <= open && open + tf <= iv.end; });
}

// Keeps the bars over fully covered minutes; all of them or, on an error, none.
Result<void> store_built(Conn& conn, std::string_view symbol, std::string_view source, int64_t tf,
                         const std::vector<Candle>& built, const std::vector<coverage::Interval>& covered) {
  // SQLite opens a transaction for a savepoint when none is open and commits it on RELEASE, so
  // this works with or without an outer transaction.
  conn.raw().exec("SAVEPOINT tf_cache");
  try {
    auto ins = conn.prepared(
        "INSERT OR REPLACE INTO candles_tf(symbol,source,tf,open_time,o,h,l,c,volume,quote_volume,taker_buy_base,"
        "taker_buy_quote,trades) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
    for (const auto& bar : built) {
      // A bar over minutes that are not fully covered is still returned by the caller but never
      // kept, so a later call builds it again.
      if (!inside_one(covered, bar.open_time, tf)) continue;
      ins->reset();
      bind_text(*ins, 1, symbol);
      bind_text(*ins, 2, source);
      ins->bind(3, tf);
      bind_fields(*ins, 4, bar);
      ins->exec();
    }
  } catch (const std::exception& e) {
    // `ins` was reset when it left the try block; rolling back to the savepoint and releasing it
    // drops every bar this call wrote.
    conn.raw().tryExec("ROLLBACK TO tf_cache; RELEASE tf_cache");
    return fail(e.what());
  }
  conn.raw().exec("RELEASE tf_cache");
  return {};
}

}  // namespace

Result<Candle> row_candle(SQLite::Statement& row) {
  return guarded([&]() -> Result<Candle> { return read_candle(row); });
}

Result<std::vector<Candle>> visible_1m(Conn& conn, std::string_view symbol, std::string_view source, int64_t from,
                                       int64_t to) {
  // At a cursor of 10:05, the minute opening at 10:04 is the last one returned.
  return guarded([&]() -> Result<std::vector<Candle>> { return read_1m(conn, symbol, source, from, to - kMinuteMs); });
}

Result<std::vector<Candle>> reveal_1m(Conn& conn, std::string_view symbol, std::string_view source, int64_t from,
                                      int64_t to) {
  // The cursor itself is the last open, so this returns one minute more than visible_1m.
  return guarded([&]() -> Result<std::vector<Candle>> { return read_1m(conn, symbol, source, from, to); });
}

Result<std::optional<double>> last_visible_close(Conn& conn, std::string_view symbol, std::string_view source, int64_t t) {
  return guarded([&]() -> Result<std::optional<double>> {
    auto q = conn.prepared(
        "SELECT c FROM candles_1m WHERE symbol=?1 AND source=?2 AND open_time<=?3 ORDER BY open_time DESC LIMIT 1");
    bind_text(*q, 1, symbol);
    bind_text(*q, 2, source);
    // With no row opening at or before t minus one minute, the result is an empty optional, not an
    // error.
    q->bind(3, t - kMinuteMs);
    if (!q->executeStep()) return std::optional<double>();
    return std::optional<double>(col_f64(q->getColumn(0)));
  });
}

Result<void> upsert_1m(Conn& conn, std::string_view symbol, std::string_view source, const std::vector<Candle>& minutes) {
  return in_transaction(conn, "BEGIN DEFERRED", [&]() -> Result<void> {
    // An empty list skips the delete, and the transaction commits with no change.
    if (!minutes.empty()) {
      auto del = conn.prepared(
          "DELETE FROM candles_tf WHERE symbol=?1 AND source=?2 AND origin=0 AND open_time>?3 AND open_time<=?4");
      bind_text(*del, 1, symbol);
      bind_text(*del, 2, source);
      // Relies on ascending minutes. A built bar of at most one day that holds any of these
      // minutes opens in (first − 1 day, last]. The bound is exclusive, so a bar opening exactly
      // one day before stays.
      del->bind(3, minutes.front().open_time - kDayMs);
      del->bind(4, minutes.back().open_time);
      del->exec();
    }
    auto ins = conn.prepared(
        "INSERT OR REPLACE INTO candles_1m(symbol,source,open_time,o,h,l,c,volume,quote_volume,taker_buy_base,"
        "taker_buy_quote,trades) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
    // A reset keeps the bindings, so the key's two texts are bound once per page.
    bind_text(*ins, 1, symbol);
    bind_text(*ins, 2, source);
    for (const auto& k : minutes) {
      ins->reset();
      bind_fields(*ins, 3, k);
      ins->exec();
    }
    return {};
  });
}

Result<void> upsert_tf(Conn& conn, std::string_view symbol, std::string_view source, int64_t tf,
                       const std::vector<Candle>& bars) {
  return in_transaction(conn, "BEGIN DEFERRED", [&]() -> Result<void> {
    // origin is the literal 1, and upsert_1m's delete, limited to origin 0, never touches these
    // native bars.
    auto ins = conn.prepared(
        "INSERT OR REPLACE INTO candles_tf(symbol,source,tf,open_time,o,h,l,c,volume,quote_volume,taker_buy_base,"
        "taker_buy_quote,trades,origin) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,1)");
    bind_text(*ins, 1, symbol);
    bind_text(*ins, 2, source);
    ins->bind(3, tf);
    for (const auto& bar : bars) {
      ins->reset();
      bind_fields(*ins, 4, bar);
      ins->exec();
    }
    return {};
  });
}

Result<std::set<int64_t>> cached_opens(Conn& conn, std::string_view symbol, std::string_view source, int64_t tf,
                                       int64_t from, int64_t to) {
  return guarded([&]() -> Result<std::set<int64_t>> {
    auto q = conn.prepared(
        "SELECT open_time FROM candles_tf WHERE symbol=?1 AND source=?2 AND tf=?3 AND open_time>=?4 AND open_time<?5");
    bind_text(*q, 1, symbol);
    bind_text(*q, 2, source);
    q->bind(3, tf);
    q->bind(4, from);
    q->bind(5, to);
    std::set<int64_t> out;
    while (q->executeStep()) out.insert(col_i64(q->getColumn(0)));
    return out;
  });
}

// `have` is matched only at from + k·step. For example, have {1h}, from 0, to 4h and step 1h give
// [0, 1h) and [2h, 4h); from 0 to 90 by 60 gives [0, 120).
std::vector<Run> missing_runs(const std::set<int64_t>& have, int64_t from, int64_t to, int64_t step) {
  std::vector<Run> out;
  if (step <= 0) return out;
  for (int64_t t = from; t < to; t += step) {
    if (have.contains(t)) continue;
    if (!out.empty() && out.back().end == t) out.back().end = t + step;
    else out.push_back({t, t + step});
  }
  return out;
}

Result<std::vector<Candle>> aggregate_visible(Conn& conn, std::string_view symbol, std::string_view source, int64_t from,
                                              int64_t to, int64_t tf) {
  return guarded([&]() -> Result<std::vector<Candle>> { return build_visible(conn, symbol, source, from, to, tf); });
}

Result<std::vector<Candle>> aggregate_cached(Conn& conn, std::string_view symbol, std::string_view source, int64_t from,
                                             int64_t to, int64_t tf) {
  // Bars of one minute or less skip candles_tf entirely: nothing is read from it or written to it.
  if (tf <= kMinuteMs) return aggregate_visible(conn, symbol, source, from, to, tf);
  // A start inside a bar would build that bar from only part of its minutes, keep it as if it were
  // complete and return it beside the cached whole bar; the bar that holds `from` is served whole.
  from = base::floor_div(from, tf) * tf;
  return guarded([&]() -> Result<std::vector<Candle>> {
    const int64_t end = base::floor_div(to, tf) * tf;  // the open of the bar still forming at `to`
    std::vector<Candle> out;
    // This is skipped when `from` lies in the bar still forming, in which case only that bar can
    // come back.
    if (from < end) {
      std::set<int64_t> have;
      {
        // The block scope resets this statement before build_visible and store_built run theirs.
        auto q = conn.prepared(
            "SELECT open_time,o,h,l,c,volume,quote_volume,taker_buy_base,taker_buy_quote,trades FROM candles_tf "
            "WHERE symbol=?1 AND source=?2 AND tf=?3 AND open_time>=?4 AND open_time<?5 ORDER BY open_time");
        bind_text(*q, 1, symbol);
        bind_text(*q, 2, source);
        q->bind(3, tf);
        q->bind(4, from);
        q->bind(5, end);
        while (q->executeStep()) {
          out.push_back(read_candle(*q));
          have.insert(out.back().open_time);
        }
      }
      auto covered = coverage::load(conn, symbol, source);
      if (!covered) return std::unexpected(covered.error());
      std::vector<Candle> built;
      // from and end are both multiples of tf, so each run ends on a bar boundary no later than
      // end, and building with that end as cursor yields only complete bars.
      for (const auto& run : missing_runs(have, from, end, tf)) {
        auto bars = build_visible(conn, symbol, source, run.start, run.end, tf);
        built.insert(built.end(), bars.begin(), bars.end());
      }
      if (!built.empty()) {
        // A failed cache write fails the whole call, although the bars were built; the savepoint
        // leaves none of them stored.
        if (auto stored = store_built(conn, symbol, source, tf, built, *covered); !stored) return std::unexpected(stored.error());
      }
      out.insert(out.end(), built.begin(), built.end());
      // Cached bars can sit between missing runs, so the merged list is sorted by open.
      std::sort(out.begin(), out.end(), [](const Candle& a, const Candle& b) { return a.open_time < b.open_time; });
    }
    const int64_t start = std::max(from, end);
    // At least one minute after start must be complete; a cursor inside the forming bar's first
    // minute adds no bar.
    if (start <= to - kMinuteMs) {
      // This is built with the real cursor and never stored; only the bar opening at end is kept
      // from what is built here.
      for (const auto& bar : build_visible(conn, symbol, source, start, to, tf))
        if (bar.open_time == end) out.push_back(bar);
    }
    return out;
  });
}

}  // namespace tw::bt::db
