// The built-in exchange-wallet list compiled into the program (the file that TW_WALLET_LIST names at
// configure time; by default wallets.json of this folder, 737 exchange addresses on the EVM chains, whose
// source's license, LICENSE.etherscan-labels.txt, travels with it), and its
// version: "tarnwick-labels-" and the 16 hex digits of FNV-1a 64 over its bytes, so a build that
// carries another list is told apart from the last one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::feeds::onchain {

std::string_view builtin_list();
std::string builtin_version();

uint64_t fnv1a64(std::string_view bytes);

}  // namespace tw::feeds::onchain
