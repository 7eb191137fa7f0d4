// The per-bar rules of the signal engine. Every threshold is a multiple of the statistics of the
// bars before this one, so detect_bar never changes the engine.
#include <algorithm>
#include <cmath>
#include <limits>

#include "aggregate/signals.h"
#include "base/num.h"

namespace tw::aggregate {

namespace {

void boost(Signal& s, int k) { s.strength = static_cast<uint8_t>(std::min<int>(s.strength, 100 - k) + k); }

int64_t as_i64(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

struct RowsView {
  const std::map<int64_t, RowVol>& rows;
  double bid(int64_t r) const {
    auto it = rows.find(r);
    return it == rows.end() ? 0 : it->second.bid;
  }
  double ask(int64_t r) const {
    auto it = rows.find(r);
    return it == rows.end() ? 0 : it->second.ask;
  }
};

// Runs of consecutive rows in an ascending list.
template <class F>
void for_each_run(const std::vector<int64_t>& rows, F&& f) {
  size_t start = 0;
  for (size_t i = 1; i <= rows.size(); ++i) {
    if (i < rows.size() && rows[i] == rows[i - 1] + 1) continue;
    if (start < rows.size()) f(rows[start], rows[i - 1], i - start);
    start = i;
  }
}

}  // namespace

std::vector<Signal> Engine::detect_bar(const SigBar& bar, bool provisional) const {
  std::vector<Signal> out;
  const double m = median_row_vol_;
  if (!(m > 0) || bar.rows.empty()) return out;
  const std::optional<Extent> ext = extent(bar);
  if (!ext) return out;
  const int64_t hr = ext->high_row, lr = ext->low_row;
  const RowsView rv{bar.rows};
  const bool prices = bar.high && bar.low;
  auto make_here = [&](SignalKind kind, Side side, int64_t lo, int64_t hi, double vol, double ratio) {
    return make(group_, kind, side, bar.t, lo, hi, tick_, vol, ratio);
  };

  // Swings against the recent bars' extremes.
  bool swing_high = false, swing_low = false;
  if (prices) {
    const int64_t lookback = as_i64(std::max<uint64_t>(cfg_.swing_lookback, 1));
    const int64_t from = base::sat_sub(bar.t, base::sat_mul(lookback, bar_ms_));
    const uint64_t need = std::max<uint64_t>(cfg_.swing_lookback >= 2 ? cfg_.swing_lookback - 2 : 0, 1);
    uint64_t count = 0;
    double top = -std::numeric_limits<double>::infinity(), bottom = std::numeric_limits<double>::infinity();
    for (const Extreme& e : extremes_) {
      if (e.t < from || e.t >= bar.t) continue;
      ++count;
      top = std::max(top, e.high);
      bottom = std::min(bottom, e.low);
    }
    if (count >= need) {
      swing_high = ext->high > top;
      swing_low = ext->low < bottom;
    }
  }

  // Point of control: the largest row, the lowest on ties.
  int64_t poc = bar.rows.begin()->first;
  double poc_vol = bar.rows.begin()->second.bid + bar.rows.begin()->second.ask;
  for (const auto& [row, v] : bar.rows)
    if (v.bid + v.ask > poc_vol) {
      poc_vol = v.bid + v.ask;
      poc = row;
    }

  const bool trusted = prices && bar.fallback_frac <= 0.5;
  const bool has_close = bar.close.has_value();
  const int64_t close_row = has_close ? price_row(*bar.close) : 0;  // the close's grouped row

  // Diagonal imbalances: ask against the bid one row below, bid against the ask one row above.
  {
    const double floor_cell = cfg_.min_cell_mult * m;
    std::vector<int64_t> buys, sells;
    for (const auto& [r, v] : bar.rows) {
      if (v.ask >= floor_cell && v.ask >= cfg_.imb_ratio * std::max(rv.bid(base::sat_sub(r, 1)), cfg_.zero_floor))
        buys.push_back(r);
      if (v.bid >= floor_cell && v.bid >= cfg_.imb_ratio * std::max(rv.ask(base::sat_add(r, 1)), cfg_.zero_floor))
        sells.push_back(r);
    }
    const uint64_t stack = std::max<uint32_t>(cfg_.stack_min, 1);
    auto emit_runs = [&](const std::vector<int64_t>& rows, Side side) {
      for_each_run(rows, [&](int64_t lo, int64_t hi, size_t len) {
        if (len < stack) return;
        double vol = 0;
        for (auto it = bar.rows.find(lo); it != bar.rows.end() && it->first <= hi; ++it)
          vol += side == Side::bull ? it->second.ask : it->second.bid;
        const double ratio = vol / (m * static_cast<double>(stack));
        Signal s = make_here(SignalKind::stacked_imbalance, side, lo, hi, vol, ratio);
        s.strength = strength_of(45, ratio);
        out.push_back(s);
      });
    };
    emit_runs(buys, Side::bull);
    emit_runs(sells, Side::bear);
  }

  // Absorption: heavy passive volume at one end of a bar whose close rejected that end.
  const int64_t span = base::sat_add(base::sat_sub(hr, lr), 1);
  if (trusted && has_close && span >= 3) {
    const int64_t band = base::saturating_i64(std::ceil(cfg_.absorb_band * static_cast<double>(span)));
    const double threshold = cfg_.absorb_mult * m;
    const int64_t cr = close_row;
    if (band > 0) {
      // Top band [H - band + 1, H]: the largest ask.
      std::optional<int64_t> a;
      for (auto it = bar.rows.lower_bound(base::sat_add(base::sat_sub(hr, band), 1)); it != bar.rows.end() && it->first <= hr; ++it)
        if (!a || it->second.ask > rv.ask(*a)) a = it->first;
      // A threshold of 0 still wants volume: a row nobody hit is no absorption.
      if (a && rv.ask(*a) > 0 && rv.ask(*a) >= threshold && base::sat_sub(hr, *a) <= cfg_.absorb_max_progress_rows &&
          base::sat_sub(*a, cr) >= cfg_.absorb_reject_rows)
        out.push_back(make_here(SignalKind::absorption, Side::bear, *a, *a, rv.ask(*a), rv.ask(*a) / threshold));
      // Bottom band [L, L + band - 1]: the largest bid.
      std::optional<int64_t> b;
      const int64_t bottom_top = base::sat_sub(base::sat_add(lr, band), 1);
      for (auto it = bar.rows.lower_bound(lr); it != bar.rows.end() && it->first <= bottom_top; ++it)
        if (!b || it->second.bid > rv.bid(*b)) b = it->first;
      if (b && rv.bid(*b) > 0 && rv.bid(*b) >= threshold && base::sat_sub(*b, lr) <= cfg_.absorb_max_progress_rows &&
          base::sat_sub(cr, *b) >= cfg_.absorb_reject_rows)
        out.push_back(make_here(SignalKind::absorption, Side::bull, *b, *b, rv.bid(*b), rv.bid(*b) / threshold));
    }
  }

  // Delta divergence: the bar moved one way while the aggressors leaned the other.
  if (bar.open && bar.close && mean_abs_delta_ > 0) {
    const double threshold = cfg_.div_mult * mean_abs_delta_;
    const double d = bar.delta, move = *bar.close - *bar.open;
    if (std::fabs(d) >= threshold && move != 0 && d != 0 && (move > 0) != (d > 0)) {
      const bool down = *bar.close < *bar.open;
      const int64_t row = down ? hr : lr;
      Signal s = make_here(SignalKind::delta_divergence, down ? Side::bear : Side::bull, row, row, std::fabs(d),
                           std::fabs(d) / threshold);
      s.strong = down ? swing_high : swing_low;
      if (s.strong) boost(s, 10);
      out.push_back(s);
    }
  }

  // Exhaustion: a new swing extreme reached on almost no aggressive volume.
  if (trusted) {
    const double e = cfg_.exhaust_frac * m;
    auto emit = [&](Side side, int64_t row, double vol) {
      // With a threshold of 0 only a volume of 0 gets here: it takes the ratio's cap, as it would
      // under any positive threshold, instead of 0 / 0.
      const double ratio = e > 0 ? e / std::max(vol, 0.1 * e) : 10.0;
      Signal s = make_here(SignalKind::exhaustion, side, row, row, vol, ratio);
      s.is_level = false;
      s.strength = strength_of(35, ratio);
      boost(s, 10);
      s.strong = true;
      out.push_back(s);
    };
    if (swing_high && rv.ask(hr) <= e) emit(Side::bear, hr, rv.ask(hr));
    if (swing_low && rv.bid(lr) <= e) emit(Side::bull, lr, rv.bid(lr));
  }

  // Unfinished auction: both sides still trading at the bar's extreme row.
  if (trusted && hr > lr) {
    const double u = cfg_.ua_min_frac * m;
    auto emit = [&](Side side, int64_t row) {
      const double vol = std::min(rv.bid(row), rv.ask(row));
      const double ratio = vol / u;
      Signal s = make_here(SignalKind::unfinished_auction, side, row, row, vol, ratio);
      s.is_level = true;
      s.strength = strength_of(25, ratio);
      out.push_back(s);
    };
    // Both sides must have traded there, also when the fraction is 0.
    auto both_sides = [&](int64_t row) {
      const double bid = rv.bid(row), ask = rv.ask(row);
      return bid > 0 && ask > 0 && bid >= u && ask >= u;
    };
    if (both_sides(hr)) emit(Side::bear, hr);
    if (both_sides(lr)) emit(Side::bull, lr);
  }

  // Trapped POC: the volume sat at one end and the close ran away to the other half.
  if (bar.open && bar.high && bar.low && bar.close && hr > lr) {
    const double width = static_cast<double>(hr) - static_cast<double>(lr);
    const double pp = std::clamp((static_cast<double>(poc) - static_cast<double>(lr)) / width, 0.0, 1.0);
    const double cp = std::clamp((static_cast<double>(close_row) - static_cast<double>(lr)) / width, 0.0, 1.0);
    auto emit = [&](Side side) {
      Signal s = make_here(SignalKind::trapped_poc, side, poc, poc, poc_vol, poc_vol / m);
      s.is_level = false;
      s.strength = strength_of(35, poc_vol / m);
      out.push_back(s);
    };
    if (pp >= 0.75 && *bar.close < *bar.open && cp <= 0.5) emit(Side::bear);
    if (pp <= 0.25 && *bar.close > *bar.open && cp >= 0.5) emit(Side::bull);
  }

  // Naked POC: a point of control as heavy as the recent bars' top percentile.
  if (has_close && !max_row_vols_.empty()) {
    std::vector<double> sorted(max_row_vols_.begin(), max_row_vols_.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double pct = std::isnan(cfg_.naked_poc_pct) ? 0 : std::clamp(cfg_.naked_poc_pct, 0.0, 1.0);
    const size_t index = std::min(n - 1, static_cast<size_t>(std::ceil(pct * static_cast<double>(n - 1))));
    const double q = sorted[index];
    if (q > 0 && poc_vol >= q) {
      Signal s = make_here(SignalKind::naked_poc, poc >= close_row ? Side::bear : Side::bull, poc, poc, poc_vol,
                           poc_vol / q);
      s.is_level = true;
      s.strength = strength_of(20, poc_vol / q);
      out.push_back(s);
    }
  }

  // Confluence: another kind on the same side within two rows.
  std::vector<bool> near(out.size(), false);
  for (size_t i = 0; i < out.size(); ++i)
    for (size_t j = 0; j < out.size() && !near[i]; ++j) {
      if (i == j || out[i].kind == out[j].kind || out[i].side != out[j].side) continue;
      const int64_t gap = base::sat_sub(std::max(out[i].row_lo, out[j].row_lo), std::min(out[i].row_hi, out[j].row_hi));
      near[i] = gap <= 2;
    }
  for (size_t i = 0; i < out.size(); ++i) {
    if (near[i]) boost(out[i], 15);
    out[i].provisional = provisional;
  }
  return out;
}

}  // namespace tw::aggregate
