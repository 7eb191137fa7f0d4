/*
 * Reads and writes the market-context history tables: funding_history, candles_1d, price_1m and
 * futures_data. Every upsert goes through upsert_all, which reruns one prepared INSERT OR REPLACE
 * for each record inside a single deferred transaction from in_transaction. Every read runs inside
 * guarded, binds symbol, source or kind and time bounds, and collects rows through read_all. For
 * "last n" reads, the query takes the newest n with ORDER BY ... DESC LIMIT and then reverses
 * them, so callers always get ascending time. Each time filter admits only intervals that have
 * ended by the given t.
 */
#include "bt/store/market_tables.h"

#include <algorithm>

namespace tw::bt::db {

namespace {

// One prepared insert run once per record inside one transaction.
template <class Row, class Bind>
Result<void> upsert_all(Conn& conn, const char* sql, const std::vector<Row>& rows, Bind&& bind) {
  // The upsert test shows that a record rejected part way leaves none of the call's records
  // stored, including those already inserted before it.
  return in_transaction(conn, "BEGIN DEFERRED", [&]() -> Result<void> {
    auto q = conn.prepared(sql);
    for (const auto& row : rows) {
      // Returns the statement to its start so it can run again. Bindings survive a reset, so each
      // bind callback must set every parameter for every record.
      q->reset();
      bind(*q, row);
      q->exec();
    }
    // An empty list commits an empty transaction and succeeds.
    return {};
  });
}

template <class Row, class Read>
std::vector<Row> read_all(Prepared& q, Read&& read) {
  std::vector<Row> out;
  while (q->executeStep()) out.push_back(read(*q));
  return out;
}

// Column order matches "SELECT funding_time, rate".
FundingRow read_funding(SQLite::Statement& q) { return {col_i64(q.getColumn(0)), col_f64(q.getColumn(1))}; }

}  // namespace

Result<void> upsert_funding(Conn& conn, std::string_view symbol, const std::vector<FundingRow>& rows) {
  // The key is (symbol, funding_time), so a rate written again for the same time replaces the old
  // one.
  return upsert_all(conn, "INSERT OR REPLACE INTO funding_history(symbol,funding_time,rate) VALUES (?1,?2,?3)", rows,
                    [&](SQLite::Statement& q, const FundingRow& r) {
                      bind_text(q, 1, symbol);
                      q.bind(2, static_cast<int64_t>(r.funding_time));
                      q.bind(3, r.rate);
                    });
}

Result<std::vector<FundingRow>> funding_between(Conn& conn, std::string_view symbol, int64_t a, int64_t b) {
  // The lower bound is exclusive and the upper inclusive. With a = t0 and b = t16 over rates at
  // t0, t8 and t16, the result is t8 and t16, so back-to-back ranges never return a rate twice.
  return guarded([&]() -> Result<std::vector<FundingRow>> {
    auto q = conn.prepared(
        "SELECT funding_time, rate FROM funding_history WHERE symbol=?1 AND funding_time>?2 AND funding_time<=?3 "
        "ORDER BY funding_time");
    bind_text(*q, 1, symbol);
    q->bind(2, static_cast<int64_t>(a));
    q->bind(3, static_cast<int64_t>(b));
    return read_all<FundingRow>(q, read_funding);
  });
}

// Takes the newest n rates at or before t and then flips them. For rates at t0, t8 and t16 with t
// = t16 and n = 2, the query yields t16, t8, which is returned as t8, t16.
Result<std::vector<FundingRow>> funding_latest(Conn& conn, std::string_view symbol, int64_t t, int64_t n) {
  return guarded([&]() -> Result<std::vector<FundingRow>> {
    auto q = conn.prepared(
        "SELECT funding_time, rate FROM funding_history WHERE symbol=?1 AND funding_time<=?2 "
        "ORDER BY funding_time DESC LIMIT ?3");
    bind_text(*q, 1, symbol);
    q->bind(2, static_cast<int64_t>(t));
    q->bind(3, static_cast<int64_t>(n));
    auto rows = read_all<FundingRow>(q, read_funding);
    std::reverse(rows.begin(), rows.end());
    return rows;
  });
}

Result<void> upsert_daily(Conn& conn, std::string_view symbol, std::string_view source, const std::vector<DailyRow>& rows) {
  return upsert_all(conn, "INSERT OR REPLACE INTO candles_1d(symbol,source,open_time,h,l,c,qv) VALUES (?1,?2,?3,?4,?5,?6,?7)",
                    rows, [&](SQLite::Statement& q, const DailyRow& r) {
                      bind_text(q, 1, symbol);
                      bind_text(q, 2, source);
                      q.bind(3, static_cast<int64_t>(r.open_time));
                      q.bind(4, r.h);
                      q.bind(5, r.l);
                      q.bind(6, r.c);
                      q.bind(7, r.qv);
                    });
}

// A candle counts as complete once open_time plus one day is at or before t. A candle opened at d
// appears from t = d + 86,400,000 on, and at one millisecond earlier only the candles before it
// are returned.
Result<std::vector<DailyRow>> daily_complete(Conn& conn, std::string_view symbol, std::string_view source, int64_t t,
                                             int64_t n) {
  return guarded([&]() -> Result<std::vector<DailyRow>> {
    auto q = conn.prepared(
        "SELECT open_time,h,l,c,qv FROM candles_1d WHERE symbol=?1 AND source=?2 AND open_time+?3<=?4 "
        "ORDER BY open_time DESC LIMIT ?5");
    bind_text(*q, 1, symbol);
    bind_text(*q, 2, source);
    // The day length is bound as ?3, so the comparison stays in integer milliseconds.
    q->bind(3, static_cast<int64_t>(86'400'000));
    q->bind(4, static_cast<int64_t>(t));
    q->bind(5, static_cast<int64_t>(n));
    auto rows = read_all<DailyRow>(q, [](SQLite::Statement& s) {
      return DailyRow{col_i64(s.getColumn(0)), col_f64(s.getColumn(1)), col_f64(s.getColumn(2)),
                      col_f64(s.getColumn(3)), col_f64(s.getColumn(4))};
    });
    std::reverse(rows.begin(), rows.end());
    return rows;
  });
}

Result<std::optional<double>> daily_max_high(Conn& conn, std::string_view symbol, std::string_view source, int64_t t) {
  return guarded([&]() -> Result<std::optional<double>> {
    // Uses the same completeness bound as daily_complete, with the day length written in the SQL.
    auto q = conn.prepared("SELECT MAX(h) FROM candles_1d WHERE symbol=?1 AND source=?2 AND open_time+86400000<=?3");
    bind_text(*q, 1, symbol);
    bind_text(*q, 2, source);
    q->bind(3, static_cast<int64_t>(t));
    if (!q->executeStep()) return std::optional<double>();
    // MAX over no matching rows gives a single NULL, which is read as an absent value.
    return col_opt_f64(q->getColumn(0));
  });
}

Result<void> upsert_price_1m(Conn& conn, std::string_view symbol, std::string_view kind, const std::vector<PriceRow>& rows) {
  return upsert_all(conn, "INSERT OR REPLACE INTO price_1m(symbol,kind,open_time,close) VALUES (?1,?2,?3,?4)", rows,
                    [&](SQLite::Statement& q, const PriceRow& r) {
                      bind_text(q, 1, symbol);
                      bind_text(q, 2, kind);
                      q.bind(3, static_cast<int64_t>(r.open_time));
                      q.bind(4, r.close);
                    });
}

// to is an exclusive end time: a minute opened at o is included only when it has ended by to. With
// from = o - 60,000 and to = o + 60,000, the minutes opened at o - 60,000 and o are returned, but
// not the one at o + 60,000.
Result<std::vector<double>> price_series(Conn& conn, std::string_view symbol, std::string_view kind, int64_t from,
                                         int64_t to) {
  return guarded([&]() -> Result<std::vector<double>> {
    auto q = conn.prepared(
        "SELECT close FROM price_1m WHERE symbol=?1 AND kind=?2 AND open_time>=?3 AND open_time<=?4 ORDER BY open_time");
    bind_text(*q, 1, symbol);
    bind_text(*q, 2, kind);
    q->bind(3, static_cast<int64_t>(from));
    // Turns the end time into the latest allowed open time.
    q->bind(4, static_cast<int64_t>(to - 60'000));
    return read_all<double>(q, [](SQLite::Statement& s) { return col_f64(s.getColumn(0)); });
  });
}

// Returns the newest minute that has ended by t. At t = o + 59,999 the minute opened at o is still
// running, so the minute at o - 60,000 is returned; from t = o + 60,000 on, minute o is returned.
Result<std::optional<PriceRow>> price_close_at(Conn& conn, std::string_view symbol, std::string_view kind, int64_t t) {
  return guarded([&]() -> Result<std::optional<PriceRow>> {
    auto q = conn.prepared(
        "SELECT open_time,close FROM price_1m WHERE symbol=?1 AND kind=?2 AND open_time<=?3 ORDER BY open_time DESC LIMIT 1");
    bind_text(*q, 1, symbol);
    bind_text(*q, 2, kind);
    q->bind(3, static_cast<int64_t>(t - 60'000));
    if (!q->executeStep()) return std::optional<PriceRow>();
    return std::optional<PriceRow>(PriceRow{col_i64(q->getColumn(0)), col_f64(q->getColumn(1))});
  });
}

Result<void> upsert_fd(Conn& conn, std::string_view symbol, std::string_view kind, const std::vector<FdPoint>& points) {
  // The key is (symbol, kind, ts), and the period is not stored; readers must pass it to
  // fd_latest.
  return upsert_all(conn, "INSERT OR REPLACE INTO futures_data(symbol,kind,ts,v1,v2) VALUES (?1,?2,?3,?4,?5)", points,
                    [&](SQLite::Statement& q, const FdPoint& p) {
                      bind_text(q, 1, symbol);
                      bind_text(q, 2, kind);
                      q.bind(3, static_cast<int64_t>(p.ts));
                      q.bind(4, p.v1);
                      // A missing v2 must be bound as NULL explicitly. Because reset keeps
                      // bindings, leaving it unbound would store the previous record's v2.
                      if (p.v2) q.bind(5, *p.v2);
                      else q.bind(5);
                    });
}

// period comes from the caller and is not derived from kind. A point at ts is returned once ts +
// period <= t, and the newest n are flipped into ascending order.
Result<std::vector<FdPoint>> fd_latest(Conn& conn, std::string_view symbol, std::string_view kind, int64_t period,
                                       int64_t t, int64_t n) {
  return guarded([&]() -> Result<std::vector<FdPoint>> {
    auto q = conn.prepared(
        "SELECT ts,v1,v2 FROM futures_data WHERE symbol=?1 AND kind=?2 AND ts+?3<=?4 ORDER BY ts DESC LIMIT ?5");
    bind_text(*q, 1, symbol);
    bind_text(*q, 2, kind);
    q->bind(3, static_cast<int64_t>(period));
    q->bind(4, static_cast<int64_t>(t));
    q->bind(5, static_cast<int64_t>(n));
    auto rows = read_all<FdPoint>(q, [](SQLite::Statement& s) {
      return FdPoint{col_i64(s.getColumn(0)), col_f64(s.getColumn(1)), col_opt_f64(s.getColumn(2))};
    });
    std::reverse(rows.begin(), rows.end());
    return rows;
  });
}

}  // namespace tw::bt::db
