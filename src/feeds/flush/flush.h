// The market-flush detector: once a second each Binance USDT perpetual's price goes into one-minute
// bars; at every minute boundary the median 60-minute change over all coins decides whether the market
// is in a flush (median at or below the drop threshold, -3 % by default). A flush produces a "start"
// event, "signal" events for small caps that have just moved fast with a low hourly RSI(14) (a fixed
// plan: long at market, stop 6 % below, out after 60 minutes) and an "end" event.
//
// Everything here is synchronous and runs under the Run lock; the tasks that feed it are in tasks.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_units.h"
#include "json/json.h"

namespace tw::feeds::flush {

// The two live thresholds.
struct Limits {
  double drop_pct = -3.0;  // a flush runs while the median is at or below this
  double rsi_max = 55.0;   // the highest RSI at a signal
};

namespace limits {
// TARNWICK_FLUSH_TEST as "drop,rsi" (blanks around each number allowed); the defaults for a missing
// variable or anything that is not two finite decimal numbers.
Limits from_text(std::optional<std::string_view> text);
// The thresholds of the process, read once on first use.
const Limits& L();
}  // namespace limits

using base::kHourMs;
using base::kMinuteMs;
inline constexpr size_t kMinCoins = 100;            // changes needed for a median
inline constexpr int64_t kBarSpanMin = 75;          // bars older than cur_min - 75 go
inline constexpr int64_t kGapResetS = 90;           // a longer gap between calls resets every coin
inline constexpr double kMinVolumeUsd = 2'000'000;  // smallest 24-hour volume of a signal
inline constexpr int64_t kHoldMs = kHourMs;         // exit and cool-down
inline constexpr double kStopFactor = 0.94;

struct Trigger {
  int64_t window_min;
  double move_pct;
};
inline constexpr Trigger kTriggers[] = {{5, 3.0}, {15, 5.0}, {15, 8.0}, {60, 10.0}};

// Hourly RSI(14), Wilder smoothing.
struct Rsi {
  double avg_gain = 0;
  double avg_loss = 0;
  double last_close = 0;  // the close of the hour ending at ts
  int64_t ts = 0;

  // Nothing with 14 closes or fewer.
  static std::optional<Rsi> from_closes(const std::vector<double>& closes, int64_t ts);
  double value() const;
  // The value with `close` taken as the next hourly close (the state is not changed).
  double provisional(double close) const;
};

struct Bar {
  int64_t minute = 0;  // ms / 60,000
  double low = 0;
  double high = 0;
  double close = 0;
};

struct Coin {
  std::optional<Rsi> rsi;
  std::deque<Bar> bars;  // ascending minutes
  int64_t retry_at = 0;
  int64_t cooldown_until = 0;
  bool seeded = false;
};

// One coin's input of a second.
struct PriceRec {
  std::string symbol;
  double price = 0;
  double volume_usd = 0;  // 24-hour quote volume
};

// One row of Binance's 15-minute klines as the seeding uses it.
struct KlineRow {
  int64_t open_ms = 0;
  double high = 0;
  double low = 0;
  double close = 0;
};

// The rows of a klines answer: arrays of at least 5 elements whose open time is an integer in the
// 64-bit range; high, low and close numbers or decimal texts (anything else 0); a close not above 0
// drops the row.
std::vector<KlineRow> kline_rows(const nlohmann::json& answer);

// The rule as shown to the trader: fixed constants, not the thresholds in force.
nlohmann::json rule();
extern const std::string_view kRuleText;

class Flush {
 public:
  explicit Flush(Limits limits = limits::L()) : limits_(limits) {}

  // One second: a gap reset, the evaluation of the minute just completed (at a minute boundary), then
  // the bars. Answers the events of the evaluation.
  std::vector<nlohmann::json> on_second(int64_t now_ms, const std::vector<PriceRec>& prices);
  // The symbols still to seed (new, or not seeded and due), largest volume first, at most n.
  std::vector<std::string> unfilled(const std::vector<PriceRec>& prices, int64_t now_ms, size_t n) const;
  // Applies one coin's 15-minute klines: its RSI from the hourly closes, and coarse bars in front of
  // the live ones back to cur_min - 75.
  void seed(std::string_view symbol, const std::vector<KlineRow>& rows, int64_t now_ms);
  // The coin is not seeded again for 60 s.
  void retry_later(std::string_view symbol, int64_t now_ms);
  // {"active", "coins", "depth_pct", "last_flush", "market_pct", "ready", "rule", "signals_now",
  //  "since", "threshold_pct", "total", "ts", "warming_up"}
  nlohmann::json state(int64_t now_ms) const;

  const Limits& limits() const { return limits_; }

  // The state, open for the tests.
  std::optional<double> market;
  std::optional<int64_t> running;
  std::optional<nlohmann::json> last_flush;
  std::map<std::string, Coin, std::less<>> coins;
  int64_t last_min = 0;
  int64_t last_sec = 0;
  uint64_t counted = 0;
  double depth = 0;
  uint64_t signals = 0;

 private:
  std::vector<nlohmann::json> evaluate(int64_t m, const std::vector<PriceRec>& prices);
  void advance_rsi(int64_t m, int64_t ts);
  void seek_signals(int64_t m, int64_t ts, double median, const std::vector<PriceRec>& prices,
                    std::vector<nlohmann::json>& out);
  Coin& coin(std::string_view symbol);

  Limits limits_;
};

}  // namespace tw::feeds::flush
