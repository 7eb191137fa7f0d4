// The canonical symbol check every edge applies before a symbol reaches an address or a file name:
// one to 32 capital letters and digits (BTCUSDT, 1000PEPEUSDT); and the one rule that reads a
// contract multiplier off a symbol, which everything that prices single coins shares.
#pragma once

#include <array>
#include <string_view>

namespace tw::base {

constexpr bool valid_symbol(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 32) return false;
  for (char c : symbol)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A symbol without its contract-multiplier prefix and the multiplier: Binance lists small-priced coins
// as contracts of 1,000, 10,000 or 1,000,000 units (1000PEPE, 10000LADYS, 1000000MOG, 1MBABYDOGE).
struct MultiplierSplit {
  std::string_view base;
  double multiplier = 1;
};

// The prefixes "1000000", "1M", "10000", "1000", tried in that order; one counts only when an ASCII
// letter follows it, so 1INCH, 10001INCH and a bare 1000 keep their digits (and multiplier 1). Any
// quote suffix stays on: 1000SATSUSDT gives SATSUSDT.
constexpr MultiplierSplit split_multiplier(std::string_view symbol) {
  struct Prefix {
    std::string_view text;
    double multiplier;
  };
  constexpr std::array<Prefix, 4> kPrefixes = {{{"1000000", 1e6}, {"1M", 1e6}, {"10000", 1e4}, {"1000", 1e3}}};
  for (const Prefix& p : kPrefixes) {
    if (symbol.size() <= p.text.size() || !symbol.starts_with(p.text)) continue;
    const char next = symbol[p.text.size()];
    if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z')) return {symbol.substr(p.text.size()), p.multiplier};
  }
  return {symbol, 1};
}

}  // namespace tw::base
