/*
 * Finds the USDT perpetual that trades a coin by splitting each symbol into base and multiplier,
 * dividing the price by the multiplier and taking the first listing whose per-token price passes
 * fits. match_symbol scans every tick on each call. PriceIndex groups the listings by base once
 * and scans only the coin's list. Because both walk the ticks in the map's order, they give the
 * same answers.
 */
#include "feeds/unlocks/match.h"

#include "feeds/base_of.h"

#include <cmath>

namespace tw::feeds::unlocks {

namespace {

constexpr std::string_view kQuote = "USDT";

bool fits(double per_token, double reference) {
  // The checks run in this order. A NaN reference takes nothing. A reference of 0 or less takes
  // any price, even 0. Otherwise the per-token price must be above 0 and the ratio must lie in the
  // inclusive band: against 1.0, 0.6 fits and 0.59 does not.
  if (std::isnan(reference)) return false;
  if (reference <= 0) return true;
  if (!(per_token > 0)) return false;
  const double ratio = per_token / reference;
  return ratio >= kBandLow && ratio <= kBandHigh;
}

// (base, multiplier) of a USDT perpetual's symbol; nothing for any other symbol.
std::optional<std::pair<std::string, double>> usdt_base(std::string_view symbol) {
  if (symbol.size() <= 3 || !symbol.ends_with(kQuote)) return std::nullopt;
  return onchain::base_of(symbol.substr(0, symbol.size() - kQuote.size()));
}

}  // namespace

double tokens_per_contract(std::string_view symbol) {
  auto base = usdt_base(symbol);
  // A symbol that is not a USDT perpetual, or whose base base_of rejects, counts as 1 token per
  // contract.
  return base ? base->second : 1.0;
}

std::optional<Match> match_symbol(std::string_view coin, const Ticks& ticks, double reference) {
  for (const auto& [symbol, price] : ticks) {
    auto base = usdt_base(symbol);
    if (!base || base->first != coin) continue;
    // Example: 1000XUSDT at 2.0 with a multiplier of 1000 gives 0.002 per token.
    const double per_token = price / base->second;
    if (fits(per_token, reference)) return Match{symbol, per_token};
  }
  return std::nullopt;
}

PriceIndex::PriceIndex(const Ticks& ticks) {
  for (const auto& [symbol, price] : ticks) {
    auto base = usdt_base(symbol);
    // Symbols without a USDT base are dropped. The ticks are visited in key order, so each base's
    // list keeps the map's order and the first fit matches match_symbol's.
    if (base) by_base_[base->first].push_back({symbol, base->second, price});
  }
}

std::optional<Match> PriceIndex::match(std::string_view coin, double reference) const {
  auto it = by_base_.find(coin);
  if (it == by_base_.end()) return std::nullopt;
  for (const Listing& l : it->second) {
    const double per_token = l.price / l.multiplier;
    if (fits(per_token, reference)) return Match{l.symbol, per_token};
  }
  return std::nullopt;
}

}  // namespace tw::feeds::unlocks
