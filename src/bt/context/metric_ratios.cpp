/*
 * Fills the derived fields of a metric set and turns funding settlement times into 8-hour factors.
 * calculate_ratios writes a field only when its inputs are usable, so the field's earlier value
 * survives otherwise. funding_factors does not touch the set.
 */
#include "bt/context/metric_ratios.h"

#include <algorithm>

#include "base/num.h"

namespace tw::bt::metrics {

namespace {

// Guards each division; NaN has already been removed by usable.
bool nonzero(const std::optional<double>& v) { return v && *v != 0; }

}  // namespace

void calculate_ratios(Data& d) {
  const auto oi = usable(d.open_interest_usd), mcap = usable(d.market_cap);
  const auto spot = usable(d.spot_volume_usd), fut = usable(d.futures_volume_usd);
  const auto median = usable(d.weekly_volume_median_usd), rate = usable(d.funding_rate_8h);
  const auto global = usable(d.global_long_short_ratio);
  const auto top = usable(d.top_trader_position_ratio) ? usable(d.top_trader_position_ratio)
                                                       : usable(d.top_trader_account_ratio);
  const auto fdv = usable(d.fdv), circulating = usable(d.circulating_supply);

  // The result is a percent: OI of 500M over a 2.5B cap gives 20.
  if (oi && nonzero(mcap)) d.oi_market_cap_ratio = *oi / *mcap * 100;
  if (fut && nonzero(spot)) d.futures_spot_volume_ratio = *fut / *spot;
  if (nonzero(median)) {
    const double total = spot.value_or(0) + fut.value_or(0);
    if (total > 0) {
      d.volume_24h_median_ratio = total / *median;
      d.volume_spike_flag = *d.volume_24h_median_ratio >= 2;
    }
  }
  if (rate) {
    // There are three 8-hour settlements a day, so a rate of 0.01 gives 0.03 daily and 10.95 a
    // year.
    d.daily_funding_cost_pct = *rate * 3;
    d.annualized_funding_cost_pct = (*rate * 3) * 365;
  }
  if (global && top) d.divergence_flag = *top > 1.2 && *global < 0.8;
  if (fdv && nonzero(mcap)) d.fdv_mcap_ratio = *fdv / *mcap;

  std::optional<double> supply;
  // A nonzero max supply wins; a zero or missing max falls back to total supply.
  if (nonzero(usable(d.max_supply))) supply = d.max_supply;
  else if (nonzero(usable(d.total_supply))) supply = d.total_supply;
  if (supply && circulating) d.circulating_pct_of_max = *circulating / *supply * 100;
}

std::optional<FundingFactors> funding_factors(std::span<const int64_t> times) {
  if (times.size() < 2) return std::nullopt;
  std::vector<int64_t> hours(times.size());
  for (size_t i = 1; i < times.size(); ++i) {
    const double gap = static_cast<double>(base::sat_sub(times[i], times[i - 1])) / 3'600'000.0;
    // Gaps round to whole hours with a floor of 1, so a repeated timestamp cannot give a zero
    // divisor. Gaps of 8h then 4h give hours 8, 8, 4, factors 1, 1, 2 and a last interval of 4.
    hours[i] = std::max<int64_t>(base::round_half_away(gap), 1);
  }
  hours[0] = hours[1];
  FundingFactors out;
  out.last_interval_hours = static_cast<double>(hours.back());
  out.factors.reserve(hours.size());
  for (int64_t h : hours) out.factors.push_back(8.0 / static_cast<double>(h));
  return out;
}

}  // namespace tw::bt::metrics
