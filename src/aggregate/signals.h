// The footprint signal engine: turns a sequence of closed footprint bars (SigBar, from
// SymbolFlow::sig_bars or rebuilt from fetched trades) into signals — stacked imbalances,
// absorption, delta divergence, exhaustion, unfinished auctions, trapped and naked points of
// control. Some signals are price levels that the engine keeps watching on later bars (tested,
// broken, resolved). Thresholds are multiples of recent statistics (median row volume, mean
// absolute delta) scaled by SignalConfig. No input or output; no operation fails.
#pragma once

#include <cstdint>
#include <deque>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "aggregate/sig_bar.h"
#include "aggregate/signal_config.h"
#include "types/market.h"

namespace tw::aggregate {

enum class SignalKind : uint8_t {
  stacked_imbalance = 0,
  absorption = 1,
  delta_divergence = 2,
  exhaustion = 3,
  unfinished_auction = 4,
  trapped_poc = 5,
  naked_poc = 6,
};
enum class Side : uint8_t { bull = 0, bear = 1 };
enum class SigStatus : uint8_t { active = 0, tested = 1, broken = 2, resolved = 3 };

std::string_view kind_name(SignalKind k);   // "stacked_imbalance" ... "naked_poc"
std::string_view side_name(Side s);         // "bull", "bear"
std::string_view status_name(SigStatus s);  // "active", "tested", "broken", "resolved"

struct VenueTop {
  types::SourceId src = 0;
  double share = 0;
  friend bool operator==(const VenueTop&, const VenueTop&) = default;
};

struct Signal {
  uint64_t id = 0;  // signal_id(kind, side, bar_t, row_lo, row_hi)
  SignalKind kind = SignalKind::stacked_imbalance;
  Side side = Side::bull;
  int64_t bar_t = 0;  // start of the bar that produced it
  int64_t row_lo = 0;
  int64_t row_hi = 0;
  double price_lo = 0;  // lower edge of the lowest price row covered
  double price_hi = 0;  // upper edge of the highest price row covered
  bool is_level = false;  // tracked on later bars
  SigStatus status = SigStatus::active;
  uint32_t tests = 0;
  std::optional<int64_t> end_t;  // bar that broke or resolved the level
  uint8_t strength = 0;          // 0 to 100
  bool confirmed = false;        // an absorption confirmed by the next bar's close
  bool provisional = false;      // produced on a bar that is still forming
  bool strong = false;
  double vol = 0;    // the volume the rule measured
  double ratio = 0;  // that volume relative to its threshold
  std::optional<VenueTop> venue_top;  // left empty by the engine; callers may fill it
};

// JSON object with the keys in field order; kind, side and status as their texts, venue_top as
// null or [source id, share], end_t as null while open.
void to_json(nlohmann::json& j, const Signal& s);
void to_json(nlohmann::ordered_json& j, const Signal& s);

// SipHash-1-3 (zero keys) of the five little-endian words kind, side, bar start, low row, high row.
uint64_t signal_id(SignalKind kind, Side side, int64_t bar_t, int64_t row_lo, int64_t row_hi);

// min(base + clamp((ratio - 1) x 10, 0, 30), 100), truncated; a ratio that is not a number gives 0.
uint8_t strength_of(int base, double ratio);

class Engine {
 public:
  // (high price, low price, high row, low row) of a bar: from its candle prices when it has both,
  // else from its highest and lowest rows.
  struct Extent {
    double high = 0;
    double low = 0;
    int64_t high_row = 0;
    int64_t low_row = 0;
  };

  // A tick that is not above 0 becomes 0.01; group and bar length are at least 1.
  Engine(const SignalConfig& cfg, double tick, int64_t group, int64_t bar_ms);

  // One closed bar, in time order: tracks the stored levels, confirms the last bar's absorptions,
  // detects the bar's signals (after the warm-up) and updates the statistics.
  void push_closed(const SigBar& bar);
  // A bar that is not analysed (incomplete) but whose range counts for swing highs and lows.
  void push_context(const SigBar& bar);
  // The signals of one bar against the current statistics; the engine is not changed. Callers
  // use it for the forming bar with `provisional` set.
  std::vector<Signal> detect_bar(const SigBar& bar, bool provisional) const;

  std::optional<Extent> extent(const SigBar& bar) const;
  static Signal make(int64_t group, SignalKind kind, Side side, int64_t bar_t, int64_t row_lo, int64_t row_hi,
                     double tick, double vol, double ratio);

  // Bars with rows taken so far.
  uint64_t seen() const { return seen_; }
  double median_row_vol() const { return median_row_vol_; }
  double mean_abs_delta() const { return mean_abs_delta_; }
  // Every signal produced so far, in order of production, with the statuses reached.
  const std::vector<Signal>& signals() const { return signals_; }
  std::vector<Signal> take_signals() { return std::move(signals_); }
  const SignalConfig& config() const { return cfg_; }
  double tick() const { return tick_; }
  int64_t group() const { return group_; }
  int64_t bar_ms() const { return bar_ms_; }

 private:
  struct Extreme {
    int64_t t;
    double high;
    double low;
  };

  void track_levels(const SigBar& bar, const Extent& ext);
  void confirm_pending(const SigBar& bar);
  void add_statistics(const SigBar& bar);
  void add_extreme(const SigBar& bar);
  int64_t price_row(double price) const;

  SignalConfig cfg_;
  double tick_;
  int64_t group_;
  int64_t bar_ms_;
  uint64_t seen_ = 0;
  std::deque<std::vector<double>> row_vols_;  // per bar: row volumes, ascending by row
  std::deque<double> abs_deltas_;
  std::deque<double> max_row_vols_;
  double median_row_vol_ = 0;
  double mean_abs_delta_ = 0;
  std::deque<Extreme> extremes_;
  std::vector<uint64_t> pending_;  // absorption ids of the last bar, awaiting confirmation
  std::vector<Signal> signals_;
  std::vector<size_t> open_levels_;  // indexes of levels still active or tested
};

// Merges `bars` (analysed) and `context` (only their extremes count) by time into the engine; a
// context bar goes first when it is strictly earlier, so a bar goes first on equal times.
void feed(Engine& engine, const std::vector<SigBar>& bars, const std::vector<SigBar>& context);

// A fresh engine fed with the bars; its whole signal list with the statuses reached at the end.
std::vector<Signal> detect_range(const std::vector<SigBar>& bars, const std::vector<SigBar>& context,
                                 const SignalConfig& cfg, int64_t group, int64_t bar_ms, double tick);

// The normal share of volume from venues other than source 0 over the newest bars (median of up
// to 60 positive shares); none with fewer than 10 or a median below 0.1.
std::optional<double> normal_other_share(const std::vector<SigBar>& bars);

// (kept, dropped), both in input order: with a mask of more than one venue, a bar whose share
// from the other venues is below a quarter of the normal share is incomplete and dropped.
std::pair<std::vector<SigBar>, std::vector<SigBar>> drop_incomplete_bars(const std::vector<SigBar>& bars,
                                                                         uint32_t mask);

// A live engine kept by a caller between requests (instants on the monotonic clock, ms).
struct SigCacheEntry {
  Engine engine;
  int64_t built_at = 0;
  int64_t last_used = 0;
  int64_t closed_through = 0;  // open time of the last closed bar at build time
};

}  // namespace tw::aggregate
