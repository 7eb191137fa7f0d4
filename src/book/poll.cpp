/*
 * Serves one poll of a symbol's book. It validates the symbol and tick size, fetches or creates
 * the shared state, and under its mutex updates the tick, the sample settings and the poll times.
 * It starts run_book only when the state was not already running, then builds the reply under the
 * lock. The reply holds the sync flag, the tick, the bucket widths, samples newer than since, the
 * mid, and optionally the top live levels re-bucketed.
 */
#include "book/poll.h"

#include "aggregate/views_json.h"
#include "base/clock.h"
#include "base/endpoints.h"
#include "base/symbol.h"
#include "book/run_book.h"
#include "json/json.h"
#include "net/runtime.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace tw::book {

BookDeps::BookDeps()
    : clock(&base::system_clock()),
      books(process_books()),
      rest_base(base::endpoint("binance.fapi", "https://fapi.binance.com")),
      ws_base(base::endpoint("binance.fstream", "wss://fstream.binance.com")) {}

namespace {

// Quantities summed per bucket of the given width.
std::map<int64_t, double> bucketed(const Side& side, int64_t width) {
  std::map<int64_t, double> out;
  // Floors like the samples do, so at width 5 keys 95 and 99 merge into bucket 19.
  for (const auto& [key, qty] : side) out[bucket_index(key, width)] += qty;
  return out;
}

template <class It>
nlohmann::json first_levels(It begin, It end, uint64_t count) {
  nlohmann::json out = nlohmann::json::array();
  for (It it = begin; it != end && out.size() < count; ++it)
    out.push_back(nlohmann::json::array({it->first, aggregate::number_or_null(it->second)}));
  return out;
}

nlohmann::json snap_json(const Snap& snap) {
  nlohmann::json levels = nlohmann::json::array();
  levels.get_ref<nlohmann::json::array_t&>().reserve(snap.levels.size());
  for (const SnapLevel& l : snap.levels)
    levels.push_back(nlohmann::json::array({l.index, aggregate::f32_or_null(l.bid), aggregate::f32_or_null(l.ask)}));
  // Each level is [index, bid, ask] under "l", beside the time "t" and mid "m".
  return {{"t", snap.ts}, {"m", aggregate::number_or_null(snap.mid)}, {"l", std::move(levels)}};
}

nlohmann::json reply(const BookState& state, const PollArgs& args) {
  // Falls back to the sample width, and to 1 while bucket is still 0.
  const int64_t live_width = std::max<int64_t>(1, args.live_bucket.value_or(state.bucket));
  nlohmann::json snaps = nlohmann::json::array();
  for (const Snap& snap : state.samples)
    if (snap.ts > args.since) snaps.push_back(snap_json(snap));
  const std::optional<double> mid = mid_of(state);

  nlohmann::json out = {
      {"synced", state.synced},
      {"tick", aggregate::number_or_null(state.tick)},
      {"bucket", state.bucket},
      {"live_bucket", live_width},
      {"snaps", std::move(snaps)},
      {"mid", mid ? aggregate::number_or_null(*mid) : nlohmann::json(nullptr)},
  };
  // Live levels are sent only while synced, because otherwise the sides do not follow the
  // exchange.
  if (args.live_levels > 0 && state.synced) {
    const auto bids = bucketed(state.bids, live_width);
    const auto asks = bucketed(state.asks, live_width);
    out["live"] = {{"bids", first_levels(bids.rbegin(), bids.rend(), args.live_levels)},
                   {"asks", first_levels(asks.begin(), asks.end(), args.live_levels)}};
  }
  return out;
}

}  // namespace

Result<nlohmann::json> poll(const BookDeps& deps, const PollArgs& args) {
  const std::string& symbol = args.symbol;
  // The symbol becomes part of the venue's addresses, so only a canonical one goes on.
  const double tick = base::valid_symbol(symbol) && deps.tick_size ? deps.tick_size(symbol) : 0;
  // Also rejects NaN and infinite ticks.
  if (!(tick > 0) || !std::isfinite(tick)) return fail(symbol + ": no tick size");
  if (!deps.runtime) return fail("book: no run time");

  const std::shared_ptr<BookState> state = deps.books->get_or_create(symbol);
  const int64_t now = deps.clock->now_ms();
  bool was_running = false;
  {
    std::lock_guard lock(state->mutex);
    state->last_poll_ms = now;
    // Keys and samples in the old tick unit mean nothing under the new one, so everything is
    // cleared.
    if (state->tick != tick) {
      state->samples.clear();
      state->bids.clear();
      state->asks.clear();
      state->tick = tick;
      // A running connection holds keys of the old tick: it has to start over from a snapshot.
      state->synced = false;
      if (state->running) state->resync = true;
    }
    // Polls with bucket_ticks below 1 leave the sample settings alone and do not stamp
    // last_heat_ms.
    if (args.bucket_ticks >= 1) {
      state->last_heat_ms = now;
      // The 1e-9 tolerance keeps floating noise in range_pct from wiping the history.
      const double range = std::clamp(args.range_pct, kMinRange, kMaxRange);
      if (args.bucket_ticks != state->bucket || std::abs(state->range - range) > 1e-9) {
        // Samples of a different width or range cannot be mixed with new ones.
        state->samples.clear();
        state->bucket = args.bucket_ticks;
        state->range = range;
      }
    }
    // Only the poll that switches running from false to true spawns, so concurrent polls never
    // start two tasks.
    was_running = std::exchange(state->running, true);
  }
  // Spawned outside the lock.
  if (!was_running) deps.runtime->spawn(run_book(symbol, deps, state));

  // Locked again, so the reply reflects the state including any change the task made in between.
  std::lock_guard lock(state->mutex);
  return reply(*state, args);
}

}  // namespace tw::book
