// "book_poll": the order-book samples and current levels of one symbol.
#include "app/command_groups.h"
#include "book/poll.h"
#include "hub/hub.h"
#include "json/json.h"

namespace tw::app {

namespace {

// Builds what a poll needs: the hub's REST client, the runtime and a tick-size lookup. The lookup
// holds only a weak pointer to the hub, so it never keeps the hub alive. It answers 0 once the hub
// is gone or when the symbol has no metadata.
book::BookDeps book_deps(State& s) {
  book::BookDeps deps;
  deps.rest = s.hub->rest();
  deps.runtime = &s.runtime;
  std::weak_ptr<hub::Hub> weak = s.hub;
  deps.tick_size = [weak](std::string_view symbol) -> double {
    auto hub = weak.lock();
    if (!hub) return 0;
    auto meta = hub->meta(std::string(symbol));
    return meta ? meta->tick_size : 0;
  };
  return deps;
}

}  // namespace

std::vector<Command> book_commands() {
  return {
      command("book_poll", Runs::worker, Remote::yes,
              args<std::string, int64_t, double, int64_t, uint64_t, std::optional<int64_t>>(
                  "symbol", "bucketTicks", "rangePct", "since", "liveLevels", "liveBucket"),
              [](State& s, std::string symbol, int64_t bucket_ticks, double range_pct, int64_t since,
                 uint64_t live_levels, std::optional<int64_t> live_bucket) -> Reply {
                if (!s.hub) return fail("the market hub is not running");
                // The static is built once, from the State of the first call that gets past the
                // hub check. Every later call reuses that REST client and tick lookup, even if the
                // hub has been replaced since.
                static const book::BookDeps deps = book_deps(s);  // one registry and gateway per process
                book::PollArgs a;
                a.symbol = std::move(symbol);
                a.bucket_ticks = bucket_ticks;
                a.range_pct = range_pct;
                a.since = since;
                a.live_levels = live_levels;
                a.live_bucket = live_bucket;
                return book::poll(deps, a);
              }),
  };
}

}  // namespace tw::app
