// The move analyzer's commands: the live status of the current or last run, asking it to stop, and
// the stored runs.
#include <nlohmann/json.hpp>

#include "analyzer/runner.h"
#include "analyzer/runs.h"
#include "app/command_groups.h"
#include "app/feed_host.h"

namespace tw::app {

namespace {

// Starts a run with the given body on the hub's run time. Joins the table with the run pipeline, so
// that no command ever starts a run that does nothing.
[[maybe_unused]] Reply start_run(State& s, const std::optional<nlohmann::json>& params, analyzer::RunBody body) {
  if (!s.hub) return fail("the market hub is not running");
  return analyzer::analyzer_start(feed_host(s.hub), params, std::move(body));
}

}  // namespace

std::vector<Command> analyzer_commands() {
  return {
      command("analyzer_status", Runs::worker, Remote::yes, no_args, [](State&) -> Reply { return analyzer::status(); }),
      command("analyzer_cancel", Runs::worker, Remote::yes, no_args, [](State&) -> Reply { return analyzer::cancel(); }),
      command("analyzer_runs", Runs::blocking, Remote::yes, no_args, [](State&) -> Reply { return analyzer::runs(); }),
      command("analyzer_run", Runs::blocking, Remote::yes, args<std::string>("id"), [](State&, std::string id) -> Reply {
        auto run = analyzer::get_run(id);
        if (!run) return fail("no stored run '" + id + "'");
        return std::move(*run);
      }),
  };
}

}  // namespace tw::app
