#include "feeds/base_of.h"

#include <array>

namespace tw::feeds::onchain {

std::pair<std::string, double> base_of(std::string_view symbol) {
  struct Prefix {
    std::string_view text;
    double multiplier;
  };
  static constexpr std::array<Prefix, 4> kPrefixes = {{{"1000000", 1e6}, {"1M", 1e6}, {"10000", 1e4}, {"1000", 1e3}}};
  for (const Prefix& p : kPrefixes) {
    if (symbol.size() <= p.text.size() || !symbol.starts_with(p.text)) continue;
    const char next = symbol[p.text.size()];
    if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z'))
      return {std::string(symbol.substr(p.text.size())), p.multiplier};
  }
  return {std::string(symbol), 1.0};
}

}  // namespace tw::feeds::onchain
