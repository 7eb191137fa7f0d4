#include "ipc/venue_json.h"

#include <cmath>
#include <limits>

#include "base/num.h"
#include "json/json.h"

namespace tw::ipc {

double venue_number(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    // The float reader takes "nan" and "inf" too; they are no decimal numbers.
    const auto parsed = base::parse_double(v.get_ref<const std::string&>());
    return parsed && std::isfinite(*parsed) ? *parsed : 0;
  }
  return 0;
}

double venue_number(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  return it == object.end() ? 0 : venue_number(*it);
}

int64_t venue_time(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(d) || d < -9.223372036854775808e18 || d >= 9.223372036854775808e18) return 0;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) return base::parse_i64(v.get_ref<const std::string&>()).value_or(0);
  return 0;
}

}  // namespace tw::ipc
