// The move analyzer's commands: starting a run, the live status of the current or last run, asking it
// to stop, the stored runs and their export.
#include "analyzer/export.h"
#include "analyzer/run.h"
#include "analyzer/runner.h"
#include "analyzer/runs.h"
#include "app/command_groups.h"
#include "app/feed_host.h"
#include "feeds/feeds.h"
#include "feeds/unlocks/cell.h"
#include "json/json.h"
#include "shell/shell.h"

namespace tw::app {

namespace {

// Starts a run on the hub's run time. The run reads the unlock calendar through the process's feed
// cells, so the analyzer module itself needs neither.
Reply start_run(State& s, const std::optional<nlohmann::json>& params) {
  if (!s.hub) return fail("the market hub is not running");
  std::shared_ptr<feeds::Host> host = feed_host(s.hub);
  analyzer::RunHooks hooks;
  hooks.unlocks = [host] { return feeds::unlocks::unlocks_get(feeds::process_cells(), feeds::unlocks_cell::U(), host); };
  return analyzer::analyzer_start(host, params, analyzer::run_body(std::move(hooks)));
}

}  // namespace

std::vector<Command> analyzer_commands() {
  return {
      command("analyzer_start", Runs::worker, Remote::yes, args<std::optional<nlohmann::json>>("params"),
              [](State& s, std::optional<nlohmann::json> params) -> Reply { return start_run(s, params); }),
      command("analyzer_status", Runs::worker, Remote::yes, no_args, [](State&) -> Reply { return analyzer::status(); }),
      command("analyzer_cancel", Runs::worker, Remote::yes, no_args, [](State&) -> Reply { return analyzer::cancel(); }),
      command("analyzer_runs", Runs::blocking, Remote::yes, no_args, [](State&) -> Reply { return analyzer::runs(); }),
      command("analyzer_run", Runs::blocking, Remote::yes, args<std::string>("id"), [](State&, std::string id) -> Reply {
        auto run = analyzer::get_run(id);
        if (!run) return fail("no stored run '" + id + "'");
        return std::move(*run);
      }),
      command("analyzer_export", Runs::blocking, Remote::yes, args<std::string, std::string>("id", "format"),
              [](State&, std::string id, std::string format) -> Reply {
                auto text = analyzer::analyzer_export(id, format);
                if (!text) return std::unexpected(std::move(text.error()));
                return std::move(*text);
              }),
      command("analyzer_save", Runs::blocking, Remote::no, args<std::string, std::string>("id", "format"),
              [](State& s, std::string id, std::string format) -> Reply {
                auto path = analyzer::analyzer_save([&s] { return s.shell.downloads_dir(); }, id, format);
                if (!path) return std::unexpected(std::move(path.error()));
                return path->string();
              }),
  };
}

}  // namespace tw::app
