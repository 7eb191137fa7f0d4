// The alert rules and their log, over the hub's alert engine.
#include "alerts/commands.h"
#include "app/command_groups.h"
#include "hub/hub.h"
#include "json/json.h"

namespace tw::app {

namespace {

Result<alerts::Engine*> engine(State& s) {
  if (!s.hub) return fail("the market hub is not running");
  return &s.hub->alerts();
}

// The rule is stored first; adding its symbol to the watch list may then still fail, and that error is
// the reply (the rule stays saved). A full watch list is not an error of the save: the reply
// {"alert", "watched": false} lets the page show that the rule cannot fire until there is room.
net::Task<Reply> alert_save(State& s, alerts::AlertDef def) {
  auto e = engine(s);
  if (!e) co_return std::unexpected(e.error());
  auto hub = s.hub;
  // The save writes kv "alerts", which may wait for the database lock: not on an I/O thread.
  alerts::Engine* target = *e;
  auto saved = co_await s.runtime.blocking([target, &def] { return alerts::alert_save(*target, std::move(def)); });
  if (!saved) co_return std::unexpected(saved.error());
  auto added = co_await hub->add_symbol(saved->symbol);
  const bool watched = added.has_value();
  if (!added && !std::string_view(added.error().message).starts_with(hub::kWatchlistFull))
    co_return std::unexpected(added.error());
  co_return nlohmann::json{{"alert", nlohmann::json::parse(alerts::to_json(*saved).dump())}, {"watched", watched}};
}

// An enabled rule whose symbol the hub is still trying to watch says why under "unwatched".
void mark_unwatched(hub::Hub& hub, nlohmann::json& rules) {
  if (!rules.is_array()) return;
  for (auto& rule : rules) {
    if (!rule.is_object() || !rule.value("enabled", false) || !rule["symbol"].is_string()) continue;
    if (auto note = hub.alert_watch_note(rule["symbol"].get<std::string>())) rule["unwatched"] = *note;
  }
}

}  // namespace

std::vector<Command> alert_commands() {
  return {
      command("alerts_list", Runs::worker, Remote::yes, no_args, [](State& s) -> Reply {
        auto e = engine(s);
        if (!e) return std::unexpected(e.error());
        auto list = alerts::alerts_list(**e);
        if (list) mark_unwatched(*s.hub, *list);
        return list;
      }),
      command("alert_save", Runs::worker, Remote::yes, args<alerts::AlertDef>("alert"), alert_save),
      command("alert_delete", Runs::blocking, Remote::yes, args<std::string>("id"), [](State& s, std::string id) -> Reply {
        auto e = engine(s);
        if (!e) return std::unexpected(e.error());
        return alerts::alert_delete(**e, id);
      }),
      command("alert_log", Runs::worker, Remote::yes, no_args, [](State& s) -> Reply {
        auto e = engine(s);
        if (!e) return std::unexpected(e.error());
        return alerts::alert_log(**e);
      }),
      command("alert_clear_log", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto e = engine(s);
        if (!e) return std::unexpected(e.error());
        return alerts::alert_clear_log(**e);
      }),
  };
}

}  // namespace tw::app
