// The bodies of the trainer's generic commands: reading and writing a setting, the offline switch
// and the shared cancel signal. Each answers the trainer's unavailability first.
#pragma once

#include <string>

#include "base/error.h"
#include "json/json.h"

namespace tw::bt {

struct AppState;

// The stored value, or null for a key never set; a stored text that is not JSON is an error.
Result<nlohmann::json> get_setting_value(AppState& state, const std::string& key);
// Stores any JSON value under any key, unchecked: readers of a setting judge what they find.
Result<void> set_setting_value(AppState& state, const std::string& key, const nlohmann::json& value);
// Switches first, then stores "offline": a failed store answers its error while the switch keeps
// the new value for the rest of the run.
Result<void> set_offline(AppState& state, bool on);
// Fires the shared cancel signal.
void cancel_load(AppState& state);

}  // namespace tw::bt
