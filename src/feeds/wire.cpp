/*
 * Thin wrappers over the adapters' JSON readers; num() additionally turns any non-finite result
 * into 0.
 */
#include "feeds/wire.h"

#include "adapters/helpers.h"
#include "json/json.h"

#include <cmath>

namespace tw::feeds {

double num(const nlohmann::json& value) {
  const double v = adapters::fv(value);
  return std::isfinite(v) ? v : 0.0;
}

int64_t int_of(const nlohmann::json& value) { return adapters::iv(value); }

const nlohmann::json& member(const nlohmann::json& value, std::string_view key) { return adapters::field(value, key); }

}  // namespace tw::feeds
