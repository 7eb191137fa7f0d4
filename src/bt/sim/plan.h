// A trade plan and the simulation settings: what the trader commits to at the replay cursor (a
// side, one or two entries, a stop, up to three targets) and the fees, slippage and account it is
// simulated with; their JSON forms, the rules a plan must pass (with the texts the page shows) and
// the position sizing that turns the account and the risk into a quantity.
//
// Prices here are real market prices; a command divides display prices by the session's scale
// before a plan reaches this code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.h"
#include "json/json.h"

namespace tw::bt::sim {

enum class Side { Long, Short };

// +1 for a long, -1 for a short.
inline double direction(Side side) { return side == Side::Long ? 1.0 : -1.0; }

struct EntrySpec {
  std::optional<double> price;  // none: a market entry at the next bar's open
  double pct = 0;               // share of the whole position, in percent
};

struct TpSpec {
  double price = 0;
  double pct = 0;  // share of the whole position closed here, in percent
};

struct Plan {
  Side side = Side::Long;
  EntrySpec entry1;
  std::optional<EntrySpec> entry2;  // a limit when present
  double sl = 0;
  std::vector<TpSpec> tps;  // TP1 first
  bool be_after_tp1 = false;
  std::optional<int64_t> expire_minutes;  // unfilled limit entries expire this long after placement
  std::string tag;
  std::string note;
};

struct SimConfig {
  double maker_fee = 0.0002;
  double taker_fee = 0.0006;
  double slippage = 0.0002;
  double slippage_shitcoins = 0.0008;
  double account = 10000;
  double risk_pct = 1.0;
  bool sl_first = true;  // a bar reaching both the stop and a target takes the stop first
  friend bool operator==(const SimConfig&, const SimConfig&) = default;
};

// The plan of a JSON value: `side`, `entry1` and `sl` required, every other key defaulted, integers
// accepted for numbers, unknown keys ignored; a wrong type or a missing key answers the reader's text.
base::Read<Plan> read_plan(const nlohmann::json& value);
// The same from a stored text, where a key given twice is refused as well.
base::Read<Plan> parse_plan(std::string_view text);
// In declared key order; `price` null for a market entry, `entry2` and `expire_minutes` null when none.
nlohmann::ordered_json to_json(const Plan& plan);

// The settings of a stored object, each field defaulted on its own. Unreadable (nullopt): a field of
// the wrong type or a number that is not finite. A value out of range takes its own default and
// leaves the others as stored: an account of 0 or less, a risk outside (0, 100], a taker fee or a
// slippage outside [0, 0.1), a maker fee outside (-0.1, 0.1) (a negative one is a rebate); such a
// value could divide by zero or turn every R meaningless.
std::optional<SimConfig> read_config(const nlohmann::json& value);
nlohmann::ordered_json to_json(const SimConfig& cfg);

// The first rule the plan breaks, as the page shows it; none when it is valid. `market_price`
// stands in for a market entry's price.
std::optional<std::string> validate(const Plan& plan, double market_price);

struct Sizing {
  double position_qty = 0;  // coin units, no lot rounding
  double entry1_qty = 0;
  double entry2_qty = 0;
  double risk_usd = 0;  // one R
};

// For a valid plan: the quantity whose full stop-out at the planned prices loses the risk.
Sizing size_position(const Plan& plan, const SimConfig& cfg, double market_price);

}  // namespace tw::bt::sim

namespace tw::base {

template <>
struct ArgType<bt::sim::Plan> {
  static Read<bt::sim::Plan> read(const nlohmann::json& v) { return bt::sim::read_plan(v); }
};

}  // namespace tw::base
