// The eight EVM chains the watcher follows and the nodes it asks. Every base address comes from
// base::endpoint, so TARNWICK_ENDPOINTS can point any node at a loopback fake:
//   "onchain.{chain}.{n}"     the n-th public endpoint of a chain (n from 1)
//   "alchemy.{alchemy_net}"   Alchemy's host of an EVM chain, "alchemy.solana-mainnet" its Solana host
//   "helius"                  Helius's Solana host
//   "solana"                  the public Solana endpoint
#pragma once

#include "feeds/onchain/cfg.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::feeds::onchain {

// A public JSON-RPC node: its default base address and its path.
struct PublicRpc {
  std::string_view base;
  std::string_view path;  // "" for the root
};

struct ChainDef {
  std::string_view key;
  std::string_view name;
  std::string_view cg_platform;  // CoinGecko's asset-platform id
  std::array<PublicRpc, 3> public_rpcs;
  size_t rpc_count = 0;           // how many of public_rpcs are used
  std::string_view alchemy_net;   // "" when Alchemy does not serve the chain
  uint32_t poll_s = 15;           // between polls on a public endpoint
  uint32_t poll_keyed_s = 30;     // between polls on the keyed endpoint
  uint64_t max_blocks = 300;      // the longest gap one poll catches up
};

// Where an endpoint of a list stands: the keyed slots are told apart by their place, not their host.
enum class Provider { public_node, alchemy, helius };

struct Endpoint {
  std::string url;
  Provider provider = Provider::public_node;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The table, in the order the watchers start.
const std::array<ChainDef, 8>& chain_table();
// The entry of a key (exact); nothing for "sol" and every other text.
const ChainDef* chain_def(std::string_view key);
// "Solana" for "sol", the table's name, else "?".
std::string chain_name(std::string_view key);

// The public endpoints of a chain, in table order.
std::vector<Endpoint> public_urls(const ChainDef& chain);
// The endpoints a chain's watcher tries in order: on Ethereum the Alchemy endpoint (with a key) first,
// elsewhere last; HyperEVM never gets one.
std::vector<Endpoint> rpc_urls(const ChainDef& chain, std::string_view alchemy_key);
// "Alchemy" or "Helius" for those slots; else the host (the text after the scheme, before its first "/").
std::string rpc_name(const Endpoint& endpoint);

// The keyed Solana endpoint: Helius with its key, else Alchemy with its key, else nothing.
std::optional<Endpoint> sol_key_url(const OnchainCfg& cfg);
// The public Solana endpoint.
Endpoint sol_public_url();

}  // namespace tw::feeds::onchain
