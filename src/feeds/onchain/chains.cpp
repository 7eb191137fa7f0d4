/*
 * Holds the table of eight EVM chains and builds from it the ordered endpoint lists a chain
 * watcher tries, plus the keyed and public Solana endpoints. Every address goes through
 * base::endpoint under its own service name, so any single node can be overridden and the table
 * only supplies fallbacks. rpc_urls extends public_urls with an Alchemy slot when a key is given
 * and the chain has an Alchemy network. rpc_name turns any endpoint into a short display name.
 * Keys are trimmed and then encoded by encoded_key before they enter an address.
 */
#include "feeds/onchain/chains.h"

#include "base/endpoints.h"

#include <fmt/format.h>

namespace tw::feeds::onchain {

namespace {

// Gateway: a multi-chain public gateway; Node: a public-node provider; both with a host per chain.
constexpr std::array<ChainDef, 8> kChains = {{
    {"eth", "Ethereum", "ethereum",
     {{{"https://eth.drpc.org", ""}, {"https://rpc.mevblocker.io", ""}, {"https://ethereum-rpc.publicnode.com", ""}}},
     3, "eth-mainnet", 15, 24, 50},
    {"bsc", "BNB Chain", "binance-smart-chain",
     {{{"https://bsc.drpc.org", ""}, {"https://1rpc.io", "/bnb"}, {"https://bsc-rpc.publicnode.com", ""}}},
     3, "bnb-mainnet", 10, 20, 800},
    {"base", "Base", "base",
     {{{"https://base.drpc.org", ""}, {"https://mainnet.base.org", ""}, {"https://base-rpc.publicnode.com", ""}}},
     3, "base-mainnet", 15, 30, 300},
    {"arb", "Arbitrum", "arbitrum-one",
     {{{"https://arbitrum.drpc.org", ""}, {"https://arb1.arbitrum.io", "/rpc"},
       {"https://arbitrum-one-rpc.publicnode.com", ""}}},
     3, "arb-mainnet", 15, 30, 2400},
    {"op", "Optimism", "optimistic-ethereum",
     {{{"https://optimism.drpc.org", ""}, {"https://mainnet.optimism.io", ""},
       {"https://optimism-rpc.publicnode.com", ""}}},
     3, "opt-mainnet", 15, 30, 300},
    {"polygon", "Polygon", "polygon-pos",
     {{{"https://polygon.drpc.org", ""}, {"https://polygon-bor-rpc.publicnode.com", ""}, {}}}, 2, "polygon-mainnet", 15,
     30, 300},
    {"avax", "Avalanche", "avalanche",
     {{{"https://api.avax.network", "/ext/bc/C/rpc"}, {"https://avalanche-c-chain-rpc.publicnode.com", ""}, {}}}, 2,
     "avax-mainnet", 15, 30, 400},
    {"hyper", "HyperEVM", "hyperevm", {{{"https://rpc.hyperliquid.xyz", "/evm"}, {"https://hyperliquid.drpc.org", ""}, {}}},
     2, "", 15, 15, 600},
}};

// The Alchemy address form: the overridable host, then "/v2/" and the encoded key as a path
// segment. Both the EVM and the Solana Alchemy slots use it.
std::string alchemy_url(std::string_view service, std::string_view fallback, std::string_view key) {
  return base::endpoint(service, fallback) + "/v2/" + encoded_key(key);
}

}  // namespace

// Returns a reference to the static table, so ChainDef pointers and their string_views stay valid
// for the program's life.
const std::array<ChainDef, 8>& chain_table() { return kChains; }

// A linear, exact and case-sensitive search. "ETH" finds nothing, and neither does "sol", because
// Solana has no row in the table.
const ChainDef* chain_def(std::string_view key) {
  for (const ChainDef& c : kChains) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

std::string chain_name(std::string_view key) {
  // Solana is named here because it has no table row.
  if (key == "sol") return "Solana";
  const ChainDef* c = chain_def(key);
  return c ? std::string(c->name) : "?";
}

std::vector<Endpoint> public_urls(const ChainDef& chain) {
  std::vector<Endpoint> out;
  // Only the first rpc_count slots are read, so the empty third slot ({}) of the two-node rows
  // never becomes an address.
  for (size_t i = 0; i < chain.rpc_count; ++i) {
    const PublicRpc& p = chain.public_rpcs[i];
    // Service names count from 1: the second "bsc" node is looked up as "onchain.bsc.2". The
    // table's path ("/bnb") is appended to whatever base::endpoint returns, so an override
    // replaces only the base.
    out.push_back({base::endpoint(fmt::format("onchain.{}.{}", chain.key, i + 1), p.base) + std::string(p.path)});
  }
  return out;
}

std::vector<Endpoint> rpc_urls(const ChainDef& chain, std::string_view alchemy_key) {
  std::vector<Endpoint> out = public_urls(chain);
  // The key is trimmed first, so a key of blanks counts as no key and the public list comes back
  // unchanged.
  const std::string_view key = trimmed(alchemy_key);
  if (key.empty() || chain.alchemy_net.empty()) return out;
  // The HyperEVM row has an empty alchemy_net, so it never reaches this point.
  Endpoint alchemy{alchemy_url(fmt::format("alchemy.{}", chain.alchemy_net),
                               fmt::format("https://{}.g.alchemy.com", chain.alchemy_net), key),
                   Provider::alchemy};
  // On Ethereum the keyed slot goes in front of the public nodes; on every other chain it goes
  // behind them. Example: "eth" with a key gives four entries, with Alchemy at index 0.
  if (chain.key == "eth") out.insert(out.begin(), std::move(alchemy));
  else out.push_back(std::move(alchemy));
  return out;
}

std::string rpc_name(const Endpoint& endpoint) {
  if (endpoint.provider == Provider::alchemy) return "Alchemy";
  if (endpoint.provider == Provider::helius) return "Helius";
  std::string_view rest = endpoint.url;
  // Without "://" the whole text counts as host and path, so "node.example/path/x" gives
  // "node.example".
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

std::optional<Endpoint> sol_key_url(const OnchainCfg& cfg) {
  // Helius wins when both keys are set. Its key goes into a query value, encoded by the same rules
  // as a path segment.
  if (const std::string_view key = trimmed(cfg.helius_key); !key.empty())
    return Endpoint{base::endpoint("helius", "https://mainnet.helius-rpc.com") + "/?api-key=" + encoded_key(key),
                    Provider::helius};
  if (const std::string_view key = trimmed(cfg.alchemy_key); !key.empty())
    return Endpoint{alchemy_url("alchemy.solana-mainnet", "https://solana-mainnet.g.alchemy.com", key),
                    Provider::alchemy};
  return std::nullopt;
}

// No key, so the provider stays at its default, public_node.
Endpoint sol_public_url() { return {base::endpoint("solana", "https://api.mainnet-beta.solana.com")}; }

}  // namespace tw::feeds::onchain
