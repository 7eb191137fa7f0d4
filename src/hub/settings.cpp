/*
 * Converts the hub's settings between stored text, a JSON command argument and the Settings
 * struct. parse_settings parses the text, validates it through settings_from_json and then clamps
 * it, and returns the defaults on any failure. settings_text writes the three keys in a fixed
 * order, while settings_json builds a plain object whose keys nlohmann::json keeps sorted.
 */
#include "hub/settings.h"

#include <algorithm>

#include "base/json.h"
#include "base/num.h"
#include "base/time_units.h"
#include "json/json.h"

namespace tw::hub {

namespace {
using base::kDayMs;
}

Settings clamped(Settings s) {
  // floor_mod keeps the offset within one day, so -3,600,000 becomes 82,800,000.
  s.session_off_ms = base::floor_mod(s.session_off_ms, kDayMs);
  s.retention_days = std::clamp(s.retention_days, kMinRetentionDays, kMaxRetentionDays);
  s.max_symbols = std::clamp(s.max_symbols, kMinSymbols, kMaxSymbols);
  return s;
}

// Only presence and types are checked here; the result is not clamped.
Result<Settings> settings_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return fail("settings: not an object");
  Settings s;
  for (const char* key : {"session_off_ms", "retention_days", "max_symbols"}) {
    if (!j.contains(key)) return fail(std::string("missing field `") + key + "`");
  }
  const auto& off = j["session_off_ms"];
  const auto& ret = j["retention_days"];
  const auto& max = j["max_symbols"];
  if (!off.is_number_integer()) return fail("invalid type for `session_off_ms`: expected i64");
  if (!ret.is_number_integer()) return fail("invalid type for `retention_days`: expected i64");
  // A negative signed value is refused here, because get<uint64_t> would otherwise wrap -1 into a
  // huge cap.
  if (!max.is_number_unsigned() && !(max.is_number_integer() && max.get<int64_t>() >= 0))
    return fail("invalid type for `max_symbols`: expected u64");
  s.session_off_ms = off.get<int64_t>();
  s.retention_days = ret.get<int64_t>();
  s.max_symbols = max.get<uint64_t>();
  return s;
}

Settings parse_settings(std::string_view stored) {
  auto doc = base::parse_json(stored);
  if (!doc) return Settings{};
  auto s = settings_from_json(*doc);
  if (!s) return Settings{};
  return clamped(*s);
}

nlohmann::json settings_json(const Settings& s) {
  return {{"session_off_ms", s.session_off_ms}, {"retention_days", s.retention_days}, {"max_symbols", s.max_symbols}};
}

std::string settings_text(const Settings& s) {
  nlohmann::ordered_json j;
  j["session_off_ms"] = s.session_off_ms;
  j["retention_days"] = s.retention_days;
  j["max_symbols"] = s.max_symbols;
  return j.dump();
}

}  // namespace tw::hub
