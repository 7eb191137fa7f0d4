// A JSON value read as a time or a count: only a JSON integer that fits a signed 64-bit integer (a
// float, a text or anything else gives nothing).
#pragma once

#include <cstdint>
#include <optional>

#include "json/json.h"

namespace tw::analyzer {

inline std::optional<int64_t> exact_i64(const nlohmann::json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return v.get<int64_t>();
}

}  // namespace tw::analyzer
