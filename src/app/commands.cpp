// The table of every command: name, arguments, where it runs, whether remote clients may call it,
// and the owning module's handler.
#include "app/command_groups.h"
#include "app/kv_commands.h"
#include "app/page_commands.h"
#include "app/registry.h"
#include "app/restart.h"
#include "app/update_commands.h"
#include "app/wipe.h"
#include "json/json.h"

namespace tw::app {

namespace {

// Turns a Result<T> into a Reply: an error is passed on unchanged and a value goes through
// nlohmann::json's constructor, so T must be convertible to JSON.
template <class T>
Reply to_reply(tw::Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return nlohmann::json(std::move(*result));
}

std::vector<Command> own_commands() {
  return {
      // Data folder.
      command("data_info", Runs::blocking, Remote::no, no_args,
              [](State& s) { return to_reply(wipe::data_info(s.shell)); }),
      command("data_wipe_current", Runs::blocking, Remote::no, no_args,
              [](State& s) -> Reply {
                // The wipe is handed a callback that restarts the application; a value coming back
                // means the call returned after the restart was asked for, which the handler
                // reports as an error, while a wipe error is passed on as it is.
                auto restarted = wipe::data_wipe_current(s.shell, [&s] { return restart(s); });
                if (restarted) return tw::fail("the application did not restart");
                return std::unexpected(restarted.error());
              }),
      command("data_wipe_legacy", Runs::blocking, Remote::no, no_args,
              [](State& s) { return to_reply(wipe::data_wipe_legacy(s.shell)); }),

      // The terminal database's key-value table.
      command("kv_get", Runs::blocking, Remote::yes, args<std::string>("key"),
              [](State& s, base::ArgStyle caller, std::string key) { return kv::get(s.db.get(), key, caller); }),
      command("kv_set", Runs::blocking, Remote::yes, args<std::string, std::string>("key", "value"),
              [](State& s, base::ArgStyle caller, std::string key, std::string value) {
                // Each key-value command hands the caller's ArgStyle to kv, so kv can answer a
                // remote client differently from the window.
                return kv::set(s.db.get(), key, value, caller);
              }),
      command("kv_del", Runs::blocking, Remote::yes, args<std::string>("key"),
              [](State& s, base::ArgStyle caller, std::string key) { return kv::del(s.db.get(), key, caller); }),
      command("kv_list", Runs::blocking, Remote::yes, args<std::string>("prefix"),
              [](State& s, base::ArgStyle caller, std::string prefix) { return kv::list(s.db.get(), prefix, caller); }),

      // In-app updates.
      command("update_check", Runs::worker, Remote::no, no_args, [](State& s) { return updates::check(s); }),
      command("update_install", Runs::worker, Remote::no, no_args, [](State& s) { return updates::install(s); }),

      // The page's own.
      command("ping", Runs::worker, Remote::yes, no_args, [](State&) -> Reply { return page::ping(); }),
      command("log_js", Runs::worker, Remote::yes, args<std::string, std::string>("level", "msg"),
              [](State&, std::string level, std::string msg) -> Reply {
                page::log_js(level, msg);
                return nullptr;
              }),
  };
}

// Own commands come first, then each group in the order listed; each group function is called once
// here.
std::vector<Command> table() {
  auto all = own_commands();
  for (auto group : {hub_commands, alert_commands, book_commands, stats_commands, chart_commands, feed_commands,
                     unlock_commands, remote_commands, bt_commands, bt_pack_commands, bt_recorder_commands,
                     bt_stats_commands,
                     analyzer_commands, tool_commands}) {
    // The vector returned by group() lives until its loop ends, so its commands can be moved out
    // one by one.
    for (auto& c : group()) all.push_back(std::move(c));
  }
  return all;
}

}  // namespace

// The registry is built from table() on the first call only; C++ initialises the static once even
// when threads call at the same time, and later calls return the same object.
const Registry& commands() {
  static const Registry registry(table());
  return registry;
}

}  // namespace tw::app
