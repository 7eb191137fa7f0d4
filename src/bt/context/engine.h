// A small coin's market context as of the replay cursor, rebuilt from the trainer database alone.
// `gather` reads every stored series the context needs into `Inputs` on a connection the caller
// holds; `compute` then turns them, reading nothing, into the metric set with a quality and a note
// per rebuilt metric, the warnings about gaps that matter, and the funding rate as a plain fraction.
// History is used only up to the cursor; only the cached CoinGecko market record is today's.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bt/context/metrics.h"
#include "bt/context/snapshots.h"
#include "bt/history/resolve.h"
#include "bt/store/conn.h"
#include "bt/store/market_tables.h"

namespace tw::bt::engine {

// How a metric was obtained, best first.
enum class Quality { exact, derived, approx, missing };
const char* quality_text(Quality q);  // "exact", "derived", "approx", "missing"

struct Qual {
  std::string note;
  Quality quality = Quality::missing;
  friend bool operator==(const Qual&, const Qual&) = default;
};
// {"q", "note"}.
nlohmann::ordered_json to_json(const Qual& qual);

// The 24 hours of minute candles before the cursor; all zero without a candle.
struct WindowSummary {
  int64_t count = 0;
  double first_open = 0;
  double last_close = 0;
  int64_t end_ms = 0;  // when the last candle closed
  double quote_volume = 0;
  double volume_5m = 0;     // base volume of the last five candles
  double taker_buy_5m = 0;  // their taker-buy base volume
  friend bool operator==(const WindowSummary&, const WindowSummary&) = default;
};

// What the cached CoinGecko entries say as of the cursor.
struct CgValues {
  std::optional<double> current_price, fdv, total_supply, max_supply, ath;  // today's market record
  std::optional<int64_t> ath_date_ms;
  std::optional<double> chart_max;  // the highest chart price up to the cursor
  // The market-cap point in use and the chart price at its time; all 0 when there is none.
  int64_t mcap_ts = 0;
  double mcap = 0;
  double mcap_price = 0;
};

struct TimedValue {
  int64_t ts = 0;
  double value = 0;
};

struct Inputs {
  int64_t t = 0;
  double mult = 1;  // the contract multiplier: 1, 1000 or 1,000,000
  WindowSummary spot_window, futures_window;
  std::vector<db::FundingRow> funding;  // the latest 22 settlements up to t
  std::vector<double> premium;          // premium-index closes since the latest settlement
  std::optional<db::PriceRow> mark, index;
  std::optional<db::FdPoint> oi_5m;  // v1 in USD, v2 in contracts
  std::optional<TimedValue> glsr_5m, ttar_5m, ttpr_5m, taker_5m;
  std::vector<TimedValue> oi_1h;    // up to 24
  std::vector<TimedValue> glsr_1h;  // up to 23
  std::vector<double> hourly_closes;  // up to 100, the forming hour last
  std::vector<double> spot_daily_qv, futures_daily_qv;  // up to 7 complete days each
  std::optional<double> daily_max_high, today_high;
  std::optional<recorder::Snapshot> snapshot;  // at most 15 minutes old, the newest that decodes
  std::vector<std::string> unreadable_snapshots;  // why newer ones in the window were passed over
  std::optional<CgValues> cg;
  bool cg_missing = true;
};

// The 14 reads in order; the first database error ends it. A recorded snapshot that does not
// decode is passed over (and named among the warnings), not a failure.
Result<Inputs> gather(db::Conn& conn, const metric_data::CoinMeta& coin, int64_t t);
Result<WindowSummary> window(db::Conn& conn, std::string_view ticker, std::string_view source, int64_t t);
// Absent without an id entry whose "id" is a string, or without both a market record and a chart.
Result<std::optional<CgValues>> cg_snapshot(db::Conn& conn, std::string_view base, int64_t t);
// Wilder's RSI(14); absent below 16 closes.
std::optional<double> rsi14(std::span<const double> closes);
// RFC 3339 text in ms; absent when it is not one.
std::optional<int64_t> iso_ms(std::string_view text);

struct Computed {
  metrics::Data data;                 // fields 0-39
  std::optional<double> funding_frac;  // the 8-hour rate as a fraction, for the badges
  std::vector<std::string> warnings;
  std::map<std::string, Qual> quality;  // by metric key, byte order
};
// The quality map as an object in key order.
nlohmann::ordered_json quality_json(const std::map<std::string, Qual>& quality);

// Pure; never fails. Every result holds the same 28 quality keys.
Computed compute(const Inputs& in);

}  // namespace tw::bt::engine
