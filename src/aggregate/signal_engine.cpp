// The engine's state over time: level tracking, absorption confirmation, the rolling statistics
// and the swing extremes. The per-bar rules are in signal_rules.cpp.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/siphash.h"
#include "aggregate/signals.h"
#include "base/num.h"

namespace tw::aggregate {

std::string_view kind_name(SignalKind k) {
  switch (k) {
    case SignalKind::stacked_imbalance: return "stacked_imbalance";
    case SignalKind::absorption: return "absorption";
    case SignalKind::delta_divergence: return "delta_divergence";
    case SignalKind::exhaustion: return "exhaustion";
    case SignalKind::unfinished_auction: return "unfinished_auction";
    case SignalKind::trapped_poc: return "trapped_poc";
    case SignalKind::naked_poc: return "naked_poc";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an out-of-range
  // byte.
  return "unknown";
}

std::string_view side_name(Side s) { return s == Side::bull ? "bull" : "bear"; }

std::string_view status_name(SigStatus s) {
  switch (s) {
    case SigStatus::active: return "active";
    case SigStatus::tested: return "tested";
    case SigStatus::broken: return "broken";
    case SigStatus::resolved: return "resolved";
  }
  return "unknown";
}

// Each word is written least-significant byte first, so the id depends only on the five values and
// not on the host's byte order. Negative times and rows go in as their two's-complement bits.
// Signals with equal kind, side, bar and rows get equal ids.
uint64_t signal_id(SignalKind kind, Side side, int64_t bar_t, int64_t row_lo, int64_t row_hi) {
  const uint64_t words[5] = {static_cast<uint64_t>(kind), static_cast<uint64_t>(side), static_cast<uint64_t>(bar_t),
                             static_cast<uint64_t>(row_lo), static_cast<uint64_t>(row_hi)};
  unsigned char bytes[40];
  for (int w = 0; w < 5; ++w)
    for (int b = 0; b < 8; ++b) bytes[w * 8 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
  return base::siphash13(0, 0, bytes, sizeof bytes);
}

// Example: base 50 with ratio 2.5 gives 50 + 15 = 65. A ratio at or below 1 adds nothing, and a
// ratio of 4 or more adds the full 30. The final max keeps a negative base at 0 instead of letting
// it wrap in the uint8_t cast.
uint8_t strength_of(int base, double ratio) {
  if (std::isnan(ratio)) return 0;
  const double s = std::min(base + std::clamp((ratio - 1) * 10, 0.0, 30.0), 100.0);
  return static_cast<uint8_t>(std::max(s, 0.0));
}

Engine::Engine(const SignalConfig& cfg, double tick, int64_t group, int64_t bar_ms)
    : cfg_(cfg), tick_(tick > 0 ? tick : 0.01), group_(std::max<int64_t>(group, 1)), bar_ms_(std::max<int64_t>(bar_ms, 1)) {}

Signal Engine::make(int64_t group, SignalKind kind, Side side, int64_t bar_t, int64_t row_lo, int64_t row_hi,
                    double tick, double vol, double ratio) {
  Signal s;
  s.id = signal_id(kind, side, bar_t, row_lo, row_hi);
  s.kind = kind;
  s.side = side;
  s.bar_t = bar_t;
  s.row_lo = row_lo;
  s.row_hi = row_hi;
  const double g = static_cast<double>(group);
  s.price_lo = (static_cast<double>(row_lo) * g - 0.5) * tick;
  s.price_hi = ((static_cast<double>(row_hi) + 1) * g - 0.5) * tick;
  s.is_level = kind == SignalKind::stacked_imbalance || kind == SignalKind::absorption;
  s.strength = strength_of(kind == SignalKind::delta_divergence ? 40 : 50, ratio);
  s.vol = vol;
  s.ratio = ratio;
  return s;
}

int64_t Engine::price_row(double price) const {
  return base::floor_div(base::round_half_away(price / tick_), group_);
}

// Without both candle prices the extent comes from the ordered row map: the high is the last tick
// of the top row and the low the first tick of the bottom row. For example, group 2, tick 0.25 and
// rows 4..7 give a high of 0.25*15 = 3.75 and a low of 2.0. A bar with neither prices nor rows has
// no extent.
std::optional<Engine::Extent> Engine::extent(const SigBar& bar) const {
  if (bar.high && bar.low) return Extent{*bar.high, *bar.low, price_row(*bar.high), price_row(*bar.low)};
  if (bar.rows.empty()) return std::nullopt;
  const int64_t hi = bar.rows.rbegin()->first;
  const int64_t lo = bar.rows.begin()->first;
  const double g = static_cast<double>(group_);
  return Extent{tick_ * (g * static_cast<double>(hi) + g - 1), tick_ * g * static_cast<double>(lo), hi, lo};
}

// The order matters here. Older levels are judged on this bar before its own signals join
// open_levels_. The previous bar's absorptions are checked against this close before this bar's
// are queued. Detection runs on statistics that do not yet include this bar. Bars without rows
// still move levels and extremes, but produce nothing and do not count in seen_.
void Engine::push_closed(const SigBar& bar) {
  if (auto ext = extent(bar)) track_levels(bar, *ext);
  confirm_pending(bar);
  if (!bar.rows.empty()) {
    // seen_ counts only bars with rows, so the first min_warmup of them only build statistics.
    if (seen_ >= cfg_.min_warmup) {
      for (Signal& s : detect_bar(bar, false)) {
        if (s.kind == SignalKind::absorption) pending_.push_back(s.id);
        // Taking the size before the push records the new signal's own index in signals_.
        if (s.is_level) open_levels_.push_back(signals_.size());
        signals_.push_back(std::move(s));
      }
    }
    add_statistics(bar);
  }
  add_extreme(bar);
}

void Engine::push_context(const SigBar& bar) { add_extreme(bar); }

// Only levels from earlier bars are judged. Ended levels are removed from open_levels_ in place,
// and the others keep their order. Imbalances break on a close past their far edge, absorptions on
// a close one grouped row further, and a range that reaches the zone counts as a test. Unfinished
// auctions resolve once the range passes their row, naked POCs once it covers it. Without a close
// nothing breaks.
void Engine::track_levels(const SigBar& bar, const Extent& ext) {
  const int64_t hr = ext.high_row, lr = ext.low_row;
  const double g = static_cast<double>(group_);
  const std::optional<double> close = bar.close;
  size_t kept = 0;
  for (size_t idx : open_levels_) {
    Signal& s = signals_[idx];
    bool ended = false;
    if (s.bar_t < bar.t) {
      bool broken = false, tested = false, resolved = false;
      const bool bear = s.side == Side::bear;
      switch (s.kind) {
        case SignalKind::stacked_imbalance:
          if (bear) {
            broken = close && *close > s.price_hi;
            tested = !broken && hr >= s.row_lo;
          } else {
            broken = close && *close < s.price_lo;
            tested = !broken && lr <= s.row_hi;
          }
          break;
        case SignalKind::absorption:
          // Broken only beyond one grouped row past the zone.
          if (bear) {
            // Example: group 1, tick 1 and row_hi 10 give a limit of 11.5, the top edge of row 11,
            // against a price_hi of 10.5.
            broken = close && *close > ((static_cast<double>(s.row_hi) + 2) * g - 0.5) * tick_;
            tested = !broken && hr >= s.row_lo;
          } else {
            broken = close && *close < ((static_cast<double>(s.row_lo) - 1) * g - 0.5) * tick_;
            tested = !broken && lr <= s.row_hi;
          }
          break;
        case SignalKind::unfinished_auction: resolved = bear ? hr > s.row_hi : lr < s.row_lo; break;
        case SignalKind::naked_poc: resolved = lr <= s.row_lo && s.row_lo <= hr; break;
        default: break;
      }
      if (broken || resolved) {
        s.status = broken ? SigStatus::broken : SigStatus::resolved;
        s.end_t = bar.t;
        ended = true;
      } else if (tested) {
        ++s.tests;
        s.status = SigStatus::tested;
      }
    }
    if (!ended) open_levels_[kept++] = idx;
  }
  open_levels_.resize(kept);
}

// Swapping the queue out gives each absorption exactly one bar to confirm; if that bar has no
// close, the queue is simply dropped. A bull absorption confirms on a close above its zone and a
// bear one on a close below it, gaining 20 strength capped at 100: 65 becomes 85 and 90 becomes
// 100.
void Engine::confirm_pending(const SigBar& bar) {
  std::vector<uint64_t> pending;
  pending.swap(pending_);
  if (pending.empty() || !bar.close) return;
  const double c = *bar.close;
  for (Signal& s : signals_) {
    if (s.confirmed || std::find(pending.begin(), pending.end(), s.id) == pending.end()) continue;
    const bool beyond = s.side == Side::bull ? c > s.price_hi : c < s.price_lo;
    if (!beyond) continue;
    s.confirmed = true;
    s.strength = static_cast<uint8_t>(std::min<int>(s.strength, 80) + 20);
  }
}

// The three deques grow and shrink together, holding at most stats_window bars (at least 1). For
// an even count, nth_element leaves the smaller values before mid, so their maximum is the lower
// middle value; for example, volumes 1, 4, 6, 9 give a median of (4+6)/2 = 5.
void Engine::add_statistics(const SigBar& bar) {
  std::vector<double> vols;
  vols.reserve(bar.rows.size());
  double largest = -std::numeric_limits<double>::infinity();
  for (const auto& [row, v] : bar.rows) {
    vols.push_back(v.bid + v.ask);
    largest = std::max(largest, vols.back());
  }
  row_vols_.push_back(std::move(vols));
  abs_deltas_.push_back(std::fabs(bar.delta));
  max_row_vols_.push_back(largest);
  const size_t window = static_cast<size_t>(std::max<uint64_t>(cfg_.stats_window, 1));
  while (row_vols_.size() > window) {
    row_vols_.pop_front();
    abs_deltas_.pop_front();
    max_row_vols_.pop_front();
  }
  ++seen_;

  std::vector<double> all;
  for (const auto& v : row_vols_) all.insert(all.end(), v.begin(), v.end());
  if (all.empty()) {
    median_row_vol_ = 0;
  } else {
    const size_t mid = all.size() / 2;
    std::nth_element(all.begin(), all.begin() + static_cast<ptrdiff_t>(mid), all.end());
    const double upper = all[mid];
    if (all.size() % 2 == 1) {
      median_row_vol_ = upper;
    } else {
      const double lower = *std::max_element(all.begin(), all.begin() + static_cast<ptrdiff_t>(mid));
      median_row_vol_ = (lower + upper) / 2;
    }
  }
  double sum = 0;
  for (double d : abs_deltas_) sum += d;
  mean_abs_delta_ = abs_deltas_.empty() ? 0 : sum / static_cast<double>(abs_deltas_.size());
}

// Only bars with both prices are recorded. The kept history is stats_window + 4*swing_lookback
// bars, 140 with the defaults; when that sum would overflow, the limit becomes UINT64_MAX.
void Engine::add_extreme(const SigBar& bar) {
  if (!bar.high || !bar.low) return;
  extremes_.push_back(Extreme{bar.t, *bar.high, *bar.low});
  const uint64_t window = std::max<uint64_t>(cfg_.stats_window, 1);
  const uint64_t lookback = std::max<uint64_t>(cfg_.swing_lookback, 1);
  const uint64_t limit = lookback > (UINT64_MAX - window) / 4 ? UINT64_MAX : window + 4 * lookback;
  while (extremes_.size() > limit) extremes_.pop_front();
}

void feed(Engine& engine, const std::vector<SigBar>& bars, const std::vector<SigBar>& context) {
  size_t i = 0, j = 0;
  while (i < bars.size() || j < context.size()) {
    // Each list must already be ascending by t for the merge to deliver bars in time order.
    if (j < context.size() && (i == bars.size() || context[j].t < bars[i].t))
      engine.push_context(context[j++]);
    else
      engine.push_closed(bars[i++]);
  }
}

std::vector<Signal> detect_range(const std::vector<SigBar>& bars, const std::vector<SigBar>& context,
                                 const SignalConfig& cfg, int64_t group, int64_t bar_ms, double tick) {
  Engine engine(cfg, tick, group, bar_ms);
  feed(engine, bars, context);
  return engine.take_signals();
}

namespace {

// The part of venue_vol not in lead_vol, floored at 0; for example, venue 100 and lead 70 give
// 0.3. Callers pass only bars whose venue_vol is above 0.
double other_share(const SigBar& b) { return std::max((b.venue_vol - b.lead_vol) / b.venue_vol, 0.0); }

}  // namespace

// Walks from the newest bar backwards, skipping bars with no venue volume and zero shares, until
// it has 60 shares or runs out of bars.
std::optional<double> normal_other_share(const std::vector<SigBar>& bars) {
  std::vector<double> values;
  for (auto it = bars.rbegin(); it != bars.rend() && values.size() < 60; ++it) {
    if (!(it->venue_vol > 0)) continue;
    const double share = other_share(*it);
    if (share > 0) values.push_back(share);
  }
  if (values.size() < 10) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  if (median < 0.1) return std::nullopt;
  return median;
}

std::pair<std::vector<SigBar>, std::vector<SigBar>> drop_incomplete_bars(const std::vector<SigBar>& bars,
                                                                         uint32_t mask) {
  std::pair<std::vector<SigBar>, std::vector<SigBar>> out;
  // Masks 0 and 1 keep every bar, as does a history without a usable normal share.
  const std::optional<double> normal = (mask == 0 || mask == 1) ? std::nullopt : normal_other_share(bars);
  if (!normal) {
    out.first = bars;
    return out;
  }
  for (const SigBar& b : bars) {
    // For example, a normal share of 0.4 drops bars whose other share is under 0.1; bars without
    // venue volume are kept.
    if (b.venue_vol > 0 && other_share(b) < 0.25 * *normal)
      out.second.push_back(b);
    else
      out.first.push_back(b);
  }
  return out;
}

}  // namespace tw::aggregate
