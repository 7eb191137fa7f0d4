// Whose address it is: the exchange's name and the wallet tier ("hot", "cold" or "") that a label
// states. The lookups against the user's labels and the built-in list are members of Onchain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::feeds::onchain {

// The exchange named by a label: the first part before a colon ("CEX:" and "Exchange:" prefixes
// dropped), less trailing numbers and the words hot, cold, wallet and storage; a few old names
// mapped to today's ("okex" -> "OKX", "huobi" -> "HTX").
std::string ex_name(std::string_view label);

// The tier a label's words state: "cold", "hot" (also for the deposit roles), "" for a known role
// that is no wallet (deployer, fee, ...), nothing when the words do not say.
std::optional<std::string> tier_of_name(std::string_view label);

}  // namespace tw::feeds::onchain
