// Which Binance USDT perpetual trades a coin, and at what price per token. Binance lists small-priced
// coins as contracts of 1,000 or more units (1000PEPEUSDT), so a ticker's price is divided by its
// multiplier; and a different coin can hide behind the same ticker, so with a reference price (the
// unlock's own) a perpetual counts only when its per-token price lies within 0.6x to 1.67x of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::feeds::unlocks {

// The live feed's last price of every perpetual, by symbol.
using Ticks = std::map<std::string, double, std::less<>>;

struct Match {
  std::string symbol;
  double price = 0;  // per token
  friend bool operator==(const Match&, const Match&) = default;
};

inline constexpr double kBandLow = 0.6;
inline constexpr double kBandHigh = 1.67;

// The first perpetual, in the map's order, whose base is the coin exactly and whose per-token price
// fits the reference (any price when the reference is 0 or less; nothing when it is not a number).
std::optional<Match> match_symbol(std::string_view coin, const Ticks& ticks, double reference);

// The tokens one contract of a USDT perpetual stands for (1,000 for 1000PEPEUSDT, 1 for XUSDT and any
// other symbol). Binance quotes that perpetual's candles per contract, so their prices are divided by
// it before they meet a per-token price or a token amount.
double tokens_per_contract(std::string_view symbol);

// The same answers from a map indexed once by base, for callers that match many coins against one
// copy of the prices.
class PriceIndex {
 public:
  explicit PriceIndex(const Ticks& ticks);
  std::optional<Match> match(std::string_view coin, double reference) const;

 private:
  struct Listing {
    std::string symbol;
    double multiplier;
    double price;
  };
  std::map<std::string, std::vector<Listing>, std::less<>> by_base_;  // each list in the map's order
};

}  // namespace tw::feeds::unlocks
