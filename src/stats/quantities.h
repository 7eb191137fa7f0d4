// The gathered quantities of one symbol's card, and the pure maths and readers that derive them from
// exchange answers, stored series and coin data. Nothing here waits or touches shared state.
#pragma once

#include "adapters/adapter.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tw::stats {

// Absent quantities show as null in the card. Ratios derived from two of them (volume ratio,
// annualised funding, divergence, FDV / market cap, OI / market cap) are worked out by the card.
struct Quantities {
  double price = 0;  // 0 when the futures ticker failed
  std::optional<double> chg24;
  std::optional<double> fut_vol;
  std::optional<double> spot_vol;
  std::optional<double> wk_med;
  std::optional<double> funding8;   // % per 8 h, whatever the symbol's own interval
  std::optional<double> funding7d;  // % per 8 h
  std::optional<double> funding_interval_h;  // hours between the symbol's settlements; none: unknown
  std::optional<double> basis;      // %
  std::optional<double> oi;         // USD, all venues; only when positive
  std::optional<double> oi_chg;     // %
  std::optional<adapters::Positioning> positioning;
  std::optional<double> rsi;
  std::optional<double> rv;
  std::optional<double> mcap;
  std::optional<double> fdv;
  std::optional<double> supply;  // circulating as % of max (else total) supply
  std::optional<double> ath;
  std::optional<double> ath_chg;
};

// Wilder's RSI over closes (oldest first); absent with `period` or fewer values.
std::optional<double> rsi(const std::vector<double>& closes, size_t period);
// Median of the finite values; 0 when none is finite. Reorders its own copy.
double median(std::vector<double> values);
// Annualised % volatility of the last 24 hourly log returns; absent with 25 closes or fewer.
std::optional<double> realised_vol(const std::vector<double>& closes);
// 24-hour open-interest change in % from the stored series (time order, as read since now - 98 h):
// de-glitched, cut to the last 26 h, and per venue the latest point against the one nearest to 24 h
// ago when that one lies under 3 h away. Absent when no venue qualifies.
std::optional<double> oi_change(std::vector<types::OiPoint> stored, int64_t now_ms);
// Mean % per 8 h of Binance's settled funding over the given points of a symbol settling every
// `interval_h` hours: each settled history point (no next time), and each interval that ended by
// `now_ms` without one by the last live reading taken for it; the running interval is left out.
// Absent with fewer than 3 such rates.
std::optional<double> binance_funding_mean(const std::vector<types::FundingPoint>& points, int64_t now_ms,
                                           double interval_h = 8);

// A field of a Binance answer read leniently: a number, or a text holding one; anything else 0.
// A value that is not an object reads 0 for every field.
double binance_field(const nlohmann::json& answer, std::string_view key);
// Kline closes (element 4) in the order received; a kline too short to hold one gives 0.
std::vector<double> hourly_closes(const nlohmann::json& klines);
// Quote volumes (element 7) of the closed daily klines, newest first: the last kline (the day still
// open) is dropped.
std::vector<double> closed_daily_volumes(const nlohmann::json& klines);
// A coin-market field: only a JSON number counts.
std::optional<double> coin_number(const nlohmann::json& coin, std::string_view key);
// Circulating supply as % of the maximum supply, or of the total supply when the maximum is no number.
std::optional<double> supply_share(const nlohmann::json& coin);

}  // namespace tw::stats
