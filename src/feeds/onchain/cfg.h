// The user's on-chain settings, stored as JSON under the key-value entry "feeds_onchain" with the
// thirteen keys in the order of OnchainCfg's fields. Reading is lenient about what is missing
// (defaults fill in, unknown keys are ignored) and strict about what is there: a value of the wrong
// type (null too, also inside `chains` and `labels`), a key named twice or text after the value makes
// the whole text unreadable.
//
// Both API keys are secrets: whatever leaves the backend for the page or a remote client shows
// kKeyMask for a set key and "" for an unset one, and a set that sends the mask back keeps the
// stored key.
#pragma once

#include "base/error.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <string_view>

namespace tw::feeds::onchain {

inline constexpr std::string_view kCfgKey = "feeds_onchain";
inline constexpr std::string_view kKeyMask = "********";

struct OnchainCfg {
  bool eth = true;
  bool bsc = true;
  std::map<std::string, bool> chains;  // a chain mapped to false is off; an absent chain is on
  std::string helius_key;
  std::string alchemy_key;
  double min_usd = 100'000;
  double min_pct_mcap = 0.25;
  double min_pct_vol = 2.0;
  double big_usd = 5'000'000;
  double small_usd = 25'000;
  double small_pct_mcap = 0.5;  // 0 turns the small-cap rule off
  bool show_internal = false;
  std::map<std::string, std::string> labels;  // address -> the user's label

  // Whether a chain ("eth", ..., "sol") is watched: the two old switches and `chains`.
  bool chain_on(std::string_view chain) const;

  friend bool operator==(const OnchainCfg&, const OnchainCfg&) = default;
};

Result<OnchainCfg> cfg_from_json(const nlohmann::json& value);
// The stored text read strictly (duplicate keys and trailing text refused).
Result<OnchainCfg> parse_cfg(std::string_view text);
// The stored text, keys included, the thirteen keys in order.
std::string cfg_text(const OnchainCfg& cfg);
// The settings as the page sees them: a set key shows as kKeyMask, an unset one as "".
nlohmann::json cfg_json_masked(const OnchainCfg& cfg);

// A stored "feeds_onchain" text as kv_get may show it: both keys masked. A text that is not a JSON
// object is answered unchanged (it holds no readable key).
std::string masked_text(std::string_view stored);

// The user's labels as the watcher keys them: addresses and labels trimmed; an entry with a blank
// label dropped; a 42-character "0x" address lower-cased; a 32..44-character address of ASCII letters
// and digits (Solana) kept as written; any other address dropped.
std::map<std::string, std::string> normalised_labels(const std::map<std::string, std::string>& labels);

// `text` with every occurrence of the settings' keys (as typed and as percent-encoded into an
// address) replaced by kKeyMask: for status notes, errors and log lines that quote a keyed address.
std::string mask_keys(std::string text, const OnchainCfg& cfg);

// A key as it goes into an address: every character but the unreserved ones percent-encoded, the
// same in a path segment and in a query value.
std::string encoded_key(std::string_view key);

// White space (blanks, tabs, line ends) off both ends.
std::string_view trimmed(std::string_view text);

}  // namespace tw::feeds::onchain
