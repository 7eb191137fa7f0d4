// The trainer's statistics and its two exports. The exports write into the downloads folder of the
// computer that runs the application, also when a phone asks for them; the window is answered the
// files' full paths, a phone the files themselves (their names and texts), which its page offers as
// downloads on the phone.
#include <filesystem>
#include <fstream>
#include <iterator>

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

// Past this a file stays on the computer only: a reply carries it whole.
constexpr std::uintmax_t kPhoneFileMax = 16u * 1024 * 1024;

// {"name", "text"}: a file the export just wrote, read by the path the export answered (never by a
// name a caller sent, so no other file can be asked for); "text" is null for a file too large,
// unreadable or not UTF-8.
nlohmann::json phone_file(const std::filesystem::path& path) {
  nlohmann::json out{{"name", path.filename().string()}, {"text", nullptr}};
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kPhoneFileMax) return out;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return out;
  // A reply is JSON text: bytes that are not UTF-8 would fail it as a whole.
  try {
    (void)nlohmann::json(text).dump();
  } catch (const nlohmann::json::exception&) {
    return out;
  }
  out["text"] = std::move(text);
  return out;
}

// The window is told where the files went. A phone gets the files themselves, with their names
// only: the computer's folders (its user's home among them) are no business of a remote client.
Reply paths_reply(Result<std::vector<std::string>> paths, base::ArgStyle caller) {
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (caller != base::ArgStyle::remote) return nlohmann::json(std::move(*paths));
  nlohmann::json files = nlohmann::json::array();
  for (const std::string& path : *paths) files.push_back(phone_file(path));
  return files;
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
