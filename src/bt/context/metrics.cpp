/*
 * Maps a metric set to and from JSON through one table of 43 key and member pairs. Each member
 * pointer sits in a variant, and read_field and field_json visit it to pick the read or write for
 * its element type. from_text sends an array to the positional reader and anything else to the
 * object reader. Each reader stops at the first failing field and returns only the error.
 */
#include "bt/context/metrics.h"

#include <cmath>

#include "base/args.h"
#include "base/json.h"
#include "json/json.h"

namespace tw::bt::metrics {

namespace {

using json = nlohmann::json;

// No metric set nests at all; a text nesting deeper than this is refused before it is parsed.
constexpr size_t kMaxNesting = 64;

// The key is the member's own name, so the two cannot drift apart.
#define TW_FIELD(name) Field{#name, &Data::name}
// This order must match Data's declaration, because the positional reader indexes this table.
constexpr std::array<Field, kFieldCount> kFields{{
    TW_FIELD(price), TW_FIELD(price_change_pct_24h), TW_FIELD(spot_volume_usd), TW_FIELD(futures_volume_usd),
    TW_FIELD(funding_rate_8h), TW_FIELD(funding_rate_1h), TW_FIELD(index_price), TW_FIELD(basis_pct),
    TW_FIELD(open_interest_contracts), TW_FIELD(open_interest_usd), TW_FIELD(global_long_short_ratio),
    TW_FIELD(top_trader_account_ratio), TW_FIELD(top_trader_position_ratio), TW_FIELD(taker_buy_sell_ratio),
    TW_FIELD(oi_change_pct_24h), TW_FIELD(funding_avg_7d_pct), TW_FIELD(funding_interval_hours),
    TW_FIELD(funding_flip), TW_FIELD(global_ratio_24h_min), TW_FIELD(global_ratio_24h_max),
    TW_FIELD(ratio_extreme), TW_FIELD(rsi_14), TW_FIELD(realized_vol_24h_pct), TW_FIELD(weekly_volume_median_usd),
    TW_FIELD(market_cap), TW_FIELD(fdv), TW_FIELD(circulating_supply), TW_FIELD(total_supply),
    TW_FIELD(max_supply), TW_FIELD(ath), TW_FIELD(ath_change_pct), TW_FIELD(oi_market_cap_ratio),
    TW_FIELD(futures_spot_volume_ratio), TW_FIELD(volume_24h_median_ratio), TW_FIELD(volume_spike_flag),
    TW_FIELD(daily_funding_cost_pct), TW_FIELD(annualized_funding_cost_pct), TW_FIELD(divergence_flag),
    TW_FIELD(fdv_mcap_ratio), TW_FIELD(circulating_pct_of_max), TW_FIELD(composite_score),
    TW_FIELD(composite_label), TW_FIELD(composite_partial),
}};
#undef TW_FIELD

// A linear scan; an unknown key gives nullptr.
const Field* find_field(std::string_view key) {
  for (const auto& f : kFields)
    if (f.key == key) return &f;
  return nullptr;
}

// Element i goes to field i; a shorter array leaves the trailing fields absent.
Result<Data> from_array(const json& array) {
  if (array.size() > kFieldCount)
    return fail("invalid length " + std::to_string(array.size()) + ", expected at most 43 elements");
  Data data;
  for (size_t i = 0; i < array.size(); ++i) {
    auto ok = read_field(data, kFields[i], array[i]);
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  return data;
}

}  // namespace

const std::array<Field, kFieldCount>& fields() { return kFields; }

Result<void> read_field(Data& data, const Field& field, const json& value) {
  // Null keeps whatever the field already holds.
  if (value.is_null()) return {};
  return std::visit(
      [&]<class T>(std::optional<T> Data::*member) -> Result<void> {
        // The type check and its message come from base::ArgType; the key is prefixed here so the
        // message names the field.
        auto read = base::ArgType<T>::read(value);
        if (!read) return fail("`" + std::string(field.key) + "`: " + read.error());
        data.*member = std::move(*read);
        return {};
      },
      field.member);
}

json field_json(const Data& data, const Field& field) {
  return std::visit(
      [&]<class T>(std::optional<T> Data::*member) -> json {
        const auto& v = data.*member;
        if (!v) return nullptr;
        if constexpr (std::is_same_v<T, double>) {
          // NaN and infinity are written as null, so they read back as absent.
          if (!std::isfinite(*v)) return nullptr;
        }
        return *v;
      },
      field.member);
}

json to_json(const Data& data) {
  json out = json::object();
  for (const auto& f : kFields) out[std::string(f.key)] = field_json(data, f);
  return out;
}

Result<Data> from_object(const json& object) {
  if (!object.is_object()) return fail(base::invalid_type(object, "a metric set"));
  Data data;
  for (const auto& [key, value] : object.items()) {
    const Field* field = find_field(key);
    // Unknown keys are skipped.
    if (!field) continue;
    auto ok = read_field(data, *field, value);
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  return data;
}

Result<Data> from_text(std::string_view text) {
  // The depth check runs on the raw text, so a deeply nested input is refused before it is parsed.
  if (base::json_nests_deeper_than(text, kMaxNesting)) return fail("metric set nests too deeply");
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Any non-array value goes to from_object, which rejects a non-object with the "expected a
  // metric set" error.
  if (parsed->is_array()) return from_array(*parsed);
  return from_object(*parsed);
}

}  // namespace tw::bt::metrics
