/*
 * Turns a coin's windows into footprint segments. trade_segments drops windows beyond the trade
 * horizon and merges their spans. footprint_segments then downloads each span's trades through
 * Net, stopping once the run's budget is used up. It bins the trades into one-minute bars at a row
 * size auto_group picks from the span's candles, and runs the signal engine over them. Each span
 * yields one FpSeg whose status records how its download ended, and only cancellation fails the
 * whole call.
 */
#include "analyzer/footprint.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "aggregate/signals.h"
#include "base/num.h"
#include "base/clock.h"
#include "feeds/host.h"

namespace tw::analyzer {

namespace {

using nlohmann::json;

constexpr int64_t kSpanLeadMs = 3'600'000;     // a span starts an hour before its window
constexpr int64_t kAfterMoveMs = 360'000;      // and ends six minutes past a move's end
constexpr int64_t kBarMs = 60'000;

// Non-finite prices become JSON null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json signal_json(const aggregate::Signal& s) {
  // The keys are written in byte order.
  return {{"hi", finite_or_null(s.price_hi)},
          {"kind", aggregate::kind_name(s.kind)},
          {"lo", finite_or_null(s.price_lo)},
          {"side", aggregate::side_name(s.side)},
          {"strength", s.strength},
          {"strong", s.strong},
          {"t", s.bar_t}};
}

FpSeg empty_segment(const Span& span, std::string status, std::string note = {}) {
  FpSeg seg;
  seg.note = std::move(note);
  seg.status = std::move(status);
  seg.from = span.from;
  seg.to = span.to;
  // covered_to at from, with trades and group left at 0, marks a segment in which nothing was
  // read.
  seg.covered_to = span.from;
  return seg;
}

}  // namespace

