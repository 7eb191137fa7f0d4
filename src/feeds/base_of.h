// A futures symbol split into its base and its contract multiplier: Binance lists small-priced coins
// as contracts of 1,000 or 1,000,000 units (1000PEPEUSDT, 1MBABYDOGEUSDT). Shared by the unlock
// calendar and the on-chain watcher, which price single tokens.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tw::feeds::onchain {

// base::split_multiplier as an owned text: (the rest of the symbol, the multiplier), or (the whole
// symbol, 1) without a prefix. The quote is left on: 1000SATSUSDT gives SATSUSDT.
std::pair<std::string, double> base_of(std::string_view symbol);

}  // namespace tw::feeds::onchain
