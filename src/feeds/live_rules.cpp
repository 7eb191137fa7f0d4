/*
 * Converts LiveRules to and from JSON through one table of twelve name-to-member pointers, so
 * reading and both writers work from a single list. Reading walks the table, skips names that are
 * absent, and checks each present value against the member type held in the variant. parse_rules
 * first refuses texts with duplicate keys. rules_text keeps the table order, while rules_json
 * builds a plain json object, whose keys are kept sorted by name.
 */
#include "feeds/live_rules.h"

#include "base/args.h"
#include "base/json.h"
#include "base/num.h"
#include "json/json.h"

#include <array>
#include <variant>

namespace tw::feeds::market {

namespace {

using Member = std::variant<double LiveRules::*, bool LiveRules::*, uint64_t LiveRules::*>;

struct Field {
  std::string_view name;
  Member member;
};

// The order here is the order in which rules_text writes the members.
const std::array<Field, 12> kFields = {{
    {"price_1m_pct", &LiveRules::price_1m_pct},
    {"price_5m_pct", &LiveRules::price_5m_pct},
    {"vol_mult", &LiveRules::vol_mult},
    {"vol_min_usd", &LiveRules::vol_min_usd},
    {"funding_pct", &LiveRules::funding_pct},
    {"oi_5m_pct", &LiveRules::oi_5m_pct},
    {"ls_high", &LiveRules::ls_high},
    {"ls_low", &LiveRules::ls_low},
    {"min_vol24_usd", &LiveRules::min_vol24_usd},
    {"cooldown_min", &LiveRules::cooldown_min},
    {"include_tradfi", &LiveRules::include_tradfi},
    {"sweep_top", &LiveRules::sweep_top},
}};

std::unexpected<Error> refuse(std::string_view field, const std::string& why) {
  return fail("invalid rules: `" + std::string(field) + "`: " + why);
}

// Dispatches on the variant's alternative. A value of the wrong JSON kind is refused with the
// member's name, and the member is left unchanged.
Result<void> read_field(const Field& f, const nlohmann::json& v, LiveRules& rules) {
  if (auto* d = std::get_if<double LiveRules::*>(&f.member)) {
    if (!v.is_number()) return refuse(f.name, base::invalid_type(v, "f64"));
    rules.*(*d) = v.get<double>();
  } else if (auto* b = std::get_if<bool LiveRules::*>(&f.member)) {
    if (!v.is_boolean()) return refuse(f.name, base::invalid_type(v, "a boolean"));
    rules.*(*b) = v.get<bool>();
  } else {
    // Reached only for the uint64_t alternative, the one still remaining.
    auto* u = std::get_if<uint64_t LiveRules::*>(&f.member);
    if (v.is_number_unsigned()) {
      rules.*(*u) = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      // A negative integer is refused, for example -1 with "expected u64". A fractional or
      // non-numeric value falls to the type error below.
      if (v.get<int64_t>() < 0) return refuse(f.name, "invalid value: " + base::describe_found(v) + ", expected u64");
      rules.*(*u) = static_cast<uint64_t>(v.get<int64_t>());
    } else {
      return refuse(f.name, base::invalid_type(v, "u64"));
    }
  }
  return {};
}

}  // namespace

Result<LiveRules> rules_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid rules: " + base::invalid_type(value, "struct LiveRules"));
  LiveRules rules;
  for (const Field& f : kFields) {
    auto it = value.find(f.name);
    if (it == value.end()) continue;
    // Stops at the first bad member in table order, and the partly filled rules are dropped.
    if (auto read = read_field(f, *it, rules); !read) return std::unexpected(read.error());
  }
  return rules;
}

Result<LiveRules> parse_rules(std::string_view text) {
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return fail("invalid rules: " + parsed.error().message);
  return rules_from_json(*parsed);
}

nlohmann::json rules_json(const LiveRules& rules) {
  nlohmann::json out = nlohmann::json::object();
  for (const Field& f : kFields) {
    std::visit([&](auto member) { out[std::string(f.name)] = rules.*member; }, f.member);
  }
  return out;
}

std::string rules_text(const LiveRules& rules) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Field& f : kFields) {
    std::visit([&](auto member) { out[std::string(f.name)] = rules.*member; }, f.member);
  }
  return out.dump();
}

// For example, 10 minutes gives 600,000 ms. Fractions are truncated, and values too large for
// int64_t saturate.
int64_t cooldown_ms(const LiveRules& rules) { return base::saturating_i64(rules.cooldown_min * 60'000.0); }

}  // namespace tw::feeds::market
