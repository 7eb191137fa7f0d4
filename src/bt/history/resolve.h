// Tickers and symbols turned into one another for the trainer; free of state, files, database and
// network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bt/history/binance.h"

namespace tw::bt::universe {

// True for a coin of the CoinGecko top list that is left out of the majors: stablecoins, wrapped,
// staked and bridged coins (by ticker or by a word of the name), and coins whose name holds "usd"
// priced within 0.97 <= p < 1.03.
bool is_excluded(std::string_view ticker, std::string_view name, double price);

// The Binance USDT perpetual for a ticker as typed or listed: trimmed, in capitals, one "USDT"
// suffix removed, then B + "USDT", "1000" + B + "USDT", "1000000" + B + "USDT" in that order.
std::optional<binance::Perp> resolve(const std::vector<binance::Perp>& perps, std::string_view typed);

}  // namespace tw::bt::universe

namespace tw::bt::metric_data {

// A perpetual's symbol split into its coin, the matching spot symbol and the contract multiplier.
struct CoinMeta {
  std::string symbol;       // unchanged
  std::string spot_symbol;  // base + "USDT"
  std::string base;         // without quote suffix and multiplier prefix
  double multiplier = 1;    // 1000000, 10000, 1000 or 1 (base::split_multiplier)

  static CoinMeta from_symbol(std::string_view symbol);
};

}  // namespace tw::bt::metric_data
