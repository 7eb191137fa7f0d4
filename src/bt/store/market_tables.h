// The market-context history tables of the trainer database: funding rates, daily candles,
// one-minute mark, index and premium prices, and futures statistics.
//
// Every upsert is one transaction ("BEGIN DEFERRED" .. "COMMIT"): all records of a call or none; a
// record whose key exists replaces the stored one. Reads by a time t return only what is complete
// at t: a one-minute value with open o when o + 60,000 <= t, a daily candle when its open +
// 86,400,000 <= t, a futures point of period p when ts + p <= t, a funding rate when its time <= t.
// Lists come back in ascending time. All operations run on the caller's connection under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bt/store/conn.h"

namespace tw::bt::db {

struct FundingRow {
  int64_t funding_time = 0;
  double rate = 0;  // a fraction, as the exchange gives it
  friend bool operator==(const FundingRow&, const FundingRow&) = default;
};

// A daily candle: no open price and no base volume.
struct DailyRow {
  int64_t open_time = 0;
  double h = 0, l = 0, c = 0, qv = 0;
  friend bool operator==(const DailyRow&, const DailyRow&) = default;
};

struct PriceRow {
  int64_t open_time = 0;
  double close = 0;
  friend bool operator==(const PriceRow&, const PriceRow&) = default;
};

struct FdPoint {
  int64_t ts = 0;
  double v1 = 0;
  std::optional<double> v2;  // stored as NULL when absent
  friend bool operator==(const FdPoint&, const FdPoint&) = default;
};

Result<void> upsert_funding(Conn& conn, std::string_view symbol, const std::vector<FundingRow>& rows);
// Rates with a < funding_time <= b.
Result<std::vector<FundingRow>> funding_between(Conn& conn, std::string_view symbol, int64_t a, int64_t b);
// The last n rates with funding_time <= t, oldest first.
Result<std::vector<FundingRow>> funding_latest(Conn& conn, std::string_view symbol, int64_t t, int64_t n);

// Sources "binance_1d" and "spot_1d".
Result<void> upsert_daily(Conn& conn, std::string_view symbol, std::string_view source, const std::vector<DailyRow>& rows);
// The last n daily rows complete at t, oldest first.
Result<std::vector<DailyRow>> daily_complete(Conn& conn, std::string_view symbol, std::string_view source, int64_t t,
                                             int64_t n);
// The highest high of the daily rows complete at t; absent when there is none.
Result<std::optional<double>> daily_max_high(Conn& conn, std::string_view symbol, std::string_view source, int64_t t);

// Kinds "mark", "index", "premium".
Result<void> upsert_price_1m(Conn& conn, std::string_view symbol, std::string_view kind, const std::vector<PriceRow>& rows);
// The closes of the minutes with from <= open_time <= to - 60,000.
Result<std::vector<double>> price_series(Conn& conn, std::string_view symbol, std::string_view kind, int64_t from,
                                         int64_t to);
// The last minute complete at t.
Result<std::optional<PriceRow>> price_close_at(Conn& conn, std::string_view symbol, std::string_view kind, int64_t t);

// Kinds such as "oi_5m", "glsr_1h"; the suffix is the period.
Result<void> upsert_fd(Conn& conn, std::string_view symbol, std::string_view kind, const std::vector<FdPoint>& points);
// The last n points whose period (ms) had ended at t, oldest first.
Result<std::vector<FdPoint>> fd_latest(Conn& conn, std::string_view symbol, std::string_view kind, int64_t period,
                                       int64_t t, int64_t n);

}  // namespace tw::bt::db
