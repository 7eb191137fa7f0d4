/*
 * Thin bodies over the settings table and the shared cancel signal: each database access holds
 * `db->mutex`, and a database that failed to open answers with the error recorded when it was
 * opened.
 */
#include "bt/session/setting_commands.h"

#include <mutex>

#include "bt/history/cancel.h"
#include "bt/history/feeds.h"
#include "bt/session/state.h"
#include "bt/store/settings.h"

namespace tw::bt {

Result<nlohmann::json> get_setting_value(AppState& state, const std::string& key) {
  if (!state.db) return fail("trainer database unavailable: " + state.db_error);
  std::lock_guard lock(state.db->mutex);
  auto stored = db::get_setting(state.db->conn, key);
  if (!stored) return std::unexpected(stored.error());
  // A key never set reads as JSON null, not as an error.
  return stored->value_or(nullptr);
}

Result<void> set_setting_value(AppState& state, const std::string& key, const nlohmann::json& value) {
  if (!state.db) return fail("trainer database unavailable: " + state.db_error);
  std::lock_guard lock(state.db->mutex);
  return db::set_setting(state.db->conn, key, value);
}

Result<void> set_offline(AppState& state, bool on) {
  // Flipped before the store, so a failed store still leaves the new value in force.
  feeds::OFFLINE.store(on);
  return set_setting_value(state, "offline", on);
}

void cancel_load(AppState& state) { fire(state.load_cancel); }

}  // namespace tw::bt
