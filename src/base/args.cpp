/*
 * Reads single JSON values into the argument types declared in args.h and builds the texts used
 * when a value is refused. Each ArgType::read first checks the JSON kind and answers a mismatch
 * with invalid_type, which describes the value through describe_found. Integer readers go through
 * whole_of, which splits any JSON integer into sign and magnitude, so one range check covers both
 * the signed and unsigned storage of the JSON library. A value of the right kind but outside the
 * target range gets invalid_value instead. Args::missing and Args::refused wrap these reasons in
 * the wording of the caller's style.
 */
#include "base/args.h"

#include <fmt/format.h>

#include <limits>

#include "json/json.h"

namespace tw::base {

namespace {

using json = nlohmann::json;

std::string float_text(double d) {
  // fmt gives the shortest text that reads back to the same double, so 1e3 formats as "1000" and
  // gets ".0" added, giving "1000.0"; exponent forms such as 1e+20, and nan and inf, contain one
  // of the searched letters and get no suffix.
  std::string s = fmt::format("{}", d);
  // The reader always shows a floating-point value with a decimal point: 1000.0, not 1000.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Used when the JSON kind fits but the number lies outside the range of the target type; `found`
// comes already worded, e.g. "integer `-1`".
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

// A whole JSON number as (negative?, magnitude), or nothing for anything else.
struct Whole {
  bool negative;
  // Absolute value as unsigned, so even INT64_MIN fits, whose magnitude 9223372036854775808 has no
  // int64_t form.
  uint64_t magnitude;
  // The integer as it appears in refusals, sign included, e.g. "-3".
  std::string text;
};
// Unsigned storage is tested first because the JSON library's is_number_integer is also true for
// unsigned values; floats, strings and all other kinds give nullopt, which callers report as a
// type mismatch.
std::optional<Whole> whole_of(const json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return Whole{false, u, fmt::format("{}", u)};
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // Negating in unsigned arithmetic cannot overflow: for -9223372036854775808, 0 - 2^63 wraps to
    // 2^63.
    uint64_t mag = i < 0 ? uint64_t(0) - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    return Whole{i < 0, mag, fmt::format("{}", i)};
  }
  return std::nullopt;
}

// Every negative integer is out of range for U, so -1 read as u32 gives "invalid value: integer
// `-1`, expected u32"; 4294967296 is above the u32 maximum 4294967295 and is refused the same way.
template <class U>
Read<U> read_unsigned(const json& v, std::string_view expected) {
  auto w = whole_of(v);
  if (!w) return std::unexpected(invalid_type(v, expected));
  if (w->negative || w->magnitude > std::numeric_limits<U>::max())
    return std::unexpected(invalid_value("integer `" + w->text + "`", expected));
  return static_cast<U>(w->magnitude);
}

}  // namespace

// Lets the optional reader in the header test for null while seeing only the forward declaration
// of json.
bool json_is_null(const json& v) { return v.is_null(); }

std::string describe_found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    // dump quotes and escapes the text, so the string x shows as "x"; invalid UTF-8 is replaced
    // instead of throwing.
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "nothing";
  }
  return "nothing";
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_found(v), expected);
}

Read<std::string> ArgType<std::string>::read(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Positive values above INT64_MAX are refused as an invalid value; any negative integer is held as
// int64_t by the JSON library and so is read back directly.
Read<int64_t> ArgType<int64_t>::read(const json& v) {
  auto w = whole_of(v);
  if (!w) return std::unexpected(invalid_type(v, "i64"));
  if (!w->negative && w->magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::unexpected(invalid_value("integer `" + w->text + "`", "i64"));
  return w->negative ? v.get<int64_t>() : static_cast<int64_t>(w->magnitude);
}

Read<uint32_t> ArgType<uint32_t>::read(const json& v) { return read_unsigned<uint32_t>(v, "u32"); }

Read<uint64_t> ArgType<uint64_t>::read(const json& v) { return read_unsigned<uint64_t>(v, "u64"); }

// is_number also accepts integers, so 3 reads as 3.0; booleans and strings are type mismatches.
Read<double> ArgType<double>::read(const json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Read<bool> ArgType<bool>::read(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// The first item that is not a string ends the reading with that item's own reason; ["a", 2] is
// refused for integer `2`, with no position given.
Read<std::vector<std::string>> ArgType<std::vector<std::string>>::read(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = ArgType<std::string>::read(item);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// Any kind of value, null included, is accepted and returned unread.
Read<json> ArgType<json>::read(const json& v) { return v; }

// object_ is set only for a JSON object, and ok() and find rely on it being null otherwise; value_
// is a reference, so the JSON value must outlive this Fields.
Fields::Fields(const json& value, std::string_view expected)
    : value_(value), object_(value.is_object() ? &value : nullptr), expected_(expected) {}

std::string Fields::refusal() const { return invalid_type(value_, expected_); }

const json* Fields::find(std::string_view field) const {
  if (!object_) return nullptr;
  auto it = object_->find(field);
  return it == object_->end() ? nullptr : &*it;
}

// Arguments that are not an object hold no keys, so every key reads as absent.
const json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// Gives the remote style a null to read in place of an absent key, so the type's own reader words
// the refusal, e.g. "invalid type: null, expected a string".
const json& Args::null_value() {
  static const json null_json;
  return null_json;
}

// The key and the command each appear twice, as in "invalid args `url` for command `open_url`:
// command open_url missing required key url".
Error Args::missing(std::string_view key) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_,
                           command_, key));
}

// Remote wording names only the key; window wording also names the command.
Error Args::refused(std::string_view key, std::string_view reason) const {
  if (style_ == ArgStyle::remote) return Error(fmt::format("bad argument '{}': {}", key, reason));
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

}  // namespace tw::base
