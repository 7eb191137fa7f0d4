/*
 * Builds a symbol's per-minute record from normalized trades. ingest drops repeats through a
 * per-source DupFilter, then folds each new trade into the minute bin of its time: candles, a
 * footprint cell of bid or ask volume per price row, and per-source counts and volumes. prune
 * drops whole bins before a cutoff, and walk hands out the bins of a time range to readers.
 * bin_at's cached pointer to the last bin is shared state that prune has to clear.
 */
#include "aggregate/flow.h"

#include <algorithm>
#include <cmath>

#include "aggregate/bar_time.h"
#include "aggregate/f32.h"
#include "base/num.h"

namespace tw::aggregate {

namespace {

void update_candle(std::optional<BinCandle>& candle, double p, int64_t t) {
  if (!candle) {
    candle = BinCandle{.o = p, .o_ts = t, .h = p, .l = p, .c = p, .c_ts = t};
    return;
  }
  BinCandle& k = *candle;
  if (p > k.h) k.h = p;
  if (p < k.l) k.l = p;
  // Trades may arrive out of order: the open is the earliest, the close the latest (the last fed
  // among equal times).
  if (t < k.o_ts) {
    k.o = p;
    k.o_ts = t;
  }
  // At equal times the open keeps the first trade fed and the close takes the last: prices 10 then
  // 11 at one time give o=10, c=11.
  if (t >= k.c_ts) {
    k.c = p;
    k.c_ts = t;
  }
}

}  // namespace

// A non-positive tick falls back to 0.01, so the price-to-row division in ingest always has a
// positive divisor.
SymbolFlow::SymbolFlow(double tick, size_t dup_limit) : tick_(tick > 0 ? tick : 0.01), dup_limit_(dup_limit) {}

MinuteBin& SymbolFlow::bin_at(int64_t start) {
  // Consecutive trades mostly fall in the same minute, so the last bin found is reused without a
  // look-up.
  if (hint_bin_ && hint_start_ == start) return *hint_bin_;
  MinuteBin& bin = bins_.try_emplace(start).first->second;
  hint_bin_ = &bin;
  hint_start_ = start;
  return bin;
}

bool SymbolFlow::ingest(const types::NormalizedTrade& trade) {
  const types::SourceId src = trade.src();
  auto& filter = dedup_[src];
  if (!filter) filter = std::make_unique<DupFilter>(dup_limit_);
  // A repeat returns before any state changes, so it moves neither the last id and time nor any
  // bin.
  if (!filter->insert(dup_key(trade))) return false;

  if (trade.id > last_id_[src]) last_id_[src] = trade.id;
  if (trade.ts > last_ts_[src]) last_ts_[src] = trade.ts;
  if (trade.ts < first_ts_) first_ts_ = trade.ts;

  MinuteBin& bin = bin_at(minute_start(trade.ts));
  if (candle_src_ && *candle_src_ == src) update_candle(bin.candle, trade.price, trade.ts);
  if (trade.market == types::Market::Perp) update_candle(bin.perp, trade.price, trade.ts);

  // The row is price over tick rounded half away from zero: 100.5 at tick 0.5 is row 201.
  const uint64_t key = cell_key(src, base::round_half_away(trade.price / tick_));
  const int64_t row = cell_row(key);
  Cell& cell = bin.cells.get(key);
  const float size32 = to_f32(trade.size);
  if (trade.is_buyer_maker)
    cell.bid += size32;
  else
    cell.ask += size32;
  bin.row_lo = std::min(bin.row_lo, row);
  bin.row_hi = std::max(bin.row_hi, row);

  SourceStat* stat = nullptr;
  for (SourceStat& s : bin.source_stats)
    if (s.src == src) {
      stat = &s;
      break;
    }
  if (!stat) stat = &bin.source_stats.emplace_back(SourceStat{.src = src});
  ++stat->trade_count;
  const double notional = trade.price * trade.size;
  if (notional > stat->max_usd) stat->max_usd = notional;
  if (trade.is_buyer_maker) {
    stat->sell_vol += trade.size;
    stat->sell_usd += notional;
  } else {
    stat->buy_vol += trade.size;
    stat->buy_usd += notional;
  }
  return true;
}

void SymbolFlow::prune(int64_t cutoff) {
  bins_.erase(bins_.begin(), bins_.lower_bound(cutoff));
  // Erased bins would otherwise leave the cached pointer dangling.
  hint_bin_ = nullptr;
  if (bins_.empty())
    first_ts_ = kNoTrade;
  else
    first_ts_ = std::max(first_ts_, bins_.begin()->first);
}

size_t SymbolFlow::dup_filter_bytes() const {
  size_t n = 0;
  for (const auto& f : dedup_)
    if (f) n += sizeof(DupFilter) + f->memory_bytes();
  return n;
}

std::pair<SymbolFlow::BinIt, SymbolFlow::BinIt> SymbolFlow::walk(int64_t lower, int64_t to) const {
  // An empty or reversed range yields an empty pair instead of iterators with the start past the
  // end.
  if (lower >= to) return {bins_.end(), bins_.end()};
  return {bins_.lower_bound(lower), bins_.lower_bound(to)};
}

}  // namespace tw::aggregate
