// The tick kinds: judged every 2 s against the symbol's flow, the stored open interest, the latest
// funding and the session boundary.
#include <algorithm>
#include <cmath>
#include <limits>

#include "aggregate/bar_time.h"
#include "alerts/engine_impl.h"
#include "alerts/live_data.h"
#include "alerts/messages.h"
#include "base/num.h"
#include "store/oi_clean.h"

namespace tw::alerts {

namespace {

using aggregate::kDayMs;
using aggregate::kMinuteMs;
using base::sat_add;
using base::sat_mul;
using base::sat_sub;

// Source mask handed to footprint by the bar kinds.
constexpr uint32_t kAllSources = 0xFFFF;
// Stored open interest read before the window start only to give the de-glitching its context.
constexpr int64_t kOiContextMs = 260'400'000;
// Points older than this before the window start cannot be the one nearest to it.
constexpr int64_t kOiKeepMs = 1'200'000;
// A venue counts only with a point this close to the window start.
constexpr int64_t kOiNearMs = 599'999;

// Window lengths in rule params are doubles; they become int64 here, and the products below use
// sat_mul, sat_sub and sat_add so that a huge window stays within int64 range.
int64_t minutes_of(double v) { return base::saturating_i64(v); }

// Taker-buy minus taker-sell notional of all sources over the minute bins in [from, to).
double taker_delta(const aggregate::SharedFlow& shared, int64_t from, int64_t to) {
  double buy = 0, sell = 0;
  std::lock_guard lock(shared.mutex);
  const auto& bins = shared.flow.bins();
  for (auto it = bins.lower_bound(from); it != bins.end() && it->first < to; ++it)
    for (const auto& s : it->second.source_stats) {
      buy += s.buy_usd;
      sell += s.sell_usd;
    }
  return buy - sell;
}

// The threshold is a magnitude: "up" needs v ≥ t, "down" needs v ≤ −t, and any other dir, empty
// included, takes either side. With pct −3 and t 2, "down" and the default hit but "up" does not.
bool passes_dir(const std::string& dir, double v, double threshold) {
  if (dir == "up") return v >= threshold;
  if (dir == "down") return v <= -threshold;
  return std::fabs(v) >= threshold;
}

// The references live for one rule in one tick; flow points into the FlowRef that tick holds for
// that rule.
struct Ctx {
  Engine& engine;
  Engine::Impl& impl;
  const LiveData& live;
  const AlertDef& rule;
  const aggregate::SharedFlow& flow;
  int64_t now;
};

void pct_change(const Ctx& c) {
  auto change = c.engine.price_change(c.rule.symbol, minutes_of(c.rule.num("window_min")));
  if (!change) return;
  const auto [past, current] = *change;
  // For example, past 100 and current 102 give +2.
  const double pct = (current / past - 1) * 100;
  if (passes_dir(c.rule.text("dir"), pct, c.rule.num("pct")))
    c.engine.fire(c.rule.id, msg::pct_change(c.rule.symbol, pct, c.rule.num("window_min"), past, current));
}

void delta_window(const Ctx& c) {
  // The window is floored to a minute start, and the end is now plus a minute, so the current
  // partial minute counts. With window 15 at 12:07:30, the bins from 11:52 to 12:07 count.
  const int64_t w = sat_mul(minutes_of(c.rule.num("window_min")), kMinuteMs);
  const int64_t start = aggregate::minute_start(sat_sub(c.now, w));
  const double delta = taker_delta(c.flow, start, sat_add(c.now, kMinuteMs));
  const double v = c.rule.num("value");
  // value is signed here, not a magnitude: "below" needs delta ≤ value, and any other dir needs
  // delta ≥ value.
  const bool hit = c.rule.text("dir") == "below" ? delta <= v : delta >= v;
  if (hit) c.engine.fire(c.rule.id, msg::delta_window(c.rule.symbol, c.rule.num("window_min"), delta));
}

void cvd_session(const Ctx& c) {
  const int64_t o = c.live.session_off_ms();
  // This is the latest day boundary, shifted by the offset, at or before now; floor_div keeps it
  // right when now − o is negative. With o = 2 h and now at 01:00, the boundary is the previous
  // day's 02:00.
  const int64_t day = sat_add(o, sat_mul(base::floor_div(sat_sub(c.now, o), kDayMs), kDayMs));
  const double cvd = taker_delta(c.flow, aggregate::minute_start(day), sat_add(c.now, kMinuteMs));
  const double v = c.rule.num("value");
  const bool hit = c.rule.text("dir") == "below" ? cvd <= v : cvd >= v;
  if (hit) c.engine.fire(c.rule.id, msg::cvd_session(c.rule.symbol, cvd));
}

void oi_spike(const Ctx& c) {
  const int64_t past = sat_sub(c.now, sat_mul(minutes_of(c.rule.num("window_min")), kMinuteMs));
  // Points read from well before the window start give deglitch its context; after that, only
  // points from kOiKeepMs before past onward are kept.
  std::vector<types::OiPoint> points = c.impl.db->get_oi_raw(c.rule.symbol, sat_sub(past, kOiContextMs));
  store::deglitch(points);
  std::erase_if(points, [&](const types::OiPoint& p) { return p.ts < sat_sub(past, kOiKeepMs); });

  double now_sum = 0, past_sum = 0;
  for (types::ExchangeId ex : types::kAllExchanges) {
    const types::OiPoint* nearest = nullptr;
    const types::OiPoint* latest = nullptr;
    uint64_t best = std::numeric_limits<uint64_t>::max();
    for (const auto& p : points) {
      if (p.exchange != ex) continue;
      // The distance is taken in uint64 so that subtracting two far-apart timestamps cannot
      // overflow a signed value.
      const uint64_t dist = p.ts >= past ? uint64_t(p.ts) - uint64_t(past) : uint64_t(past) - uint64_t(p.ts);
      // A strict <, so on a tie the earlier point in the list stays nearest; latest is simply the
      // venue's last point in the list.
      if (dist < best) {
        best = dist;
        nearest = &p;
      }
      latest = &p;
    }
    // A venue is skipped if it has no point within kOiNearMs of past, or if its last point is not
    // newer than that nearest one.
    if (!nearest || best > uint64_t(kOiNearMs) || latest->ts <= nearest->ts) continue;
    now_sum += latest->usd;
    past_sum += nearest->usd;
  }
  // Written as !(> 0), so a NaN sum returns too.
  if (!(past_sum > 0)) return;
  const double pct = (now_sum / past_sum - 1) * 100;
  const std::string dir = c.rule.text("dir");
  // First the magnitude must reach pct; then "up" and "down" also need a strictly positive or
  // negative change, so a change of 0 never passes them.
  bool hit = std::fabs(pct) >= c.rule.num("pct");
  if (dir == "up") hit = hit && pct > 0;
  if (dir == "down") hit = hit && pct < 0;
  if (hit) c.engine.fire(c.rule.id, msg::oi_spike(c.rule.symbol, pct, c.rule.num("window_min"), now_sum / 1e6));
}

void funding(const Ctx& c, bool above) {
  const std::vector<VenueFunding> venues = c.live.funding(c.rule.symbol);
  if (venues.empty()) return;
  double oi_sum = 0, weighted = 0, plain_sum = 0;
  for (const auto& v : venues) {
    const double h = v.interval_h > 0 ? v.interval_h : 8;
    // Each rate is scaled to 8 h, with 8 h assumed when the interval is unknown: 0.0001 per 1 h
    // becomes 0.0008.
    const double rate8 = v.rate * 8 / h;
    oi_sum += v.oi_usd;
    weighted += v.oi_usd * rate8;
    plain_sum += rate8;
  }
  // While any venue reports open interest, the rates are OI-weighted, so venues with 0 OI add
  // nothing; otherwise it is the plain mean. For example, two venues at 0.001 and 0.003 with no OI
  // give 0.002.
  const double f = oi_sum > 0 ? weighted / oi_sum : plain_sum / static_cast<double>(venues.size());
  const double pct = f * 100;
  const double r = c.rule.num("rate");
  // The rule's rate is in percent per 8 h, compared with f × 100.
  if (above ? pct >= r : pct <= r) c.engine.fire(c.rule.id, msg::funding(c.rule.symbol, pct));
}

void bar_kind(const Ctx& c, Kind kind) {
  int64_t minutes = minutes_of(std::max(c.rule.num("tf_min"), 1.0));
  if (minutes < 1) minutes = 1;  // NaN reads as 0
  const int64_t tf = sat_mul(minutes, kMinuteMs);
  // Only the bar that contains now is judged.
  const int64_t start = aggregate::bar_start(c.now, tf);

  aggregate::FpBar bar;
  double row_size = 0;
  {
    std::lock_guard lock(c.flow.mutex);
    // The flow's mutex is released once the bar and the tick size are copied out; bar_fired has
    // its own mutex below.
    auto bars = c.flow.flow.footprint(tf, start, sat_add(start, tf), 1, kAllSources);
    if (bars.empty()) return;
    bar = std::move(bars.front());
    row_size = c.flow.flow.tick();
  }
  {
    // A rule fires at most once per bar: a firing already recorded for this start, tf and symbol
    // ends the judging.
    std::lock_guard lock(c.impl.bar_fired_mutex);
    auto it = c.impl.bar_fired.find(c.rule.id);
    if (it != c.impl.bar_fired.end() && it->second.start == start && it->second.tf == tf &&
        it->second.symbol == c.rule.symbol)
      return;
  }

  const double tf_text = c.rule.num("tf_min");
  std::optional<std::string> message;
  if (kind == Kind::bar_delta) {
    // The delta is scaled by the price of the last cell's row, row index × row_size; an empty bar
    // gives 0.
    const double ref = bar.cells.empty() ? 0 : static_cast<double>(bar.cells.back().row) * row_size;
    const double d = bar.delta * ref;
    const std::string dir = c.rule.text("dir");
    bool hit = std::fabs(d) >= c.rule.num("value");
    if (dir == "up") hit = hit && d > 0;
    if (dir == "down") hit = hit && d < 0;
    if (hit) message = msg::bar_delta(c.rule.symbol, tf_text, d);
  } else {
    float ratio = static_cast<float>(c.rule.num("ratio"));
    // Ratios below 1.5, a missing param and NaN all become 1.5.
    if (!(ratio >= 1.5f)) ratio = 1.5f;
    const float min_vol = static_cast<float>(c.rule.num("min_vol"));
    const auto& cells = bar.cells;  // ascending rows, so a neighbour row sits next to its cell
    for (size_t i = 0; i < cells.size() && !message; ++i) {
      const auto& cell = cells[i];
      // A neighbour counts only in the adjacent row; across a gap in rows no comparison is made.
      const bool below = i > 0 && cells[i - 1].row == cell.row - 1;
      const bool above = i + 1 < cells.size() && cells[i + 1].row == cell.row + 1;
      // Buy compares this ask with the bid of the row below, and sell compares this bid with the
      // ask of the row above. The > 0 checks keep the divisions finite. For example, ask 3 over
      // bid 2 at ratio 1.5 reports 1.5:1. Only the first match is reported, and buy is checked
      // first.
      if (below && cell.ask >= min_vol && cells[i - 1].bid > 0 && cell.ask >= ratio * cells[i - 1].bid) {
        message = msg::buy_imbalance(c.rule.symbol, cell.ask / cells[i - 1].bid, cell.ask, cells[i - 1].bid, tf_text);
      } else if (above && cell.bid >= min_vol && cells[i + 1].ask > 0 && cell.bid >= ratio * cells[i + 1].ask) {
        message = msg::sell_imbalance(c.rule.symbol, cell.bid / cells[i + 1].ask, cell.bid, cells[i + 1].ask, tf_text);
      }
    }
  }
  if (!message) return;
  // The bar is recorded only when fire() returns true, so a firing refused by cooldown can still
  // fire later in the same bar.
  if (c.engine.fire(c.rule.id, std::move(*message))) {
    std::lock_guard lock(c.impl.bar_fired_mutex);
    c.impl.bar_fired[c.rule.id] = Engine::Impl::FiredBar{c.rule.symbol, tf, start};
  }
}

}  // namespace

// The enabled non-trade rules are copied under defs_mutex, then judged without holding it, all
// against one now. A rule whose symbol has no flow is skipped, funding and oi_spike ones too, and
// so is an unknown kind.
void Engine::tick(const LiveData& live) {
  std::vector<AlertDef> rules;
  {
    std::lock_guard lock(impl_->defs_mutex);
    for (const auto& d : impl_->defs)
      if (d.enabled && !is_trade_kind(d.kind)) rules.push_back(d);
  }
  const int64_t now = impl_->clock.now_ms();
  for (const auto& rule : rules) {
    aggregate::FlowRef flow = live.flow(rule.symbol);
    if (!flow) continue;
    auto kind = kind_from(rule.kind);
    if (!kind) continue;
    const Ctx c{*this, *impl_, live, rule, *flow, now};
    switch (*kind) {
      case Kind::pct_change: pct_change(c); break;
      case Kind::delta_window: delta_window(c); break;
      case Kind::cvd_session: cvd_session(c); break;
      case Kind::oi_spike: oi_spike(c); break;
      case Kind::funding_above: funding(c, true); break;
      case Kind::funding_below: funding(c, false); break;
      case Kind::bar_delta:
      case Kind::imbalance: bar_kind(c, *kind); break;
      default: break;
    }
  }
}

}  // namespace tw::alerts
