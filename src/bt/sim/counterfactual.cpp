/*
 * Scores a decision not to trade. atr gives the distance, and basic_trade builds one market trade
 * with its stop one distance away and a single target two away. It runs the trade and reads its R,
 * close reason, minutes to resolution and excursions through analyze. no_trade runs a long and a
 * short and keeps the better R. to_json writes the stored result and read_no_trade reads it back,
 * refusing duplicate keys and any missing or mistyped required field.
 */
#include "bt/sim/counterfactual.h"
#include "bt/sim/json_num.h"

#include <algorithm>
#include <cmath>

#include "base/args.h"
#include "base/json.h"

namespace tw::bt::counterfactual {

namespace {

using nlohmann::ordered_json;

ordered_json opt(const std::optional<double>& v) { return v ? finite_or_null(*v) : ordered_json(nullptr); }

// minutes_to_resolution, mfe_r and mae_r are written as null when absent.
ordered_json trade_json(const BasicTrade& t) {
  ordered_json out;
  out["side"] = t.side == sim::Side::Long ? "long" : "short";
  out["r"] = finite_or_null(t.r);
  out["outcome"] = t.outcome;
  out["minutes_to_resolution"] = t.minutes_to_resolution ? ordered_json(*t.minutes_to_resolution) : ordered_json(nullptr);
  out["mfe_r"] = opt(t.mfe_r);
  out["mae_r"] = opt(t.mae_r);
  return out;
}

// Required fields are read in order and the first failure's message is returned; side must be
// exactly "long" or "short".
std::expected<BasicTrade, std::string> read_trade(const nlohmann::json& v) {
  base::Fields f(v, "struct BasicTrade");
  if (!f.ok()) return std::unexpected(f.refusal());
  BasicTrade t;
  auto side = f.get<std::string>("side");
  if (!side) return std::unexpected(side.error());
  if (*side == "long") t.side = sim::Side::Long;
  else if (*side == "short") t.side = sim::Side::Short;
  else return std::unexpected("unknown variant `" + *side + "`, expected `long` or `short`");
  auto r = f.get<double>("r");
  if (!r) return std::unexpected(r.error());
  t.r = *r;
  auto outcome = f.get<std::string>("outcome");
  if (!outcome) return std::unexpected(outcome.error());
  t.outcome = *outcome;
  // Reading into an optional type lets these three keys be absent.
  auto minutes = f.get<std::optional<int64_t>>("minutes_to_resolution");
  if (!minutes) return std::unexpected(minutes.error());
  t.minutes_to_resolution = *minutes;
  auto mfe = f.get<std::optional<double>>("mfe_r");
  if (!mfe) return std::unexpected(mfe.error());
  t.mfe_r = *mfe;
  auto mae = f.get<std::optional<double>>("mae_r");
  if (!mae) return std::unexpected(mae.error());
  t.mae_r = *mae;
  return t;
}

}  // namespace

std::optional<double> atr(std::span<const Candle> bars) {
  if (bars.size() < 3) return std::nullopt;
  // Only the last 15 bars count, and the first of them only supplies a previous close, so at most
  // 14 true ranges are summed.
  const auto last = bars.subspan(bars.size() - std::min<size_t>(bars.size(), 15));
  double sum = 0;
  for (size_t i = 1; i < last.size(); ++i) {
    const double prev = last[i - 1].c;
    // True range is the widest of the high-low span and the high and the low against the prior
    // close. Bars (10,11,9,10), (10,12,10,11), (11,11,7,8) give ranges of 2 and 4, a mean of 3.
    sum += std::max({last[i].h - last[i].l, std::fabs(last[i].h - prev), std::fabs(last[i].l - prev)});
  }
  const double mean = sum / static_cast<double>(last.size() - 1);
  // Flat bars give a mean of 0; it is refused so that no trade is built with a zero stop distance.
  if (!std::isfinite(mean) || mean <= 0) return std::nullopt;
  return mean;
}

BasicTrade basic_trade(sim::Side side, const sim::SimConfig& cfg, int64_t cursor_ms, std::span<const Candle> bars,
                       std::span<const sim::FundingEvent> funding, double ref_price, double atr_value) {
  // d carries the side's sign: a long at 100 with an ATR of 1 gets stop 99 and target 102, a short
  // gets 101 and 98.
  const double d = side == sim::Side::Long ? atr_value : -atr_value;
  sim::Plan plan;
  plan.side = side;
  // No entry price makes entry 1 a market entry for the whole size.
  plan.entry1 = {std::nullopt, 100};
  plan.sl = ref_price - d;
  plan.tps = {{ref_price + 2 * d, 100}};
  BasicTrade out;
  out.side = side;
  auto made = sim::SimState::create(std::move(plan), cfg, cursor_ms, ref_price);
  // When create refuses the plan, the result keeps only its side, with r 0, no outcome and no
  // excursions.
  if (!made) return out;
  made->finish(bars, funding);
  const auto analysis = sim::analyze(*made, bars);
  out.outcome = made->close_reason.value_or("");
  // Integer division truncates to whole minutes after the cursor.
  if (made->closed_ms) out.minutes_to_resolution = (*made->closed_ms - cursor_ms) / 60'000;
  out.r = (made->realized_pnl - made->fees + made->funding) / made->risk_usd;
  out.mfe_r = analysis.mfe_r;
  out.mae_r = analysis.mae_r;
  return out;
}

NoTradeResult no_trade(const sim::SimConfig& cfg, int64_t cursor_ms, std::span<const Candle> bars,
                       std::span<const sim::FundingEvent> funding, double ref_price, double atr_value) {
  NoTradeResult out;
  out.atr = atr_value;
  out.long_trade = basic_trade(sim::Side::Long, cfg, cursor_ms, bars, funding, ref_price, atr_value);
  out.short_trade = basic_trade(sim::Side::Short, cfg, cursor_ms, bars, funding, ref_price, atr_value);
  const double a = out.long_trade.r, b = out.short_trade.r;
  // If one side's R is NaN the other is taken; if both are NaN, best_r is NaN.
  out.best_r = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
  // Only the exact close reason "all targets hit" on either side counts as missed.
  out.missed = out.long_trade.outcome == "all targets hit" || out.short_trade.outcome == "all targets hit";
  return out;
}

ordered_json to_json(const NoTradeResult& r) {
  ordered_json out;
  out["atr"] = finite_or_null(r.atr);
  out["long"] = trade_json(r.long_trade);
  out["short"] = trade_json(r.short_trade);
  out["best_r"] = finite_or_null(r.best_r);
  out["missed"] = r.missed;
  return out;
}

std::expected<NoTradeResult, std::string> read_no_trade(std::string_view text) {
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return std::unexpected(parsed.error().message);
  base::Fields f(*parsed, "struct NoTradeResult");
  if (!f.ok()) return std::unexpected(f.refusal());
  NoTradeResult out;
  auto a = f.get<double>("atr");
  if (!a) return std::unexpected(a.error());
  out.atr = *a;
  // Both trades go through the same read, each stored through a pointer to its slot.
  for (auto [key, slot] : {std::pair{"long", &out.long_trade}, std::pair{"short", &out.short_trade}}) {
    auto value = f.get<nlohmann::json>(key);
    if (!value) return std::unexpected(value.error());
    auto trade = read_trade(*value);
    if (!trade) return std::unexpected(trade.error());
    *slot = *trade;
  }
  auto best = f.get<double>("best_r");
  if (!best) return std::unexpected(best.error());
  out.best_r = *best;
  auto missed = f.get<bool>("missed");
  if (!missed) return std::unexpected(missed.error());
  out.missed = *missed;
  return out;
}

}  // namespace tw::bt::counterfactual
