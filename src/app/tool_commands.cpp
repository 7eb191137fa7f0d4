// The market tools' commands: the routed JSON fetch of the page, and the scanner and analysis jobs.
// Only a tool error's message reaches the caller.
#include "app/command_groups.h"
#include "control/fetch.h"
#include "control/tool_commands.h"
#include "hub/hub.h"
#include "json/json.h"

namespace tw::app {

namespace {

// Turns a tool result into a reply: on error only the message text is kept and the error's other
// fields are dropped; on success the JSON is moved into the reply.
Reply reply_of(control::ToolResult<nlohmann::json> r) {
  if (!r) return fail(std::move(r.error().message));
  return std::move(*r);
}

}  // namespace

std::vector<Command> tool_commands() {
  return {
      // One JSON address of the allow-list, at the priority of a user waiting for it.
      command("fetch_json", Runs::worker, Remote::yes, args<std::string>("url"),
              [](State& s, std::string url) -> net::Task<Reply> {
                // The REST client comes from the hub, so without the hub there is nothing to route
                // the fetch through.
                if (!s.hub) co_return fail("the market hub is not running");
                std::shared_ptr<reliability::Rest> rest = s.hub->rest();
                co_return co_await control::fetch::fetch_routed_as(*rest, std::move(url), reliability::Prio::foreground);
              }),
      command("tool_scan_start", Runs::worker, Remote::yes,
              args<std::optional<std::vector<std::string>>, std::optional<double>>("modes", "minVolume"),
              [](State& s, std::optional<std::vector<std::string>> modes, std::optional<double> min_volume) -> Reply {
                // jobs stays null until start makes it, so each tool command checks it before
                // dereferencing.
                if (!s.jobs) return fail("the market tools are not running");
                return reply_of(control::scan_start(*s.jobs, std::move(modes), min_volume));
              }),
      command("tool_analysis_start", Runs::worker, Remote::yes, args<std::vector<std::string>>("tickers"),
              [](State& s, std::vector<std::string> tickers) -> Reply {
                if (!s.jobs) return fail("the market tools are not running");
                // The ticker list is limited by control::kMaxTickers, and the last argument is a
                // default-constructed options value.
                return reply_of(control::analysis_start_opts(*s.jobs, tickers, control::kMaxTickers, {}));
              }),
      command("tool_job_get", Runs::worker, Remote::yes,
              args<std::string, std::optional<double>, std::optional<uint64_t>>("jobId", "wait", "since"),
              [](State& s, std::string id, std::optional<double> wait, std::optional<uint64_t> since) -> net::Task<Reply> {
                if (!s.jobs) co_return fail("the market tools are not running");
                // The only tool command that suspends: job_get is awaited and is given the shared
                // pointer rather than a reference, while wait and since stay empty when the caller
                // leaves them out.
                auto got = co_await control::job_get(s.jobs, std::move(id), wait, since);
                co_return reply_of(std::move(got));
              }),
      command("tool_job_cancel", Runs::worker, Remote::yes, args<std::string>("jobId"),
              [](State& s, std::string id) -> Reply {
                if (!s.jobs) return fail("the market tools are not running");
                return reply_of(control::job_cancel(*s.jobs, id));
              }),
  };
}

}  // namespace tw::app
