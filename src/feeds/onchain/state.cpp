/*
 * Builds the built-in wallet list from text and holds the shared on-chain state's fields, each
 * behind its own lock. Each getter returns a copy taken under its lock, and set_cfg raises the
 * generation only after the new settings are stored.
 */
#include "feeds/onchain/state.h"

#include "base/json.h"
#include "json/json.h"

namespace tw::feeds::onchain {

WalletList parse_wallet_list(std::string_view text) {
  // Duplicate keys are refused, so such a text reads as the empty list.
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed || !parsed->is_object()) return {};
  WalletList out;
  for (const auto& [chain, entries] : parsed->items()) {
    // One malformed chain or label empties the whole list, not only that entry.
    if (!entries.is_object()) return {};
    auto& list = out[chain];
    for (const auto& [address, label] : entries.items()) {
      if (!label.is_string()) return {};
      list.emplace(address, label.get<std::string>());
    }
  }
  return out;
}

Onchain::Onchain(OnchainCfg cfg, std::string_view builtin_list)
    : builtin(parse_wallet_list(builtin_list)), cfg_(std::move(cfg)) {}

OnchainCfg Onchain::cfg() const {
  std::lock_guard lock(cfg_mutex_);
  return cfg_;
}

void Onchain::set_cfg(OnchainCfg cfg) {
  {
    std::lock_guard lock(cfg_mutex_);
    cfg_ = std::move(cfg);
  }
  // The generation rises after the lock is released, so a reader that sees the new generation
  // reads the new settings.
  cfg_gen_.fetch_add(1);
}

void Onchain::set_status(std::string_view key, bool ok, std::string note) {
  std::lock_guard lock(status_mutex_);
  status_[std::string(key)] = {ok, std::move(note)};
}

std::map<std::string, SourceStatus> Onchain::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

TokenMap Onchain::tokens() const {
  std::lock_guard lock(tokens_mutex_);
  return tokens_;
}

void Onchain::set_tokens(TokenMap tokens) {
  std::lock_guard lock(tokens_mutex_);
  tokens_ = std::move(tokens);
}

std::optional<bool> Onchain::cached_code(const std::string& key) const {
  std::lock_guard lock(code_mutex_);
  auto it = code_cache_.find(key);
  if (it == code_cache_.end()) return std::nullopt;
  // nullopt means never asked, which differs from a cached false.
  return it->second;
}

void Onchain::cache_code(const std::string& key, bool has_code) {
  std::lock_guard lock(code_mutex_);
  code_cache_[key] = has_code;
}

}  // namespace tw::feeds::onchain
