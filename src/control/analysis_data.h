// The record one analysis card is computed from: the figures of one ticker gathered from Binance and
// CoinGecko, the ratios, indicators and stress score derived from them, and the warnings of the
// sources that gave nothing. Every number is optional: absent when its source gave nothing, present
// and NaN when the source gave something that does not read as a number.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::control::analysis {

struct Data {
  // Gathered from Binance (through the figures of one symbol), then CoinGecko; money in US dollars.
  std::optional<double> price;
  std::optional<double> price_change_pct_24h;
  std::optional<double> spot_volume_usd;
  std::optional<double> futures_volume_usd;
  std::optional<double> funding_rate_8h;
  std::optional<double> funding_rate_1h;
  std::optional<double> index_price;
  std::optional<double> basis_pct;
  std::optional<double> open_interest_contracts;
  std::optional<double> open_interest_usd;
  std::optional<double> global_long_short_ratio;
  std::optional<double> top_trader_account_ratio;
  std::optional<double> top_trader_position_ratio;
  std::optional<double> taker_buy_sell_ratio;
  std::optional<double> oi_change_pct_24h;
  std::optional<double> funding_avg_7d_pct;
  std::optional<double> global_ratio_24h_min;
  std::optional<double> global_ratio_24h_max;
  std::optional<double> rsi_14;
  std::optional<double> realized_vol_24h_pct;
  std::optional<double> weekly_volume_median_usd;
  std::optional<double> market_cap;
  std::optional<double> fdv;
  std::optional<double> circulating_supply;
  std::optional<double> total_supply;
  std::optional<double> max_supply;
  std::optional<double> ath;
  std::optional<double> ath_change_pct;
  std::optional<double> atl;
  std::optional<double> atl_change_pct;
  std::optional<double> oi_market_cap_ratio;
  std::optional<double> futures_spot_volume_ratio;
  std::optional<double> volume_24h_median_ratio;
  std::optional<double> daily_funding_cost_pct;
  std::optional<double> annualized_funding_cost_pct;
  std::optional<double> fdv_mcap_ratio;
  std::optional<double> circulating_pct_of_max;
  std::optional<double> composite_score;

  std::string ticker;  // trimmed, upper-cased
  std::string symbol;  // the perpetual analysed, such as BTCUSDT or 1000PEPEUSDT
  std::vector<std::string> warnings;
  std::optional<std::string> funding_flip;     // "to_positive" or "to_negative"
  std::optional<std::string> ratio_extreme;    // "low" or "high": the global ratio at its 24-hour extreme
  std::optional<std::string> composite_label;  // the stress label
  std::optional<bool> volume_spike_flag;
  std::optional<bool> divergence_flag;

  // The stress score's components that had an input, and the names of those that had none. A score
  // built from the crowd component alone would read as calm while nothing was known: there is none.
  int stress_inputs = 0;
  std::vector<std::string> stress_missing;
  // CoinGecko's search answered and knew no coin of this ticker (not: the search failed).
  bool no_coin_found = false;

  // A record with nothing gathered yet.
  static Data fresh(std::string ticker, std::string symbol) {
    Data d;
    d.ticker = std::move(ticker);
    d.symbol = std::move(symbol);
    return d;
  }
};

using NumberField = std::optional<double> Data::*;

// The 38 numbers in their order, under the names the card's metrics carry.
inline constexpr std::array<std::pair<std::string_view, NumberField>, 38> kNumberFields = {{
    {"price", &Data::price},
    {"price_change_pct_24h", &Data::price_change_pct_24h},
    {"spot_volume_usd", &Data::spot_volume_usd},
    {"futures_volume_usd", &Data::futures_volume_usd},
    {"funding_rate_8h", &Data::funding_rate_8h},
    {"funding_rate_1h", &Data::funding_rate_1h},
    {"index_price", &Data::index_price},
    {"basis_pct", &Data::basis_pct},
    {"open_interest_contracts", &Data::open_interest_contracts},
    {"open_interest_usd", &Data::open_interest_usd},
    {"global_long_short_ratio", &Data::global_long_short_ratio},
    {"top_trader_account_ratio", &Data::top_trader_account_ratio},
    {"top_trader_position_ratio", &Data::top_trader_position_ratio},
    {"taker_buy_sell_ratio", &Data::taker_buy_sell_ratio},
    {"oi_change_pct_24h", &Data::oi_change_pct_24h},
    {"funding_avg_7d_pct", &Data::funding_avg_7d_pct},
    {"global_ratio_24h_min", &Data::global_ratio_24h_min},
    {"global_ratio_24h_max", &Data::global_ratio_24h_max},
    {"rsi_14", &Data::rsi_14},
    {"realized_vol_24h_pct", &Data::realized_vol_24h_pct},
    {"weekly_volume_median_usd", &Data::weekly_volume_median_usd},
    {"market_cap", &Data::market_cap},
    {"fdv", &Data::fdv},
    {"circulating_supply", &Data::circulating_supply},
    {"total_supply", &Data::total_supply},
    {"max_supply", &Data::max_supply},
    {"ath", &Data::ath},
    {"ath_change_pct", &Data::ath_change_pct},
    {"atl", &Data::atl},
    {"atl_change_pct", &Data::atl_change_pct},
    {"oi_market_cap_ratio", &Data::oi_market_cap_ratio},
    {"futures_spot_volume_ratio", &Data::futures_spot_volume_ratio},
    {"volume_24h_median_ratio", &Data::volume_24h_median_ratio},
    {"daily_funding_cost_pct", &Data::daily_funding_cost_pct},
    {"annualized_funding_cost_pct", &Data::annualized_funding_cost_pct},
    {"fdv_mcap_ratio", &Data::fdv_mcap_ratio},
    {"circulating_pct_of_max", &Data::circulating_pct_of_max},
    {"composite_score", &Data::composite_score},
}};

}  // namespace tw::control::analysis
