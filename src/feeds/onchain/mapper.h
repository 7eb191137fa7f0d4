// The token mapper: which token contracts the watcher follows. For every Binance USDT perpetual the
// live market feed lists, the CoinGecko coin of its base (largest market cap among namesakes, its
// price within 0.6..1.67 of Binance's, no stablecoin) gives its contracts on the eight EVM chains and
// Solana, and the coin's market row its figures; each contract's decimals come from its chain (once,
// cached for good under "onchain_dec_{chain}"). The map is rebuilt when the last rebuild is more than
// 6 hours old and only its figures refreshed in between. Status key "map".
//
// CoinGecko is base::endpoint("coingecko", ...) + "/api/v3", asked through the watcher's own client.
// The coin list (tens of MB) is slimmed while it is read and kept a day under "onchain_cglist2".
#pragma once

#include "feeds/onchain/chains.h"
#include "feeds/onchain/rpc.h"
#include "feeds/onchain/state.h"
#include "json/json.h"
#include "net/runtime.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::feeds {
class Host;
}
namespace tw::feeds::market {
class Market;
}

namespace tw::feeds::onchain {

inline constexpr std::string_view kCoinListKey = "onchain_cglist2";
inline constexpr std::string_view kOldCoinListKey = "onchain_cglist";

struct MapperConfig {
  int data_looks = 60;  // the start waits for market data at most this many looks ...
  int64_t look_ms = 1'000;  // ... this far apart
  int64_t after_list_ms = 5'000;
  int list_attempts = 4;
  int64_t list_retry_ms = 30'000;  // times the attempts made so far
  size_t list_max_bytes = size_t{256} << 20;
  int64_t list_max_age_ms = 86'400'000;
  int pages = 6;
  int per_page = 250;
  int64_t page_pause_ms = 15'000;
  int64_t rate_limit_ms = 65'000;
  int64_t timeout_ms = 25'000;
  int64_t retry_ms = 120'000;    // after a cycle that found nothing
  int64_t steady_ms = 900'000;   // after a cycle with tokens
  int64_t remap_after_ms = 21'600'000;
  size_t dec_batch = 40;
  int64_t dec_pause_ms = 300;
};

// What the mapper's steps work with.
struct Mapper {
  std::shared_ptr<Host> host;
  std::shared_ptr<market::Market> market;
  std::shared_ptr<Onchain> state;
  RpcLink link;
  MapperConfig config;
  int64_t last_full_ms = 0;  // the last full mapping; 0: none
};

// One coin of CoinGecko's markets pages.
struct MarketRow {
  std::string symbol;  // upper case
  double mcap = 0;
  double vol = 0;
  double price = 0;
};
using MarketRows = std::map<std::string, MarketRow>;  // by coin id

// A perpetual as the feed lists it.
struct Perp {
  std::string stem;    // the symbol without "USDT"
  std::string symbol;  // 1000PEPEUSDT
  double last = 0;
};

// A token found for a perpetual, with the coin it came from.
struct Candidate {
  Token token;
  std::string coin_id;
};
using Candidates = std::map<std::string, std::map<std::string, Candidate>>;  // chain -> contract

// {"id", "s", "p": {chain: contract}} of one coin-list entry; nothing without a usable contract.
std::optional<nlohmann::json> slim_coin(const nlohmann::json& entry);
// The slim coins of a coin-list body, read without building the whole list; an error for a body that
// is not JSON or not an array.
Result<nlohmann::json> slim_coin_list(std::string_view body);

// The coin list, from the day-old cache or CoinGecko (four attempts); nothing when every one failed.
net::Task<std::optional<nlohmann::json>> cg_list(Mapper& m);
// The market rows of up to six pages; the rows read before a failing page are kept.
net::Task<MarketRows> cg_markets(Mapper& m);

// The perpetuals of the feed, traditional-asset contracts and non-USDT symbols left out.
std::vector<Perp> perpetuals(market::Market& market);
// The tokens the perpetuals map to, before their decimals are known.
Candidates candidates(const nlohmann::json& coins, const std::vector<Perp>& perps, const MarketRows& rows);
// New figures for the watched tokens whose coin still prices alike; nothing is added or removed.
void refresh_figures(TokenMap& tokens, const MarketRows& rows);

// One endpoint asked n calls in one JSON-RPC batch: each call's result, nothing where it has none.
net::Task<std::vector<std::optional<nlohmann::json>>> rpc_batch(
    RpcLink link, std::string url, std::vector<std::pair<std::string, nlohmann::json>> calls);
// The decimals of one EVM chain's candidates (decimals() by eth_call); a token without them goes.
net::Task<void> fill_decimals(Mapper& m, const ChainDef& chain, std::vector<Endpoint> endpoints,
                              std::map<std::string, Candidate>& tokens);
// The same for Solana mints, read from the public endpoint.
net::Task<void> sol_decimals(Mapper& m, std::map<std::string, Candidate>& tokens);

// One cycle; answers how long to sleep before the next.
net::Task<int64_t> mapper_cycle(Mapper& m);
// The task: waits for market data, then runs cycles for ever.
net::Task<void> mapper(Mapper m);

}  // namespace tw::feeds::onchain
