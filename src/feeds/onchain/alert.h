// One large on-chain transfer as both watchers report it, stored as a feed row of kind "onchain" and
// pushed as a "feed" event; and the rules that give it its kind, its rank among the legs of one
// transaction, its size measures, the size filter and its severity.
#pragma once

#include "base/error.h"
#include "feeds/onchain/cfg.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::feeds::onchain {

inline constexpr std::string_view kZeroAddress = "0x0000000000000000000000000000000000000000";
inline constexpr std::string_view kDeadAddress = "0x000000000000000000000000000000000000dead";

struct Alert {
  std::string id;  // EVM: "{chain}:{tx}:{logIndex}"
  int64_t ts = 0;  // block time, ms
  std::string chain;
  std::string symbol;  // the perpetual the token belongs to
  double amount = 0;   // whole tokens
  double usd = 0;
  std::optional<double> pct_mcap;  // absent without a market cap
  std::optional<double> pct_vol;   // absent without a volume
  std::string from;
  std::string to;
  std::string from_label;
  std::string to_label;
  std::string kind;
  std::string from_tier;  // "hot", "cold" or "" on an exchange's side
  std::string to_tier;
  std::string severity;  // "high", "medium", "minor"
  std::string tx;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// The stored row's and the event's value: keys in byte order, non-finite numbers as null.
nlohmann::json alert_json(const Alert& a);
// Compact text with the keys in field order (what the relabelling writes back).
std::string alert_text(const Alert& a);
// A stored row: an object or an array of the seventeen values in field order. `pct_mcap` and
// `pct_vol` may be missing or null, the tiers missing; every other field is required; a key named
// twice is refused.
Result<Alert> parse_alert(std::string_view text);

// An exchange's side of a transfer: (exchange name, tier).
struct ExSide {
  std::string name;
  std::string tier;
  // No node answered the tier lookup: the tier is "" for want of an answer, not by one (a stored
  // alert with such a side is left as it was).
  bool lookup_failed = false;
};

// mint, burn, wallet, deposit, to_cold, withdrawal, to_hot, internal or ex_to_ex; first rule wins.
std::string classify(std::string_view from, std::string_view to, const std::optional<ExSide>& from_side,
                     const std::optional<ExSide>& to_side);

// A Transfer log's rank among the legs of its transaction: twice the amount for a mint or burn leg.
double leg_rank(const nlohmann::json& log, double amount);
// The same from the log's second and third topics ("" for one that is absent or no text).
double leg_rank(std::string_view from_topic, std::string_view to_topic, double amount);

// The three sizes of a transfer.
struct Measures {
  double usd = 0;
  std::optional<double> pct_mcap;
  std::optional<double> pct_vol;
};
// usd = amount x price; shares of the market cap and of the volume (the token's own, else
// `fallback_vol`) when those are above 0. Nothing for a transfer of more than half the market cap:
// such a figure is a mispricing, not a transfer.
std::optional<Measures> measure(double amount, double price, double mcap, double vol, double fallback_vol);

// The size filter against the user's thresholds; a share counts only when its flag is set.
bool passes(const OnchainCfg& cfg, bool has_mcap, bool has_vol, std::string_view kind, double usd, double pct_mcap,
            double pct_vol);
bool passes(const OnchainCfg& cfg, std::string_view kind, const Measures& m);

// "high", "medium" or "minor"; a missing share counts as 0.
std::string severity(const std::optional<double>& pct_mcap, const std::optional<double>& pct_vol);

}  // namespace tw::feeds::onchain
