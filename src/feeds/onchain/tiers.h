// The exchange side of an address: its exchange's name and wallet tier. A tier the label does not
// state is read for an EVM address from its chain (30,000 transactions or more: "hot", fewer:
// "cold", code: "") and kept for a week in the cache "onchain_tiers" ({"{chain}:{address}":
// [tier, ms]}, rewritten whole after each new entry).
#pragma once

#include "feeds/onchain/alert.h"
#include "feeds/onchain/rpc.h"
#include "feeds/onchain/state.h"
#include "net/runtime.h"

#include <memory>
#include <optional>
#include <string>

namespace tw::feeds {
class Host;
}

namespace tw::feeds::onchain {

inline constexpr std::string_view kTiersKey = "onchain_tiers";
inline constexpr int64_t kTierMaxAgeMs = 604'799'999;  // an entry at most this old is used
inline constexpr double kHotTxCount = 30'000;

// The cache's stored text read; anything unreadable gives the empty cache.
std::map<std::string, TierEntry> parse_tiers(std::string_view text);
std::string tiers_text(const std::map<std::string, TierEntry>& tiers);

// The tier of an EVM address on a chain, cached or read from its nodes (eth_getTransactionCount and
// eth_getCode on each endpoint in turn, until one answers both with a text). Nothing when no endpoint
// did: nothing is cached and the next call asks again. A chain outside the table gives "".
net::Task<std::optional<std::string>> tier_lookup(std::shared_ptr<Host> host, std::shared_ptr<Onchain> state,
                                                  RpcLink link, std::string chain, std::string address);

// Nothing when the address is no exchange's; else the name and the tier: the one its label states,
// "" on Solana, else the one tier_lookup reads on the chain whose list named it (a user-labelled
// address on its own chain). A failed lookup gives "" with lookup_failed set.
net::Task<std::optional<ExSide>> ex_side(std::shared_ptr<Host> host, std::shared_ptr<Onchain> state, RpcLink link,
                                         std::string chain, std::string address);

}  // namespace tw::feeds::onchain
