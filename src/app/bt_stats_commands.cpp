// The trainer's statistics and its two exports. The exports write into the downloads folder of the
// computer that runs the application, also when a phone asks for them; the window is answered the
// files' full paths, a phone their names only.
#include <filesystem>

#include "app/command_groups.h"
#include "bt/review/exports.h"
#include "bt/review/stats.h"
#include "bt/session/state.h"
#include "json/json.h"
#include "shell/shell.h"

namespace tw::app {

namespace {

using OptText = std::optional<std::string>;

Result<std::shared_ptr<bt::AppState>> stats_trainer(State& s) {
  if (!s.trainer) return tw::fail("trainer database unavailable: the trainer was not started");
  if (!s.trainer->db) return tw::fail("trainer database unavailable: " + s.trainer->db_error);
  return s.trainer;
}

// The window is told where the files went; a phone only their names, since the computer's folders
// (its user's home among them) are no business of a remote client.
Reply paths_reply(Result<std::vector<std::string>> paths, base::ArgStyle caller) {
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (caller == base::ArgStyle::remote)
    for (std::string& path : *paths) path = std::filesystem::path(path).filename().string();
  return nlohmann::json(std::move(*paths));
}

bt::exports::DownloadsDir downloads_of(State& s) {
  return [&shell = s.shell] { return shell.downloads_dir(); };
}

}  // namespace

std::vector<Command> bt_stats_commands() {
  return {
      command("bt_get_stats", Runs::blocking, Remote::yes,
              args<OptText, OptText, OptText, OptText, std::string>("mode", "side", "tf", "tag", "groupBy"),
              [](State& s, OptText mode, OptText side, OptText tf, OptText tag, std::string group_by) -> Reply {
                auto st = stats_trainer(s);
                if (!st) return std::unexpected(st.error());
                const bt::StatsFilter filter{std::move(mode), std::move(side), std::move(tf), std::move(tag)};
                // The database is held for the reads only; the figures and the reply are made after.
                auto journal = [&db = *(*st)->db] {
                  std::lock_guard lock(db.mutex);
                  return bt::read_stats_journal(db.conn);
                }();
                if (!journal) return std::unexpected(std::move(journal.error()));
                return nlohmann::json(bt::to_json(bt::stats_reply(std::move(*journal), filter, group_by)));
              }),
      command("bt_export_csv", Runs::blocking, Remote::yes, no_args, [](State& s, base::ArgStyle caller) -> Reply {
        auto st = stats_trainer(s);
        if (!st) return std::unexpected(st.error());
        return paths_reply(bt::exports::export_csv(*(*st)->db, *(*st)->clock, downloads_of(s)), caller);
      }),
      command("bt_export_review", Runs::blocking, Remote::yes, no_args, [](State& s, base::ArgStyle caller) -> Reply {
        auto st = stats_trainer(s);
        if (!st) return std::unexpected(st.error());
        return paths_reply(bt::exports::export_review(*(*st)->db, *(*st)->clock, downloads_of(s)), caller);
      }),
  };
}

}  // namespace tw::app
