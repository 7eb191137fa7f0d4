// The on-chain watcher of the process: created on first use (the live market feed first, then the
// settings read from "feeds_onchain", the shared state and its tasks) and never torn down; and the
// functions behind "feeds_onchain_get" and "feeds_onchain_set", which the remote dispatcher calls too.
// Creating the cell reads the database: call these off the I/O workers.
#pragma once

#include "base/error.h"
#include "feeds/onchain/state.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace tw::feeds {
class Cells;
class Host;
}  // namespace tw::feeds
namespace tw::feeds::market {
class Market;
}

namespace tw::feeds::onchain {

// Spawns the watcher's tasks in their order (token mapper, the EVM watchers in table order, the
// relabelling, the Solana watcher), each holding the host and the state. Returns at once.
void start(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
           const std::shared_ptr<Onchain>& state);

// The stored settings; the defaults when there are none or they cannot be read.
OnchainCfg stored_cfg(Host& host);

struct OnchainCellConfig {
  bool start_tasks = true;          // tests drive the state themselves
  std::string builtin_list = "{}";  // the wallet list's text (the process's cell: the built-in one)
};

class OnchainCell {
 public:
  explicit OnchainCell(OnchainCellConfig config = {});

  // The state, created by the first caller (concurrent first callers wait); the market cell is taken
  // first. Logs "overview onchain: started".
  std::shared_ptr<Onchain> get(Cells& cells, const std::shared_ptr<Host>& host);
  std::shared_ptr<Onchain> if_created() const;

 private:
  OnchainCellConfig config_;
  std::once_flag once_;
  mutable std::mutex mutex_;
  std::shared_ptr<Onchain> state_;
};

}  // namespace tw::feeds::onchain

namespace tw::feeds::onchain_cell {

// The process's on-chain cell.
onchain::OnchainCell& O();

}  // namespace tw::feeds::onchain_cell

namespace tw::feeds {

// The command "feeds_onchain_get": the settings (keys masked), "status" {key: {"ok", "note"}},
// "builtin_labels" {chain: count} and "watched" {chain: token contracts watched, chains with none left out}.
nlohmann::json onchain_cfg_get(Cells& cells, onchain::OnchainCell& cell, const std::shared_ptr<Host>& host);
// The command "feeds_onchain_set": reads `cfg` (refusing what cannot be read, changing nothing),
// normalises the labels, trims the keys (the mask sent back keeps the stored key), stores, applies and
// answers as the get. When the store fails the change still applies until the next start, and the
// answer adds "not_stored" with the database's reason.
Result<nlohmann::json> onchain_cfg_set(Cells& cells, onchain::OnchainCell& cell, const std::shared_ptr<Host>& host,
                                       const nlohmann::json& cfg);

}  // namespace tw::feeds
