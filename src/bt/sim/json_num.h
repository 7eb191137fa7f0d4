// A number in a JSON reply: a finite value as it is; NaN, an infinity or an absent value as null,
// since JSON has no form for them and the page must not show them as numbers.
#pragma once

#include <cmath>
#include <optional>

#include "json/json.h"

namespace tw::bt {

template <class Json = nlohmann::ordered_json>
Json finite_or_null(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

template <class Json = nlohmann::ordered_json>
Json finite_or_null(const std::optional<double>& v) {
  return v ? finite_or_null<Json>(*v) : Json(nullptr);
}

}  // namespace tw::bt
