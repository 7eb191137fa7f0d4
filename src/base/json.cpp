#include "base/json.h"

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

}  // namespace tw::base
