// The operations behind the alert commands. Each writes the database on the calling thread, so the
// command table runs them on the blocking pool.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "alerts/alert_def.h"
#include "alerts/engine.h"
#include "base/error.h"

namespace tw::alerts {

// Every rule in list order, each with its ten keys.
Result<nlohmann::json> alerts_list(const Engine& engine);
// Checks the rule (see checked_for_save) and saves it. The value is the rule as saved (its symbol
// upper-cased), which the caller then adds to the watchlist. A refused rule is not saved. A rule the
// database could not store is an error ("alert applied but not saved: ..."); so are a removal and a
// cleared log that could not be stored.
Result<AlertDef> alert_save(Engine& engine, AlertDef def);
// Removes every rule with that id; null.
Result<nlohmann::json> alert_delete(Engine& engine, std::string_view id);
// The log, newest first.
Result<nlohmann::json> alert_log(const Engine& engine);
// Empties the log; null.
Result<nlohmann::json> alert_clear_log(Engine& engine);

}  // namespace tw::alerts
