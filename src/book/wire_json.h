// Lenient member access for venue messages: a missing member, or a value that is not an object,
// reads as null, which the lenient number readers (adapters::iv, adapters::fv) turn into 0.
#pragma once

#include <string_view>

#include "json/json.h"

namespace tw::book {

inline const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace tw::book
