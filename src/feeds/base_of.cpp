/*
 * Copies the base view from base::split_multiplier into an owned string, so the result outlives
 * the argument.
 */
#include "feeds/base_of.h"

#include "base/symbol.h"

namespace tw::feeds::onchain {

std::pair<std::string, double> base_of(std::string_view symbol) {
  const base::MultiplierSplit split = base::split_multiplier(symbol);
  return {std::string(split.base), split.multiplier};
}

}  // namespace tw::feeds::onchain
