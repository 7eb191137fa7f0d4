/*
 * Reads, writes and hashes SignalConfig through one table of sixteen name and member-pointer pairs
 * kept in declaration order. Parsing matches the table against a JSON object by name, or against
 * an array by position. read_field uses the member's type to check the JSON value's kind and
 * range. Both text forms and the hash print every field in that same order. Reading fills a local
 * copy and returns at the first error, so a caller never receives a partly set configuration.
 */
#include "aggregate/signal_config.h"

#include <array>
#include <limits>
#include <variant>

#include "aggregate/float_text.h"
#include "base/siphash.h"
#include "base/json.h"
#include "json/json.h"

namespace tw::aggregate {

namespace {

using Member = std::variant<double SignalConfig::*, uint32_t SignalConfig::*, int64_t SignalConfig::*,
                            uint64_t SignalConfig::*>;

struct Field {
  std::string_view name;
  Member member;
};

// Order and names belong to the formats: a field's position is its index in the array form, and
// renaming or moving a field changes the compact JSON and therefore every cfg_hash.
const std::array<Field, 16> kFields = {{
    {"imb_ratio", &SignalConfig::imb_ratio},
    {"zero_floor", &SignalConfig::zero_floor},
    {"min_cell_mult", &SignalConfig::min_cell_mult},
    {"stack_min", &SignalConfig::stack_min},
    {"absorb_mult", &SignalConfig::absorb_mult},
    {"absorb_band", &SignalConfig::absorb_band},
    {"absorb_max_progress_rows", &SignalConfig::absorb_max_progress_rows},
    {"absorb_reject_rows", &SignalConfig::absorb_reject_rows},
    {"div_mult", &SignalConfig::div_mult},
    {"swing_lookback", &SignalConfig::swing_lookback},
    {"exhaust_frac", &SignalConfig::exhaust_frac},
    {"ua_min_frac", &SignalConfig::ua_min_frac},
    {"naked_poc_pct", &SignalConfig::naked_poc_pct},
    {"stats_window", &SignalConfig::stats_window},
    {"min_warmup", &SignalConfig::min_warmup},
    {"fade_after_bars", &SignalConfig::fade_after_bars},
}};

// How a value is named in an error, after the JSON reader's own wording.
std::string describe(const nlohmann::json& v) {
  // Scalars are shown with their JSON text; arrays and objects only by kind.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// Example result: invalid signal configuration: `stack_min`: invalid type: string "3", expected
// u32.
std::unexpected<Error> field_error(std::string_view name, const std::string& what) {
  return fail("invalid signal configuration: `" + std::string(name) + "`: " + what);
}

Result<void> read_field(const Field& f, const nlohmann::json& v, SignalConfig& cfg) {
  // A float such as 3.0 is not an integer here, so integer fields refuse it.
  const bool is_int = v.is_number_integer();  // signed or unsigned, not float
  return std::visit(
      [&](auto member) -> Result<void> {
        using T = std::remove_cvref_t<decltype(cfg.*member)>;
        if constexpr (std::is_same_v<T, double>) {
          // Float fields also accept integers, converted to double.
          if (!v.is_number()) return field_error(f.name, "invalid type: " + describe(v) + ", expected f64");
          cfg.*member = v.get<double>();
          return {};
        } else {
          constexpr std::string_view type_name = std::is_same_v<T, uint32_t>  ? "u32"
                                                 : std::is_same_v<T, int64_t> ? "i64"
                                                                              : "u64";
          const std::string expected = ", expected " + std::string(type_name);
          if (!is_int) return field_error(f.name, "invalid type: " + describe(v) + expected);
          // The reader stores non-negative integers as unsigned, so only the upper bound needs
          // checking: 4294967296 for a u32 field is an invalid value.
          if (v.is_number_unsigned()) {
            const uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
              return field_error(f.name, "invalid value: " + describe(v) + expected);
            cfg.*member = static_cast<T>(u);
            return {};
          }
          // Negative integers arrive here; unsigned fields refuse them, while i64 takes any.
          const int64_t i = v.get<int64_t>();
          if constexpr (std::is_unsigned_v<T>) {
            if (i < 0) return field_error(f.name, "invalid value: " + describe(v) + expected);
          }
          cfg.*member = static_cast<T>(i);
          return {};
        }
      },
      f.member);
}

}  // namespace

Result<SignalConfig> signal_config_from_json(const nlohmann::json& value, MissingKeys missing) {
  SignalConfig cfg;
  if (value.is_object()) {
    // Only table names are looked up, so unknown keys are ignored. With refuse, the error names
    // the first missing field in table order.
    for (const Field& f : kFields) {
      auto it = value.find(f.name);
      if (it == value.end()) {
        if (missing == MissingKeys::refuse)
          return fail("invalid signal configuration: missing field `" + std::string(f.name) + "`");
        continue;
      }
      if (auto r = read_field(f, *it, cfg); !r) return std::unexpected(r.error());
    }
    return cfg;
  }
  // Elements fill fields by position, so [2.5] sets only imb_ratio. More than sixteen elements are
  // always refused; fewer only when missing keys are refused.
  if (value.is_array()) {
    if (value.size() > kFields.size())
      return fail("invalid signal configuration: invalid length " + std::to_string(value.size()) +
                  ", expected struct SignalConfig with 16 elements");
    if (missing == MissingKeys::refuse && value.size() < kFields.size())
      return fail("invalid signal configuration: invalid length " + std::to_string(value.size()) +
                  ", expected struct SignalConfig with 16 elements");
    for (size_t i = 0; i < value.size(); ++i)
      if (auto r = read_field(kFields[i], value[i], cfg); !r) return std::unexpected(r.error());
    return cfg;
  }
  // A bare number 5 gives: invalid type: integer `5`, expected struct SignalConfig.
  return fail("invalid signal configuration: invalid type: " + describe(value) + ", expected struct SignalConfig");
}

Result<SignalConfig> optional_signal_config(const nlohmann::json& value, MissingKeys missing) {
  // Null gives the defaults even when missing keys are refused.
  if (value.is_null()) return SignalConfig{};
  return signal_config_from_json(value, missing);
}

Result<SignalConfig> parse_signal_config(std::string_view text, MissingKeys missing) {
  // The strict reader is needed because a parsed object keeps one value per key, so a repeated key
  // cannot be detected afterwards.
  auto parsed = base::parse_json(text, base::Duplicates::refuse);
  if (!parsed) return fail("invalid signal configuration: " + parsed.error().message);
  return signal_config_from_json(*parsed, missing);
}

std::string to_compact_json(const SignalConfig& cfg) {
  std::string out = "{";
  bool first = true;
  for (const Field& f : kFields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += f.name;
    out += "\":";
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(cfg.*member)>;
          // Doubles and integers are printed by different routines, so integer fields never show a
          // decimal point.
          if constexpr (std::is_same_v<T, double>)
            out += float_json_text(cfg.*member);
          else
            out += std::to_string(cfg.*member);
        },
        f.member);
  }
  out += '}';
  return out;
}

std::string to_text(const SignalConfig& cfg) {
  std::string out = "SignalConfig { ";
  bool first = true;
  for (const Field& f : kFields) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(cfg.*member)>;
          if constexpr (std::is_same_v<T, double>)
            out += float_debug_text(cfg.*member);
          else
            out += std::to_string(cfg.*member);
        },
        f.member);
  }
  out += " }";
  return out;
}

uint64_t cfg_hash(const SignalConfig& cfg) {
  std::string text = to_compact_json(cfg);
  // The trailing 0xFF byte is part of the hashed input, so the result is not the hash of the bare
  // JSON text.
  text.push_back('\xFF');
  return base::siphash13(text);
}

}  // namespace tw::aggregate
