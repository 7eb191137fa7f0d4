// Typed reading of command arguments. The page sends one JSON object per command call; each
// argument is read from it by key into a C++ type. A refusal is worded the way the JSON reader
// describes a mismatch ("invalid type: string \"x\", expected u32", "missing field `symbol`"), and
// the two callers wrap that reason in their own texts:
//
//   window:  invalid args `{key}` for command `{command}`: {reason}
//            invalid args `{key}` for command `{command}`: command {command} missing required key {key}
//   remote:  bad argument '{key}': {reason}        (an absent key is read as null)
//
// Supported types: std::string, int64_t, uint32_t, uint64_t, double, bool, nlohmann::json (any
// value, unread), std::vector<std::string>, std::optional<T> of any of them (absent or null reads
// as empty), and records that specialise ArgType (see Fields below).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tw::base {

// The reader's description of why a value was refused.
using Reason = std::expected<void, std::string>;
template <class T>
using Read = std::expected<T, std::string>;

// One JSON value read as T. Specialise for records (with Fields).
template <class T>
struct ArgType;

template <> struct ArgType<std::string> { static Read<std::string> read(const nlohmann::json& v); };
template <> struct ArgType<int64_t> { static Read<int64_t> read(const nlohmann::json& v); };
template <> struct ArgType<uint32_t> { static Read<uint32_t> read(const nlohmann::json& v); };
template <> struct ArgType<uint64_t> { static Read<uint64_t> read(const nlohmann::json& v); };
template <> struct ArgType<double> { static Read<double> read(const nlohmann::json& v); };
template <> struct ArgType<bool> { static Read<bool> read(const nlohmann::json& v); };
template <> struct ArgType<std::vector<std::string>> { static Read<std::vector<std::string>> read(const nlohmann::json& v); };
template <> struct ArgType<nlohmann::json> { static Read<nlohmann::json> read(const nlohmann::json& v); };

bool json_is_null(const nlohmann::json& v);

template <class T>
struct ArgType<std::optional<T>> {
  static Read<std::optional<T>> read(const nlohmann::json& v) {
    if (json_is_null(v)) return std::optional<T>{};
    auto inner = ArgType<T>::read(v);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
inline constexpr bool is_optional_arg = false;
template <class T>
inline constexpr bool is_optional_arg<std::optional<T>> = true;

// The reader's word for what was found: "string \"x\"", "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "sequence", "map".
std::string describe_found(const nlohmann::json& v);
// "invalid type: {found}, expected {expected}"
std::string invalid_type(const nlohmann::json& v, std::string_view expected);

// Reads the fields of a record inside ArgType<Record>::read:
//
//   static Read<ViewSub> read(const nlohmann::json& v) {
//     Fields f(v, "struct ViewSub");
//     if (!f.ok()) return std::unexpected(f.refusal());
//     auto symbol = f.get<std::string>("symbol"); if (!symbol) return std::unexpected(symbol.error());
//     ...
//   }
//
// A record is a JSON object; extra keys are ignored; a missing field that is not optional is
// refused as "missing field `{field}`".
class Fields {
 public:
  Fields(const nlohmann::json& value, std::string_view expected);
  bool ok() const { return object_ != nullptr; }
  std::string refusal() const;  // "invalid type: ..., expected {expected}" for a non-object

  template <class T>
  Read<T> get(std::string_view field) const {
    const nlohmann::json* v = find(field);
    if (!v) {
      if constexpr (is_optional_arg<T>) return T{};
      else return std::unexpected("missing field `" + std::string(field) + "`");
    }
    return ArgType<T>::read(*v);
  }

 private:
  const nlohmann::json* find(std::string_view field) const;
  const nlohmann::json& value_;
  const nlohmann::json* object_;
  std::string expected_;
};

enum class ArgStyle { window, remote };

// Reads arguments of one command call in the wording of `style`.
class Args {
 public:
  Args(const nlohmann::json& args, std::string_view command, ArgStyle style = ArgStyle::window)
      : args_(args), command_(command), style_(style) {}

  template <class T>
  Result<T> get(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) {
      if constexpr (is_optional_arg<T>) return T{};
      else if (style_ == ArgStyle::window) return std::unexpected(missing(key));
      else v = &null_value();
    }
    auto read = ArgType<T>::read(*v);
    if (!read) return std::unexpected(refused(key, read.error()));
    return std::move(*read);
  }

 private:
  const nlohmann::json* find(std::string_view key) const;
  static const nlohmann::json& null_value();
  Error missing(std::string_view key) const;
  Error refused(std::string_view key, std::string_view reason) const;

  const nlohmann::json& args_;
  std::string_view command_;
  ArgStyle style_;
};

// Reads the arguments named by `keys` in order into a tuple of A...; the first refusal ends the
// reading and is returned, so a handler never sees a half-read call.
template <class... A>
Result<std::tuple<A...>> read_args(const Args& args, const std::array<std::string_view, sizeof...(A)>& keys) {
  std::tuple<std::optional<A>...> slots;
  std::optional<Error> error;
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t N>(std::integral_constant<size_t, N>) {
      if (error) return;
      using T = std::tuple_element_t<N, std::tuple<A...>>;
      auto value = args.template get<T>(keys[N]);
      if (!value) error = std::move(value.error());
      else std::get<N>(slots).emplace(std::move(*value));
    };
    (one(std::integral_constant<size_t, I>{}), ...);
    (void)one;  // a command without arguments reads nothing
  }(std::index_sequence_for<A...>{});
  if (error) return std::unexpected(std::move(*error));
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return std::tuple<A...>(std::move(*std::get<I>(slots))...);
  }(std::index_sequence_for<A...>{});
}

}  // namespace tw::base
