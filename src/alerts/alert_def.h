// One alert rule as the trader defines it, its JSON form (stored list, commands, page) and the
// eleven kinds the engine knows. A rule of any other kind is kept and listed but never evaluated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.h"
#include "base/error.h"
#include "json/json.h"

namespace tw::alerts {

enum class Kind {
  price_above,
  price_below,
  whale,
  pct_change,
  delta_window,
  cvd_session,
  oi_spike,
  funding_above,
  funding_below,
  bar_delta,
  imbalance,
};

// Exact, case-sensitive match of the kind text.
std::optional<Kind> kind_from(std::string_view text);
// price_above, price_below and whale are judged on every live trade; everything else on the tick.
bool is_trade_kind(std::string_view text);

struct AlertDef {
  std::string id;
  std::string symbol;
  std::string kind;
  bool enabled = false;
  bool once = false;  // firing switches the rule off
  int64_t cooldown_s = 0;
  nlohmann::json params = nlohmann::json::object();  // parameter name -> value
  std::string note;
  int64_t last_fired = 0;  // ms since the epoch; 0 = never
  int64_t fired_count = 0;

  // A parameter as a number: JSON numbers as they are, a text that reads whole as a number, else 0.
  double num(std::string_view name) const;
  // A parameter's text when it is a JSON string, else empty.
  std::string text(std::string_view name) const;
};

// The ten keys in their fixed order.
nlohmann::ordered_json to_json(const AlertDef& def);

// One rule from its JSON object; the reason names the refused field ("missing field `kind`").
base::Read<AlertDef> read_alert(const nlohmann::json& value);

// A stored rule list: the rules that read, and the raw elements that did not (kept so that writing
// the list back does not lose them).
struct StoredList {
  std::vector<AlertDef> rules;
  std::vector<nlohmann::json> unreadable;
  bool readable = false;  // false: the text was not a JSON array at all
};

// Reads the text of kv "alerts". An element that is not a valid rule, or an object naming a key
// twice, goes to `unreadable` instead of spoiling the whole list.
StoredList read_stored_list(std::string_view text);

// The checks a rule passes before it is saved: it must have an id, the symbol is upper-cased and must be a valid
// symbol, the kind must be one of the eleven, and an enabled rule of a kind whose condition is a
// threshold needs a positive one (a whale rule without a notional would fire on every trade).
Result<AlertDef> checked_for_save(AlertDef def);

}  // namespace tw::alerts

namespace tw::base {

template <>
struct ArgType<alerts::AlertDef> {
  static Read<alerts::AlertDef> read(const nlohmann::json& v) { return alerts::read_alert(v); }
};

}  // namespace tw::base
