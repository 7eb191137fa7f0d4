// The hub's user settings and their stored form (key "settings": {"session_off_ms", "retention_days",
// "max_symbols"} in this order).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace tw::hub {

struct Settings {
  int64_t session_off_ms = 0;  // daily session boundary after 00:00 UTC
  int64_t retention_days = 3;  // days of trades kept in memory and in the database
  uint64_t max_symbols = 30;   // the watch-list cap
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Bounds that keep a bad value from doing damage: a retention of 0 or below would prune every trade,
// a cap of 0 would refuse every symbol, and a session offset outside the day has no meaning.
inline constexpr int64_t kMinRetentionDays = 1;
inline constexpr int64_t kMaxRetentionDays = 3650;
inline constexpr uint64_t kMinSymbols = 1;
inline constexpr uint64_t kMaxSymbols = 1000;

// The settings brought into their bounds (the session offset taken modulo one day).
Settings clamped(Settings s);

// The stored text: all three keys required; anything else gives the defaults. The result is clamped.
Settings parse_settings(std::string_view stored);

std::string settings_text(const Settings& s);
nlohmann::json settings_json(const Settings& s);
// A settings record as a command argument: all three fields required, of their types.
Result<Settings> settings_from_json(const nlohmann::json& j);

}  // namespace tw::hub
