/*
 * Wraps the engine's rule and log calls as command results, passing a refusal through unchanged
 * and turning a storage failure into an error that says the in-memory change already took effect.
 */
#include "alerts/commands.h"

#include <utility>

#include "json/json.h"

namespace tw::alerts {

Result<nlohmann::json> alerts_list(const Engine& engine) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& def : engine.list()) out.push_back(nlohmann::json(to_json(def)));
  return out;
}

Result<AlertDef> alert_save(Engine& engine, AlertDef def) {
  auto checked = checked_for_save(std::move(def));
  // A refused rule returns the check's own error and never reaches the engine.
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (auto stored = engine.save(*checked); !stored) return fail("alert applied but not saved: " + stored.error().message);
  return checked;
}

Result<nlohmann::json> alert_delete(Engine& engine, std::string_view id) {
  if (auto stored = engine.remove(id); !stored) return fail("alert removed but not saved: " + stored.error().message);
  return nullptr;
}

Result<nlohmann::json> alert_log(const Engine& engine) { return engine.log(); }

Result<nlohmann::json> alert_clear_log(Engine& engine) {
  if (auto stored = engine.clear_log(); !stored) return fail("alert log cleared but not saved: " + stored.error().message);
  return nullptr;
}

}  // namespace tw::alerts
