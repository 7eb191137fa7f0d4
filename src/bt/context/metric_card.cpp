/*
 * Turns one metric Data set into the card's 22 rows, formatting each optional value through the
 * jsfmt helpers and writing "N/A" where a value is absent. card_rows only reads Data and builds
 * the vector in one pass. The two helpers handle fixed-decimal values with a unit and the ATH
 * cell, which is the only cell that depends on blind.
 */
#include "bt/context/metric_card.h"

#include "bt/context/jsfmt.h"

namespace tw::bt::metrics {

namespace {

using jsfmt::fmt_pct;
using jsfmt::fmt_price;
using jsfmt::fmt_ratio;
using jsfmt::fmt_usd;
using jsfmt::to_fixed;

// The single absent-value text, shared by fixed_with, ath_value and the divergence row so missing
// cells read alike.
const std::string kNa = "N/A";

// A present NaN is not treated as absent here: it reaches to_fixed, which the tests show yields
// "NaN".
std::string fixed_with(const std::optional<double>& x, unsigned digits, const char* unit) {
  return x ? to_fixed(digits, *x) + unit : kNa;
}

// Whether the cell is kNa depends only on ath, even when blind. For example, ath 2 with change
// -40.5 gives "$2 (-40.50%)", or "(-40.50%)" when blind.
std::string ath_value(const Data& d, bool blind) {
  if (!d.ath) return kNa;
  const std::string change = d.ath_change_pct ? fmt_pct(*d.ath_change_pct, 2) : "";
  // Blind without a change gives an empty value, not kNa.
  if (blind) return change.empty() ? "" : "(" + change + ")";
  return fmt_price(*d.ath) + (change.empty() ? "" : " (" + change + ")");
}

}  // namespace

std::vector<Row> card_rows(const Data& d, bool blind) {
  // Comparing the optional<bool> with true is false both when the flag is false and when it is
  // absent, so a highlight needs an explicit true.
  const bool spike = d.volume_spike_flag == true;
  const bool divergence = d.divergence_flag == true;
  std::string volume_ratio = fmt_ratio(d.volume_24h_median_ratio);
  // The suffix needs the ratio, but the row's highlight uses spike alone. A flag with no ratio
  // therefore reads "N/A" yet stays highlighted.
  if (d.volume_24h_median_ratio && spike) volume_ratio += " (spike)";
  std::string global = fmt_ratio(d.global_long_short_ratio);
  if (d.global_long_short_ratio && d.ratio_extreme) global += " (24h " + *d.ratio_extreme + ")";

  return {
      {"Market Cap", fmt_usd(d.market_cap), "market_cap"},
      {"FDV", fmt_usd(d.fdv), "fdv"},
      {"FDV / MCap", fixed_with(d.fdv_mcap_ratio, 2, "x"), "fdv_mcap_ratio"},
      {"Circ. supply % of max", fixed_with(d.circulating_pct_of_max, 1, "%"), "circulating_pct_of_max"},
      {"Open Interest (USD)", fmt_usd(d.open_interest_usd), "open_interest_usd"},
      {"OI / MCap", fixed_with(d.oi_market_cap_ratio, 2, "%"), "oi_market_cap_ratio"},
      {"OI change 24h", fmt_pct(d.oi_change_pct_24h, 2), "oi_change_pct_24h"},
      {"Futures / Spot volume", fixed_with(d.futures_spot_volume_ratio, 2, "x"), "futures_spot_volume_ratio"},
      {"Weekly Volume Median (daily, 7d)", fmt_usd(d.weekly_volume_median_usd), "weekly_volume_median_usd"},
      {"24h Volume / Weekly Median", volume_ratio, "volume_24h_median_ratio", spike},
      {"Funding rate (8h)", fmt_pct(d.funding_rate_8h, 4), "funding_rate_8h"},
      {"Funding annualized", fmt_pct(d.annualized_funding_cost_pct, 1), "annualized_funding_cost_pct"},
      {"Funding avg (7d)", fmt_pct(d.funding_avg_7d_pct, 4), "funding_avg_7d_pct"},
      {"Basis (mark vs index)", fmt_pct(d.basis_pct, 3), "basis_pct"},
      {"Global Long/Short", global, "global_long_short_ratio"},
      {"Top Trader L/S (position)", fmt_ratio(d.top_trader_position_ratio), "top_trader_position_ratio"},
      {"Top Trader L/S (account)", fmt_ratio(d.top_trader_account_ratio), "top_trader_account_ratio"},
      {"Taker Buy/Sell", fmt_ratio(d.taker_buy_sell_ratio), "taker_buy_sell_ratio"},
      // Without both ratios there is no reading: "No" would claim one.
      {"Crowd/Smart-money divergence",
       !d.divergence_flag ? kNa : divergence ? "YES — retail short, top traders long" : "No", "divergence_flag",
       divergence},
      {"RSI (14, 1h)", fixed_with(d.rsi_14, 1, ""), "rsi_14"},
      {"Realized vol 24h", fixed_with(d.realized_vol_24h_pct, 2, "%"), "realized_vol_24h_pct"},
      {"ATH", ath_value(d, blind), "ath"},
  };
}

}  // namespace tw::bt::metrics
