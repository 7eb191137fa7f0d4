// Footprint bars and signal-engine bars: both gather each bar's masked cells per grouped row.
#include <algorithm>
#include <cmath>

#include "aggregate/bar_time.h"
#include "aggregate/flow.h"
#include "aggregate/row_sums.h"

namespace tw::aggregate {

namespace {

using BinIt = SymbolFlow::BinMap::const_iterator;

// The bins of the bar that starts at `it`, with their span of grouped rows and cell count.
struct BarBins {
  // Bar start of the first bin; lo and hi begin inverted, so a bar whose bins hold no cells keeps
  // lo > hi and an empty span.
  int64_t t = 0;
  BinIt end;
  int64_t lo = std::numeric_limits<int64_t>::max();
  int64_t hi = std::numeric_limits<int64_t>::min();
  size_t cells = 0;
};

// Takes bins from `it` while their bar start equals the first's, and returns the bar's grouped row
// span and total cell count so RowSums can size itself; empty bins are skipped so their inverted
// row_lo/row_hi cannot widen the span. For example, with g = 4 row_lo -1 floors to -1 and row_hi 7
// to 1.
BarBins bar_bins(BinIt it, BinIt end, int64_t tf, int64_t g) {
  BarBins b;
  b.t = bar_start(it->first, tf);
  for (; it != end && bar_start(it->first, tf) == b.t; ++it) {
    if (it->second.cells.empty()) continue;
    b.lo = std::min(b.lo, base::floor_div(it->second.row_lo, g));
    b.hi = std::max(b.hi, base::floor_div(it->second.row_hi, g));
    b.cells += it->second.cells.size();
  }
  b.end = it;
  return b;
}

template <class T>
void gather(RowSums<T>& sums, const MinuteBin& bin, int64_t g, uint32_t mask) {
  // Masked-out sources are skipped; with g of 1 the row is used unchanged.
  bin.cells.for_each([&](uint64_t key, const Cell& c) {
    if (!in_mask(mask, cell_src(key))) return;
    const int64_t row = g == 1 ? cell_row(key) : base::floor_div(cell_row(key), g);
    sums.add(row, static_cast<T>(c.bid), static_cast<T>(c.ask));
  });
}

}  // namespace

std::vector<FpBar> SymbolFlow::footprint(int64_t tf, int64_t from, int64_t to, int64_t group, uint32_t mask) const {
  std::vector<FpBar> out;
  if (tf <= 0) return out;
  const int64_t g = effective_group(group);
  // The walk starts at the bar start of `from`, so a `from` inside a bar still gathers that bar's
  // earlier minutes.
  auto [it, end] = walk(bar_start(from, tf), to);
  RowSums<float> sums;
  while (it != end) {
    const BarBins bb = bar_bins(it, end, tf, g);
    sums.reset(bb.lo, bb.hi, bb.cells);
    for (; it != bb.end; ++it) gather(sums, it->second, g, mask);

    // A bar is emitted even when the mask hides every cell; it then has no cells and poc 0.
    FpBar& bar = out.emplace_back();
    bar.t = bb.t;
    float best = -1;
    sums.for_each_sorted([&](int64_t row, float bid, float ask) {
      bar.cells.push_back(RowCell{row, bid, ask});
      const float total = bid + ask;
      // Rows arrive ascending and only a strictly larger total replaces the best, so ties keep the
      // lower row.
      if (total > best) {
        best = total;
        bar.poc = row;
      }
      bar.vol += static_cast<double>(total);
      bar.delta += static_cast<double>(ask - bid);
    });
  }
  return out;
}

std::vector<SigBar> SymbolFlow::sig_bars(int64_t tf, int64_t from, int64_t to, int64_t group, uint32_t mask) const {
  std::vector<SigBar> out;
  if (tf <= 0) return out;
  const int64_t g = effective_group(group);
  // Each minute is 1 / (minutes per bar), at least one minute: a 5-minute bar gives 0.2 per minute
  // priced from the perp candle.
  const double minute_share = 1.0 / static_cast<double>(std::max<int64_t>(tf / kMinuteMs, 1));
  auto [it, end] = walk(bar_start(from, tf), to);
  RowSums<double> sums;
  while (it != end) {
    const BarBins bb = bar_bins(it, end, tf, g);
    sums.reset(bb.lo, bb.hi, bb.cells);
    SigBar& bar = out.emplace_back();
    bar.t = bb.t;
    for (; it != bb.end; ++it) {
      const MinuteBin& bin = it->second;
      gather(sums, bin, g, mask);
      for (const SourceStat& s : bin.source_stats) {
        if (!in_mask(mask, s.src)) continue;
        bar.venue_vol += s.buy_vol + s.sell_vol;
        // lead_vol counts source 0 alone; venue_vol counts every source the mask keeps.
        if (s.src == 0) bar.lead_vol += s.buy_vol + s.sell_vol;
      }
      const BinCandle* minute = nullptr;
      // A minute with neither candle adds no price; open comes from the first priced minute, close
      // from the last, high and low from all of them.
      if (bin.candle) {
        minute = &*bin.candle;
      } else if (bin.perp) {
        minute = &*bin.perp;
        bar.fallback_frac += minute_share;
      }
      if (minute) {
        if (!bar.open) bar.open = minute->o;
        bar.close = minute->c;
        bar.high = bar.high ? std::fmax(*bar.high, minute->h) : minute->h;
        bar.low = bar.low ? std::fmin(*bar.low, minute->l) : minute->l;
      }
    }
    sums.for_each_sorted([&](int64_t row, double bid, double ask) {
      // Rows come out ascending, so each insert goes at the map's end.
      bar.rows.emplace_hint(bar.rows.end(), row, RowVol{bid, ask});
      bar.delta += ask - bid;
      bar.vol += bid + ask;
    });
  }
  return out;
}

}  // namespace tw::aggregate
