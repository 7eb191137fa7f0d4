// The Solana transfer watcher. It reads no transfers: it keeps the largest holders' token accounts of
// every mapped Solana token (found with the user's Helius or Alchemy key, kept under
// "onchain_sol_holders" and reused, also without a key), reads all their balances every 30 s, and
// treats a changed balance as a transfer. Only a change that passes the size filter costs further
// calls: the account's last signature, that transaction, and from its token balances the other side.
// A holder that sends to an unlabelled wallet makes the watcher follow that wallet's accounts of the
// mint for a day ("onchain_sol_follow"). Status key "sol"; nothing is logged.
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

inline constexpr std::string_view kSolHoldersKey = "onchain_sol_holders";
inline constexpr std::string_view kSolFollowKey = "onchain_sol_follow";

struct Holder {
  std::string acct;   // the token account
  std::string owner;  // the wallet that owns it
  friend bool operator==(const Holder&, const Holder&) = default;
};

struct Followed {
  std::string acct;
  std::string owner;  // the receiver that caused the follow
  std::string mint;
  int64_t until = 0;  // ms
  friend bool operator==(const Followed&, const Followed&) = default;
};

// mint -> (lookup time ms, holders in the node's order)
using HolderMap = std::map<std::string, std::pair<int64_t, std::vector<Holder>>>;

// The stored forms: {mint: [ms, [{acct, owner}, ...]]} and [{acct, owner, mint, until}, ...]. A text
// that is not wholly of that form reads as empty.
HolderMap parse_holders(std::string_view text);
std::string holders_text(const HolderMap& holders);
std::vector<Followed> parse_follow(std::string_view text);
std::string follow_text(const std::vector<Followed>& follow);

// A getMultipleAccounts value of a token account: its owner and its amount (uiAmountString first,
// then uiAmount); nothing when it is no readable token account.
std::optional<std::pair<std::string, double>> sol_token_account(const nlohmann::json& value);

// The net change of `mint` per owner in a getTransaction result (post minus pre token balances);
// owners whose change is exactly 0 (or no number) are left out.
std::map<std::string, double> sol_changes(const nlohmann::json& tx, const std::string& mint);

// Merges `added` into `list` (an account already followed only takes the new end), drops what ended
// at or before `now_ms`, and keeps the 300 that run longest.
void follow_add(std::vector<Followed>& list, const std::vector<Followed>& added, int64_t now_ms);

struct SolConfig {
  int64_t off_wait_ms = 10'000;
  int64_t no_tokens_wait_ms = 10'000;
  int64_t no_key_wait_ms = 30'000;
  int64_t wait_ms = 30'000;          // between cycles; a save cuts it short
  int64_t step_ms = 500;             // the wait looks at the settings this often
  int64_t holder_pause_ms = 2'000;   // after each holder lookup
  int64_t holder_max_age_ms = 43'200'000;
  size_t lookups_per_cycle = 4;
  int64_t follow_ms = 86'400'000;
};

// What the Solana watcher works with.
struct SolWatcher {
  std::shared_ptr<Host> host;
  std::shared_ptr<market::Market> market;
  std::shared_ptr<Onchain> state;
  RpcLink link;
  SolConfig config;
};

// What the task keeps for its life.
struct SolState {
  HolderMap holders;
  std::vector<Followed> follow;
  std::map<std::string, double> balances;  // token account -> last balance read
};

// The stored holder lists and follow list (empty when missing or unreadable), no balances.
SolState load_sol_state(Host& host);

// The largest holders of a mint through the keyed endpoint, owners resolved over `owner_list`, token
// accounts of program-derived owners dropped; or an error text.
net::Task<Result<std::vector<Holder>>> sol_holders(RpcLink link, Endpoint keyed, std::vector<Endpoint> owner_list,
                                                   std::string mint);

struct Counterparty {
  std::optional<std::string> signature;
  int64_t ts = 0;  // the block time, else the time of the lookup
  std::optional<std::string> wallet;  // the other side
  bool is_wallet = false;             // ... and whether it is on the curve
};

// The other side of the latest transaction of `account`: the owner whose change of the mint goes the
// other way the most.
net::Task<Counterparty> sol_counterparty(RpcLink link, base::Clock& clock, std::vector<Endpoint> endpoints,
                                         std::string account, std::string mint, std::string owner, bool outflow);

// What follows a cycle: a plain sleep, or the wait that a save cuts short.
struct SolNext {
  int64_t sleep_ms = 0;
  bool cut_by_save = false;
};

// One cycle: settings, mints, holder refresh, balance poll, alerts, follows and status.
net::Task<SolNext> sol_cycle(SolWatcher& w, SolState& s);

// The task; never returns.
net::Task<void> sol_watch(SolWatcher w);

}  // namespace tw::feeds::onchain
