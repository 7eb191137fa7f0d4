// The on-chain watcher's one shared state: the built-in wallet list, the live settings with their
// generation, the watched tokens, the per-source status lines and the two address caches. Every
// watcher task and every command call holds it; each field has its own lock, held only for short
// copies and lookups, never across a network call or a wait.
#pragma once

#include "feeds/onchain/cfg.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::feeds::onchain {

// One watched token contract of a chain.
struct Token {
  std::string symbol;  // the perpetual it was mapped from (1000PEPEUSDT)
  double mult = 1;     // the perpetual's contract multiplier
  double mcap = 0;     // US dollars, 0 when unknown
  double vol = 0;      // 24-hour volume, US dollars, 0 when unknown
  double price = 0;    // of one token, US dollars
  uint32_t decimals = 0;

  friend bool operator==(const Token&, const Token&) = default;
};

struct SourceStatus {
  bool ok = false;
  std::string note;
  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

// A looked-up exchange tier ("hot", "cold" or "") and when it was asked, ms.
struct TierEntry {
  std::string tier;
  int64_t ts = 0;
};

// chain -> (address -> label)
using WalletList = std::map<std::string, std::map<std::string, std::string>>;
// chain -> (contract -> token)
using TokenMap = std::map<std::string, std::map<std::string, Token, std::less<>>>;

// The built-in list read from its compiled-in text: an object of chain -> (address -> label), the
// labels texts. Anything else reads as the empty list.
WalletList parse_wallet_list(std::string_view text);

class Onchain {
 public:
  Onchain(OnchainCfg cfg, std::string_view builtin_list);

  const WalletList builtin;  // never written after construction: read without a lock

  // Who is who (labels.cpp). The user's label: the address in lower case, then as written.
  std::optional<std::string> user_label(const std::string& address) const;
  // The built-in label and the list that holds it: the chain's own list; for an EVM address ("0x")
  // off Solana, then the "eth" list (exchanges use one address on every EVM chain), then the others.
  std::optional<std::pair<std::string, std::string>> builtin_src(const std::string& chain,
                                                                 const std::string& address) const;
  // The user's label, else the built-in one.
  std::optional<std::string> label(const std::string& chain, const std::string& address) const;
  // Whether the address is an exchange's: by the words of a user label when there is one (even over
  // the built-in list), else by being in the built-in list.
  bool is_ex(const std::string& chain, const std::string& address) const;

  OnchainCfg cfg() const;
  // Replaces the settings, then raises the generation, so a task that sees the new generation also
  // sees the new settings.
  void set_cfg(OnchainCfg cfg);
  uint64_t cfg_gen() const { return cfg_gen_.load(); }

  void set_status(std::string_view key, bool ok, std::string note);
  std::map<std::string, SourceStatus> status() const;

  TokenMap tokens() const;
  void set_tokens(TokenMap tokens);
  // Runs `f` on the token map under its lock; keep it short.
  template <class F>
  auto with_tokens(F&& f) {
    std::lock_guard lock(tokens_mutex_);
    return f(tokens_);
  }

  // The contract cache, by "{chain}:{address}".
  std::optional<bool> cached_code(const std::string& key) const;
  void cache_code(const std::string& key, bool has_code);

  // The tier cache by "{chain}:{address}", absent until first used; `with_tiers` runs `f` on it under
  // its lock (the first use loads it, under the lock, with `load`).
  template <class F, class Load>
  auto with_tiers(Load&& load, F&& f) {
    std::lock_guard lock(tiers_mutex_);
    if (!tiers_) tiers_ = load();
    return f(*tiers_);
  }

 private:
  mutable std::mutex cfg_mutex_;
  OnchainCfg cfg_;
  std::atomic<uint64_t> cfg_gen_{0};
  mutable std::mutex tokens_mutex_;
  TokenMap tokens_;
  mutable std::mutex status_mutex_;
  std::map<std::string, SourceStatus> status_;
  mutable std::mutex code_mutex_;
  std::map<std::string, bool> code_cache_;
  std::mutex tiers_mutex_;
  std::optional<std::map<std::string, TierEntry>> tiers_;
};

}  // namespace tw::feeds::onchain
