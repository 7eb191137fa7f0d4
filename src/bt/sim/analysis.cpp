/*
 * Turns a finished simulation into its Analysis. analyze measures excursions in R over the bars
 * the trade was open, checks later bars for whether each of up to three targets and the stop were
 * touched, and totals the money. to_json writes the result with absent values as null.
 * r_without_entry2 reruns the plan as a single entry through SimState::create and finish.
 */
#include "bt/sim/analysis.h"
#include "bt/sim/json_num.h"

#include <algorithm>
#include <cmath>

namespace tw::bt::sim {

namespace {


// A present value goes through finite_or_null; an empty one is null.
nlohmann::ordered_json opt(const std::optional<double>& v) { return v ? finite_or_null(*v) : nlohmann::ordered_json(nullptr); }

nlohmann::ordered_json opt(const std::optional<int64_t>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

bool has_fill(const SimState& t, FillKind kind) {
  return std::any_of(t.fills.begin(), t.fills.end(), [kind](const Fill& f) { return f.kind == kind; });
}

}  // namespace

Analysis analyze(const SimState& t, std::span<const Candle> bars) {
  Analysis a;
  const bool is_long = t.plan.side == Side::Long;
  const double f = direction(t.plan.side);
  const double distance = std::fabs(t.avg_entry - t.plan.sl);
  // Excursions need a nonzero, non-NaN stop distance and both a first fill and a close; an
  // unfilled or still open trade leaves mfe_r and mae_r empty.
  if (distance != 0 && !std::isnan(distance) && t.first_fill_ms && t.closed_ms) {
    std::optional<double> best, worst;
    for (const auto& b : bars) {
      if (b.open_time < *t.first_fill_ms || b.open_time > *t.closed_ms) continue;
      // f sets the sign for the side, so both values are in R along the trade's direction: a long
      // from 100 with its stop at 90 and a bar high of 105 gives a favourable 0.5.
      const double favourable = f * ((is_long ? b.h : b.l) - t.avg_entry) / distance;
      const double adverse = f * ((is_long ? b.l : b.h) - t.avg_entry) / distance;
      best = best ? std::max(*best, favourable) : favourable;
      worst = worst ? std::min(*worst, adverse) : adverse;
    }
    // best stays empty when no bar opened within the trade's span. Otherwise both values are
    // floored at zero, so a worst of -0.3 gives an mae_r of 0.3.
    if (best) {
      a.mfe_r = std::max(0.0, *best);
      a.mae_r = std::max(0.0, -*worst);
    }
  }
  // A trade that never closed measures the later reaches from its placement time.
  const int64_t reference = t.closed_ms.value_or(t.placed_ms);
  // Only the first three targets are examined, numbered from 1 in plan order.
  for (size_t i = 0; i < t.plan.tps.size() && i < 3; ++i) {
    TpReach r{static_cast<int>(i + 1), t.plan.tps[i].price, t.tp_hit[i], std::nullopt};
    if (!r.hit_in_trade)
      for (const auto& b : bars)
        if (b.open_time >= reference && (is_long ? b.h >= r.price : b.l <= r.price)) {
          r.reached_after_ms = b.open_time;
          break;
        }
    a.tp_reach.push_back(r);
  }
  for (const auto& b : bars)
    if (b.open_time >= reference && (is_long ? b.l <= t.plan.sl : b.h >= t.plan.sl)) {
      a.sl_reached_after_ms = b.open_time;
      break;
    }
  // Net is realized minus fees plus funding, the same sum that r_without_entry2 and the standard
  // trades divide by their risk.
  a.net_pnl = t.realized_pnl - t.fees + t.funding;
  a.net_r = a.net_pnl / t.risk_usd;
  a.pct_account = a.net_pnl / t.cfg.account * 100;
  a.gross_pnl = t.realized_pnl;
  a.fees = t.fees;
  a.funding = t.funding;
  a.entry1_filled = has_fill(t, FillKind::Entry1);
  a.entry2_filled = has_fill(t, FillKind::Entry2);
  return a;
}

nlohmann::ordered_json to_json(const Analysis& a) {
  nlohmann::ordered_json out;
  out["net_pnl"] = finite_or_null(a.net_pnl);
  out["net_r"] = finite_or_null(a.net_r);
  out["pct_account"] = finite_or_null(a.pct_account);
  out["gross_pnl"] = finite_or_null(a.gross_pnl);
  out["fees"] = finite_or_null(a.fees);
  out["funding"] = finite_or_null(a.funding);
  out["entry1_filled"] = a.entry1_filled;
  out["entry2_filled"] = a.entry2_filled;
  out["mfe_r"] = opt(a.mfe_r);
  out["mae_r"] = opt(a.mae_r);
  nlohmann::ordered_json reach = nlohmann::ordered_json::array();
  for (const auto& r : a.tp_reach) {
    nlohmann::ordered_json one;
    one["index"] = r.index;
    one["price"] = finite_or_null(r.price);
    one["hit_in_trade"] = r.hit_in_trade;
    one["reached_after_ms"] = opt(r.reached_after_ms);
    reach.push_back(std::move(one));
  }
  out["tp_reach"] = std::move(reach);
  out["sl_reached_after_ms"] = opt(a.sl_reached_after_ms);
  return out;
}

}  // namespace tw::bt::sim

namespace tw::bt::counterfactual {

std::optional<double> r_without_entry2(const sim::SimState& trade, std::span<const Candle> bars,
                                       std::span<const sim::FundingEvent> funding) {
  if (!trade.plan.entry2) return std::nullopt;
  sim::Plan single = trade.plan;
  single.entry1.pct = 100;
  single.entry2.reset();
  // The rerun keeps the trade's configuration, placement time and price, so only the entry split
  // differs.
  auto fresh = sim::SimState::create(std::move(single), trade.cfg, trade.placed_ms, trade.placed_price);
  // A plan that create refuses gives none, just as a trade without a second entry does.
  if (!fresh) return std::nullopt;
  fresh->finish(bars, funding);
  return (fresh->realized_pnl - fresh->fees + fresh->funding) / fresh->risk_usd;
}

}  // namespace tw::bt::counterfactual
