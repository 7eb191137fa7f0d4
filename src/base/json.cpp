#include "base/json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace tw::base {

namespace {

template <class Json>
Result<Json> parse_impl(std::string_view text, Duplicates dup) {
  // Each open object keeps the keys seen so far; the callback sees keys before their values.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int, typename Json::parse_event_t event, Json& parsed) -> bool {
    using E = typename Json::parse_event_t;
    if (dup == Duplicates::allow) return true;
    switch (event) {
      case E::object_start: open_objects.emplace_back(); break;
      case E::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case E::key: {
        const auto& key = parsed.template get_ref<const std::string&>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second && duplicate.empty()) duplicate = key;
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    if (!duplicate.empty()) return fail("duplicate key `" + duplicate + "`");
    return value;
  } catch (const typename Json::parse_error& e) {
    std::string what = e.what();
    // nlohmann's texts start with "[json.exception.parse_error.101] parse error at line 1, column 2: ".
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return fail(what);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text, Duplicates dup) { return parse_impl<nlohmann::json>(text, dup); }

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, Duplicates dup) {
  return parse_impl<nlohmann::ordered_json>(text, dup);
}

bool json_nests_deeper_than(std::string_view text, size_t limit) {
  // A text with no more brackets than the limit cannot nest deeper: most frames take only this count.
  const auto brackets = static_cast<size_t>(std::count(text.begin(), text.end(), '[')) +
                        static_cast<size_t>(std::count(text.begin(), text.end(), '{'));
  if (brackets <= limit) return false;
  size_t depth = 0;
  bool in_text = false;
  bool escaped = false;
  for (char c : text) {
    if (in_text) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_text = false;
      }
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool value_nests_deeper_than(const nlohmann::json& value, size_t limit) {
  std::vector<std::pair<const nlohmann::json*, size_t>> open;  // containers to visit, with their depth
  if (value.is_structured()) open.emplace_back(&value, 1);
  while (!open.empty()) {
    const auto [container, depth] = open.back();
    open.pop_back();
    if (depth > limit) return true;
    for (const nlohmann::json& child : *container) {
      if (child.is_structured()) open.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

}  // namespace tw::base
