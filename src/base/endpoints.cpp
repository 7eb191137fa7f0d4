/*
 * Keeps a process-wide table of service base addresses that replace built-in defaults. The table
 * is filled by set_endpoints or, on the first lookup when nothing was set, from
 * TARNWICK_ENDPOINTS. Both paths parse through read_overrides and replace the table only on
 * success. One mutex guards all access.
 */
#include "base/endpoints.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/json.h"
#include "base/log.h"
#include "json/json.h"

namespace tw::base {

namespace {

struct Overrides {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> bases;
  // Set once a source has been applied, so the environment is read at most once and never after
  // set_endpoints.
  bool loaded = false;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

// Text whose first non-blank character is '{' is parsed as JSON; other non-blank text is taken as
// a file path; blank text gives an empty table, which clears every override.
Result<std::map<std::string, std::string, std::less<>>> read_overrides(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return out;
  std::string body;
  if (text[first] == '{') {
    body = std::string(text);
  } else {
    std::ifstream in{std::string(text)};
    if (!in) return fail("endpoints: cannot read " + std::string(text));
    std::stringstream ss;
    ss << in.rdbuf();
    body = ss.str();
  }
  // A key given twice is refused instead of keeping one of its values.
  auto parsed = parse_json(body, Duplicates::refuse);
  if (!parsed) return fail("endpoints: " + parsed.error().message);
  if (!parsed->is_object()) return fail("endpoints: not a JSON object");
  for (auto& [name, value] : parsed->items()) {
    if (!value.is_string()) return fail("endpoints: `" + name + "` is not a text");
    std::string base = value.get<std::string>();
    while (!base.empty() && base.back() == '/') base.pop_back();
    out[name] = base;
  }
  return out;
}

}  // namespace

Result<void> set_endpoints(std::string_view json_or_path) {
  auto read = read_overrides(json_or_path);
  if (!read) return std::unexpected(read.error());
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.bases = std::move(*read);
  o.loaded = true;
  return {};
}

std::string endpoint(std::string_view service, std::string_view fallback) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  if (!o.loaded) {
    o.loaded = true;
    // A bad value is logged and the defaults stay in force; since loaded is already set, it is not
    // read again on later calls.
    if (const char* env = std::getenv("TARNWICK_ENDPOINTS"); env && *env) {
      if (auto read = read_overrides(env)) o.bases = std::move(*read);
      else TW_LOG_ERROR("tarnwick", "TARNWICK_ENDPOINTS ignored: {}", read.error().message);
    }
  }
  if (auto it = o.bases.find(service); it != o.bases.end()) return it->second;
  if (auto any = o.bases.find("*"); any != o.bases.end()) {
    const bool socket = fallback.starts_with("ws");
    return (socket ? "ws://" : "http://") + any->second;
  }
  return std::string(fallback);
}

}  // namespace tw::base
