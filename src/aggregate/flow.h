// The in-memory order flow of one watched symbol. Every accepted trade is folded at once into a
// one-minute bin: a price-row cell per source, per-source totals and two running candles. No
// per-trade list is kept. A per-source duplicate filter makes feeding the same trade twice (a
// reconnect that repeats trades, a backfill overlapping the live stream) harmless.
//
// Not internally synchronised: the owner holds one lock per symbol around every call, views
// included. Trade validation (positive price and size, retention) is the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "aggregate/cell_table.h"
#include "aggregate/dup_filter.h"
#include "aggregate/flat_table.h"
#include "aggregate/flow_views.h"
#include "aggregate/sig_bar.h"
#include "types/market.h"

namespace tw::aggregate {

struct BinCandle {
  double o = 0;
  int64_t o_ts = 0;  // time of the trade that set the open
  double h = 0;
  double l = 0;
  double c = 0;
  int64_t c_ts = 0;  // time of the trade that set the close
};

// One source's totals in one minute.
struct SourceStat {
  types::SourceId src = 0;
  double buy_vol = 0;   // buyer took liquidity (buyer-is-maker false)
  double sell_vol = 0;  // seller took liquidity
  double buy_usd = 0;
  double sell_usd = 0;
  double max_usd = 0;  // largest single price x size
  uint32_t trade_count = 0;
};

struct MinuteBin {
  std::optional<BinCandle> candle;  // trades of the flow's candle source
  std::optional<BinCandle> perp;    // perpetual trades of every exchange
  std::vector<SourceStat> source_stats;  // in order of each source's first trade in the minute
  CellTable cells;  // cell key (bar_time.h) -> traded size
  // Lowest and highest price row among the cells of every source; lets a view gather rows in a
  // dense array instead of a hash map.
  int64_t row_lo = std::numeric_limits<int64_t>::max();
  int64_t row_hi = std::numeric_limits<int64_t>::min();
};

class SymbolFlow {
 public:
  using BinMap = std::map<int64_t, MinuteBin>;
  static constexpr int64_t kNoTrade = std::numeric_limits<int64_t>::max();

  // A tick that is not above 0 (or not a number) becomes 0.01. `dup_limit` is the number of keys
  // each source's duplicate filter remembers.
  explicit SymbolFlow(double tick, size_t dup_limit = kDupFilterLimit);
  SymbolFlow(const SymbolFlow&) = delete;
  SymbolFlow& operator=(const SymbolFlow&) = delete;
  // Moving keeps the bins' nodes, so the ingest hint stays valid.
  SymbolFlow(SymbolFlow&&) = default;
  SymbolFlow& operator=(SymbolFlow&&) = default;

  // Folds one trade in: true when it was new, false for a duplicate (then nothing changed).
  bool ingest(const types::NormalizedTrade& trade);

  // --- owner access ---
  double tick() const { return tick_; }
  // Earliest trade time held; kNoTrade while empty.
  int64_t first_ts() const { return first_ts_; }
  std::optional<types::SourceId> candle_src() const { return candle_src_; }
  void set_candle_src(std::optional<types::SourceId> src) { candle_src_ = src; }
  // Highest trade id and latest trade time accepted from a source; 0 when it has none yet.
  int64_t last_id(types::SourceId src) const { return last_id_[src]; }
  int64_t last_ts(types::SourceId src) const { return last_ts_[src]; }
  const BinMap& bins() const { return bins_; }
  // Drops the bins that start before `cutoff`; raises first_ts to the first kept bin (kNoTrade
  // when none is left). The duplicate filters are kept.
  void prune(int64_t cutoff);
  // Bytes held by the duplicate filters (for the memory benchmark).
  size_t dup_filter_bytes() const;

  // --- views (read-only). Times in ms; ranges are half-open [from, to); a timeframe or period
  // of 0 or below gives an empty result. Row groupings below 1 count as 1. ---

  // Footprint bars of every bar that has a bin in [bar start of from, to), ascending.
  std::vector<FpBar> footprint(int64_t tf, int64_t from, int64_t to, int64_t group, uint32_t mask) const;
  // Cumulative volume delta per bar; mode "manual", "session", "rolling" or anything else.
  CvdOut cvd(int64_t tf, int64_t from, int64_t to, std::string_view mode, int64_t param, bool usd,
             int64_t session_offset, uint32_t mask) const;
  // Time-price-opportunity rows of the minutes in [from, to), period index (bin - from) / period.
  std::vector<TpoRow> tpo(int64_t from, int64_t to, int64_t group, uint32_t mask, int64_t period) const;
  // Volume profile of the minutes in [minute of from, to) with its value area.
  Profile profile(int64_t from, int64_t to, int64_t group, uint32_t mask, double fraction) const;
  std::vector<BarStat> bar_stats(int64_t tf, int64_t from, int64_t to, uint32_t mask) const;
  // Shares of the volume traded in grouped rows [lo_row, hi_row] during [from, from + span).
  std::vector<VenueShare> venue_shares(int64_t span, int64_t from, int64_t lo_row, int64_t hi_row, int64_t group,
                                       uint32_t mask) const;
  // Closed-bar input of the signal engine, ascending.
  std::vector<SigBar> sig_bars(int64_t tf, int64_t from, int64_t to, int64_t group, uint32_t mask) const;

  // The most bars one CVD answer lists; a wider request stops there instead of allocating without
  // bound.
  static constexpr size_t kMaxCvdBars = 200'000;

 private:
  using BinIt = BinMap::const_iterator;
  std::pair<BinIt, BinIt> walk(int64_t lower, int64_t to) const;
  MinuteBin& bin_at(int64_t start);

  double tick_;
  size_t dup_limit_;
  std::array<std::unique_ptr<DupFilter>, 256> dedup_;
  std::array<int64_t, 256> last_id_{};
  std::array<int64_t, 256> last_ts_{};
  BinMap bins_;
  int64_t first_ts_ = kNoTrade;
  std::optional<types::SourceId> candle_src_;
  // Trades arrive mostly in the current minute: remember its bin to skip the ordered look-up.
  MinuteBin* hint_bin_ = nullptr;
  int64_t hint_start_ = 0;
};

}  // namespace tw::aggregate