std::vector<Span> trade_segments(const std::vector<Window>& windows, int64_t cutoff) {
  std::vector<Span> spans;
  for (const auto& w : windows) {
    // A window counts only if its whole pre-window lies inside the horizon. Its span may still be
    // clipped at the cut-off below.
    if (w.start - kPreWindowMs < cutoff) continue;
    const int64_t end = w.move ? w.move->end + kAfterMoveMs : w.start;
    // Example: a control window at 10:00 with the cut-off at 9:20 spans 9:20 to 10:00.
    spans.push_back({std::max(w.start - kSpanLeadMs, cutoff), end, 1});
  }
  // Sorting by start, then end, lets one forward pass do all the merging.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
  });
  std::vector<Span> merged;
  for (const auto& s : spans) {
    // `<=` also joins a span that starts exactly where the last one ended. The merged span counts
    // the windows it serves, and that count later multiplies its page limit.
    if (!merged.empty() && s.from <= merged.back().to) {
      merged.back().to = std::max(merged.back().to, s.to);
      ++merged.back().windows;
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

int64_t auto_group(const std::vector<detect::Bar>& candles, double tick) {
  if (candles.empty() || !(tick > 0)) return 1;
  std::vector<double> ranges;
  ranges.reserve(candles.size());
  for (const auto& c : candles) ranges.push_back(c.high - c.low);
  // nth_element at size/2 finds the median without a full sort; for an even count it takes the
  // upper middle.
  std::nth_element(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(ranges.size() / 2), ranges.end());
  // x is the number of ticks per row that gives 25 rows over the median range: a range of 25 at
  // tick 0.5 gives 2.
  const double x = ranges[ranges.size() / 2] / (tick * 25);
  // NaN, or x of 1 or less, gives 1. So does x above 5e9, the series' largest step.
  if (!(x > 1) || x > 5e9) return 1;
  for (int64_t decade = 1; decade <= 1'000'000'000; decade *= 10) {
    for (int64_t step : {1, 2, 5}) {
      // The smallest 1-2-5 step not below x: 2.08 gives 5, and 10.4 gives 20.
      if (static_cast<double>(step * decade) >= x) return step * decade;
    }
  }
  return 1;
}

std::vector<aggregate::SigBar> sig_bars(double tick, const std::vector<Trade>& trades, int64_t group) {
  std::map<int64_t, aggregate::SigBar> bars;
  // A group below 1 is treated as 1.
  const int64_t g = std::max<int64_t>(group, 1);
  for (const auto& tr : trades) {
    // Keying the map by minute keeps the bars in time order.
    const int64_t minute = base::floor_div(tr.time, kBarMs) * kBarMs;
    auto [it, fresh] = bars.try_emplace(minute);
    aggregate::SigBar& b = it->second;
    if (fresh) {
      b.t = minute;
      // The first trade of a minute seeds open, high and low, so the dereferences below always
      // find a value.
      b.open = b.high = b.low = b.close = tr.price;
    }
    b.high = std::max(*b.high, tr.price);
    b.low = std::min(*b.low, tr.price);
    b.close = tr.price;
    // Example: 101.25 at tick 0.5 is 202.5 ticks, rounded to 203, and grouped by 5 into row 40.
    // 99.6 is 199.2 ticks, rounded to 199, row 39.
    const int64_t row = base::floor_div(base::round_half_away(tr.price / tick), g);
    auto& cell = b.rows[row];
    // A buyer-maker trade is a sell into the bid: it goes to the bid column and lowers delta.
    if (tr.buyer_maker) {
      cell.bid += tr.qty;
      b.delta -= tr.qty;
    } else {
      cell.ask += tr.qty;
      b.delta += tr.qty;
    }
    b.vol += tr.qty;
    b.venue_vol += tr.qty;
    b.lead_vol += tr.qty;  // every trade is the Binance perpetual's
  }
  std::vector<aggregate::SigBar> out;
  out.reserve(bars.size());
  for (auto& [t, b] : bars) out.push_back(std::move(b));
  return out;
}

net::Task<Result<std::vector<FpSeg>>> footprint_segments(Net& net, std::string symbol, double tick,
                                                         std::vector<Window> windows, const std::vector<detect::Bar>& candles,
                                                         uint64_t max_trade_pages, aggregate::SignalConfig cfg) {
  std::vector<FpSeg> out;
  // Trades are fetched only back to 47 hours before the host clock's now.
  const int64_t cutoff = net.host().clock().now_ms() - kTradeHorizonMs;
  for (const Span& span : trade_segments(windows, cutoff)) {
    // The budget is checked before each span, so once it is used up every remaining span is
    // recorded as skipped without a request.
    if (net.trade_budget_used_up()) {
      out.push_back(empty_segment(span, "skipped", "the run's trade budget was used up"));
      continue;
    }
    // The page limit grows with the number of windows merged into the span.
    auto got = co_await net.trades(symbol, span.from, span.to, max_trade_pages * span.windows);
    if (!got) {
      // Cancellation aborts the whole coin. Any other error stays on its own segment, and the loop
      // goes on.
      if (got.error().message == "cancelled") co_return fail("cancelled");
      out.push_back(empty_segment(span, "error", got.error().message));
      continue;
    }
    if (got->trades.empty()) {
      // An incomplete download with no trades, such as a page limit reached before any trade, is
      // an error with no note.
      out.push_back(empty_segment(span, got->complete ? "no_trades" : "error"));
      continue;
    }
    FpSeg seg = empty_segment(span, got->complete ? "ok" : "truncated");
    // A truncated download counts as covered only up to its last trade's time.
    seg.covered_to = got->complete ? span.to : got->trades.back().time;
    seg.trades = got->trades.size();
    std::vector<detect::Bar> inside;
    // Only candles opening inside the span decide its row group.
    for (const auto& c : candles)
      if (c.t >= span.from && c.t < span.to) inside.push_back(c);
    seg.group = auto_group(inside, tick);
    const auto bars = sig_bars(tick, got->trades, seg.group);
    // detect_range gets an empty second argument along with the segment's group, the bar length
    // and the tick.
    for (const auto& s : aggregate::detect_range(bars, {}, cfg, seg.group, kBarMs, tick)) seg.signals.push_back(signal_json(s));
    out.push_back(std::move(seg));
  }
  co_return out;
}

}  // namespace tw::analyzer
