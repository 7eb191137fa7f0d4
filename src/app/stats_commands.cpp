// "get_stats": the statistics card of one perpetual.
#include "app/command_groups.h"
#include "hub/bridges.h"
#include "hub/hub.h"
#include "json/json.h"
#include "stats/compute.h"

namespace tw::app {

namespace {

// Fails at once when start has not made the hub; otherwise the card is computed from the
// statistics sources the hub bridges expose and returned as the reply.
net::Task<Reply> get_stats(State& s, std::string symbol) {
  if (!s.hub) co_return fail("the market hub is not running");
  auto sources = hub::stats_sources(s.hub);
  auto card = co_await stats::get_stats(sources, std::move(symbol));
  co_return card;
}

}  // namespace

std::vector<Command> stats_commands() {
  return {command("get_stats", Runs::worker, Remote::yes, args<std::string>("symbol"), get_stats)};
}

}  // namespace tw::app
