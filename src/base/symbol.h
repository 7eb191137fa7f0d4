// The canonical symbol check every edge applies before a symbol reaches an address or a file name:
// one to 32 capital letters and digits (BTCUSDT, 1000PEPEUSDT).
#pragma once

#include <string_view>

namespace tw::base {

constexpr bool valid_symbol(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 32) return false;
  for (char c : symbol)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace tw::base
