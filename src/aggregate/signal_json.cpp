/*
 * Turns a Signal into a JSON object through one template, which both to_json overloads instantiate
 * so that plain and ordered JSON can hold it. Enums are written as their names, and every double
 * goes through number.
 */
#include <cmath>

#include "aggregate/signals.h"
#include "json/json.h"

namespace tw::aggregate {

namespace {

template <class Json>
Json number(double v) {
  // JSON has no literal for NaN or infinity, so they are written as null.
  if (!std::isfinite(v)) return nullptr;
  return v;
}

template <class Json>
Json signal_json(const Signal& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["kind"] = kind_name(s.kind);
  j["side"] = side_name(s.side);
  j["bar_t"] = s.bar_t;
  j["row_lo"] = s.row_lo;
  j["row_hi"] = s.row_hi;
  j["price_lo"] = number<Json>(s.price_lo);
  j["price_hi"] = number<Json>(s.price_hi);
  j["is_level"] = s.is_level;
  j["status"] = status_name(s.status);
  j["tests"] = s.tests;
  j["end_t"] = s.end_t ? Json(*s.end_t) : Json(nullptr);
  j["strength"] = s.strength;
  j["confirmed"] = s.confirmed;
  j["provisional"] = s.provisional;
  j["strong"] = s.strong;
  j["vol"] = number<Json>(s.vol);
  j["ratio"] = number<Json>(s.ratio);
  j["venue_top"] = s.venue_top ? Json::array({s.venue_top->src, number<Json>(s.venue_top->share)}) : Json(nullptr);
  return j;
}

}  // namespace

void to_json(nlohmann::json& j, const Signal& s) { j = signal_json<nlohmann::json>(s); }
void to_json(nlohmann::ordered_json& j, const Signal& s) { j = signal_json<nlohmann::ordered_json>(s); }

}  // namespace tw::aggregate
