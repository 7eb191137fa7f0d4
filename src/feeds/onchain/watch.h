// The EVM transfer watcher: one task per chain of the table. Each poll reads the chain head, asks
// for the Transfer events of every watched token since the last poll (the last three blocks on a
// first poll or after a gap longer than the chain's catch-up span), keeps one leg per transaction and
// token, prices, filters, labels and classifies it, and stores and pushes the alert. A failing node
// moves the task to the next endpoint (back to the first 900 s after the first switch); limits a
// node names in its errors (a block range, ten addresses) are learnt for that node.
#pragma once

#include "feeds/onchain/chains.h"
#include "feeds/onchain/rpc.h"
#include "feeds/onchain/state.h"
#include "feeds/onchain/transfer_logs.h"
#include "json/json.h"
#include "net/runtime.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace tw::feeds {
class Host;
}
namespace tw::feeds::market {
class Market;
}

namespace tw::feeds::onchain {

inline constexpr std::string_view kTransferTopic = "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";
inline constexpr size_t kNoteMax = 300;

struct WatchConfig {
  int64_t off_wait_ms = 5'000;
  int64_t no_tokens_wait_ms = 10'000;
  int64_t reset_after_ms = 900'000;  // back to the first endpoint this long after the first switch
  int64_t step_ms = 500;             // the wait looks at the settings this often
  size_t batch = 500;                // addresses per eth_getLogs
  size_t ten_batch = 10;             // ... on an endpoint that takes ten
  int max_splits = 11;               // range halvings per poll
};

// What one chain's task keeps between polls.
struct WatchState {
  std::optional<uint64_t> next;  // the first block of the next poll
  size_t index = 0;              // the endpoint in use: index modulo the list's length
  std::optional<int64_t> first_switch_ms;
  std::set<std::string> ten_address;       // endpoints that take ten addresses per request
  std::map<std::string, uint64_t> caps;    // endpoint -> the longest block range it takes
};

struct Chunk {
  uint64_t from = 0;
  uint64_t to = 0;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// A perpetual's last price and 24-hour quote volume in US dollars, as the live market feed has them.
struct Ticker {
  double price = 0;
  double volume = 0;
};
// The live market feed's tickers by symbol, copied under its lock.
std::map<std::string, Ticker> ticker_snapshot(market::Market& market);

// The most blocks one poll catches up: the chain's, or 12 times a learnt block-range cap when less.
uint64_t poll_span(uint64_t max_blocks, std::optional<uint64_t> cap);
// True when the next block lies above the head by more than the span.
bool far_ahead(std::optional<uint64_t> next, uint64_t head, uint64_t span);

// The blocks of a poll, oldest chunk first; nothing when the head is a little behind the next block
// (a node one or two blocks behind another); the last three blocks when it is far behind (far_ahead).
std::optional<std::vector<Chunk>> plan_range(std::optional<uint64_t> next, uint64_t head, uint64_t max_blocks,
                                             std::optional<uint64_t> cap);

// The Transfer logs of the chunks, in batches of `batch` addresses; a refused chunk is halved (at
// most `max_splits` times a poll) unless the node names an address limit.
net::Task<Result<std::vector<nlohmann::json>>> logs(RpcLink link, std::string url, std::vector<std::string> addresses,
                                                    std::vector<Chunk> chunks, size_t batch, int max_splits);
// The same, each answer read into the few texts a poll uses (what the watcher's polls use).
net::Task<Result<TransferLogs>> transfer_logs(RpcLink link, std::string url, std::vector<std::string> addresses,
                                              std::vector<Chunk> chunks, size_t batch, int max_splits);

// The ids of the alerts a watcher raised lately. A poll after a save reads the last blocks again,
// which the poll before may have read already: their transfers are not stored twice.
class RecentIds {
 public:
  bool contains(const std::string& id) const { return ids_.contains(id); }
  void insert(std::string id);

 private:
  static constexpr size_t kCap = 4'096;
  std::deque<std::string> order_;
  std::unordered_set<std::string> ids_;
};

// What a watcher works with.
struct Watcher {
  std::shared_ptr<Host> host;
  std::shared_ptr<market::Market> market;
  std::shared_ptr<Onchain> state;
  RpcLink link;
  WatchConfig config;
  RecentIds recent;
};

// The poll's logs turned into stored and pushed alerts; answers how many were raised.
net::Task<size_t> handle(Watcher& w, const ChainDef& chain, std::string url, TransferLogs logs);
// The same for logs as documents.
net::Task<size_t> handle(Watcher& w, const ChainDef& chain, std::string url, std::vector<nlohmann::json> logs);

// A status note as shown: keys masked, at most 300 characters.
std::string status_note(std::string text, const OnchainCfg& cfg);

// The task of one chain; never returns.
net::Task<void> watch(Watcher w, const ChainDef& chain);

}  // namespace tw::feeds::onchain
