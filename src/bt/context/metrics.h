// The metric set: one coin's market metrics at one moment. Every field is optional: a metric that
// cannot be had is absent, never zero. The rebuild at the replay cursor and the live recorder fill
// the inputs (fields 0-30); the ratio derivation fills 31-39 and the stress score 40-42.
//
// The JSON form is an object whose keys are the field names. The writer always gives all 43 keys,
// null for an absent value and for a number that is not finite. Both readers match members by
// exact key and skip unknown ones; a null member leaves its field absent; a number field takes any
// JSON number, an integer field only a JSON integer in the signed 64-bit range, a flag only true or
// false, a text only a string. A value of any other type fails the whole read, naming the type the
// field expects; no partial record is ever returned.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace tw::bt::metrics {

struct Data {
  std::optional<double> price;  // the spot price, else the futures price (USD)
  std::optional<double> price_change_pct_24h;
  std::optional<double> spot_volume_usd;
  std::optional<double> futures_volume_usd;
  std::optional<double> funding_rate_8h;  // percent per 8 hours: 0.01 is 0.01 %
  std::optional<double> funding_rate_1h;
  std::optional<double> index_price;
  std::optional<double> basis_pct;
  std::optional<double> open_interest_contracts;
  std::optional<double> open_interest_usd;
  std::optional<double> global_long_short_ratio;
  std::optional<double> top_trader_account_ratio;
  std::optional<double> top_trader_position_ratio;
  std::optional<double> taker_buy_sell_ratio;
  std::optional<double> oi_change_pct_24h;
  std::optional<double> funding_avg_7d_pct;
  std::optional<double> funding_interval_hours;
  std::optional<std::string> funding_flip;  // "to_positive" or "to_negative"
  std::optional<double> global_ratio_24h_min;
  std::optional<double> global_ratio_24h_max;
  std::optional<std::string> ratio_extreme;  // "high" or "low"
  std::optional<double> rsi_14;
  std::optional<double> realized_vol_24h_pct;
  std::optional<double> weekly_volume_median_usd;
  std::optional<double> market_cap;
  std::optional<double> fdv;
  std::optional<double> circulating_supply;
  std::optional<double> total_supply;
  std::optional<double> max_supply;
  std::optional<double> ath;
  std::optional<double> ath_change_pct;
  // Derived.
  std::optional<double> oi_market_cap_ratio;
  std::optional<double> futures_spot_volume_ratio;
  std::optional<double> volume_24h_median_ratio;
  std::optional<bool> volume_spike_flag;
  std::optional<double> daily_funding_cost_pct;
  std::optional<double> annualized_funding_cost_pct;
  std::optional<bool> divergence_flag;
  std::optional<double> fdv_mcap_ratio;
  std::optional<double> circulating_pct_of_max;
  // The stress score.
  std::optional<int64_t> composite_score;
  std::optional<std::string> composite_label;
  std::optional<int64_t> composite_partial;

  friend bool operator==(const Data&, const Data&) = default;
};

inline constexpr size_t kFieldCount = 43;

// A number field as the derivations read it: a NaN counts as absent, as it does once the set has
// been written to JSON, so a live set and its stored snapshot derive alike.
inline std::optional<double> usable(const std::optional<double>& v) {
  return v && !std::isnan(*v) ? v : std::nullopt;
}

// One field of the set: its JSON key and where it lives. The table lists the fields in declared
// order, which is also the order of the positional (array) form.
using Member = std::variant<std::optional<double> Data::*, std::optional<int64_t> Data::*,
                            std::optional<bool> Data::*, std::optional<std::string> Data::*>;
struct Field {
  std::string_view key;
  Member member;
};
const std::array<Field, kFieldCount>& fields();

// Reads one JSON value into its field by the readers' rules (null leaves the field as it is).
Result<void> read_field(Data& data, const Field& field, const nlohmann::json& value);
// The JSON value of one field (null when absent or not finite).
nlohmann::json field_json(const Data& data, const Field& field);
// The object with all 43 keys.
nlohmann::json to_json(const Data& data);

// Reads JSON text: an object keyed by field names (a key given twice in one object is an error),
// or an array of at most 43 elements taken in field order. Any other JSON value is an error.
Result<Data> from_text(std::string_view text);
// Reads a parsed JSON object by the same rules (its keys are unique by construction).
Result<Data> from_object(const nlohmann::json& object);

}  // namespace tw::bt::metrics
