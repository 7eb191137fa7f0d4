/*
 * Starts replay sessions and reads them back. `start_session_inner` checks that the trainer is
 * usable, finds the typed coin among the small coins or the Binance perpetuals, floors the start
 * to a whole minute and checks its bounds, then hands over to `begin_session`. `begin_session`
 * loads the first view of history, refuses a window holding no bar, starts a prefetch of the three
 * days ahead, draws the blind disguise and inserts the session under `sessions_mutex`. `session`
 * reads a copy under the same lock, so readers never hold a reference into the map.
 */
#include "bt/session/session_start.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/num.h"
#include "bt/history/emit.h"
#include "bt/history/resolve.h"
#include "bt/session/prefetch.h"
#include "bt/session/state.h"
#include "bt/store/candles.h"
#include "bt/store/db_task.h"

namespace tw::bt {

namespace {

// The span past the start that the background prefetch asks for: 259,200,000 ms.
constexpr int64_t kPrefetchSpanMs = 3 * 86'400'000;

// Trims ASCII whitespace at both ends and upper-cases the rest, so " sol " becomes "SOL"; an empty
// or all-blank text gives "".
std::string search_text(std::string_view typed) {
  auto first = typed.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "";
  auto last = typed.find_last_not_of(" \t\r\n\f\v");
  std::string out(typed.substr(first, last - first + 1));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The first coin in list order wins; "SOL" matches the ticker "SOL" or, with "USDT" appended, the
// symbol "SOLUSDT", and "SOLUSDT" matches the symbol itself.
std::optional<Target> find_small_coin(const std::vector<universe::Coin>& coins, std::string_view typed) {
  const std::string wanted = search_text(typed);
  for (const auto& coin : coins)
    if (coin.symbol == wanted || coin.symbol == wanted + "USDT" || coin.ticker == wanted)
      return Target{coin.symbol, coin.source, coin.onboard_ms};
  return std::nullopt;
}

}  // namespace

Result<replay::Session> session(AppState& state, uint64_t id) {
  std::lock_guard lock(state.sessions_mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return fail("unknown session");
  return it->second;
}

// 0 and negatives become 1 and INT64_MAX becomes 100,000.
int64_t clamp_history_bars(int64_t bars) { return std::clamp<int64_t>(bars, 1, 100'000); }

net::Task<Result<SessionInfo>> begin_session(std::shared_ptr<AppState> state, Target target, std::string mode,
                                             int64_t start_ms, int64_t history_bars, model::Tf tf, bool blind, Rng rng) {
  using Out = Result<SessionInfo>;
  const int64_t bar = model::bar_ms(tf);
  const int64_t bars = clamp_history_bars(history_bars);
  // Floors both instants to their bar: with h1 (3,600,000 ms), a start at 12:34 gives a start bar
  // of 12:00, and 3 history bars give view_from 10:00 unless the listing's bar is later. floor_div
  // rounds negative times down as well.
  const int64_t start_bar = base::sat_mul(base::floor_div(start_ms, bar), bar);
  const int64_t listing_bar = base::sat_mul(base::floor_div(target.onboard_ms, bar), bar);
  // (bars - 1) × bar stays below about 8.6e12 because bars is at most 100,000 and a bar at most
  // one day.
  const int64_t view_from = std::max(base::sat_sub(start_bar, (bars - 1) * bar), listing_bar);
  auto env = state->ingest_env();
  auto view = ingest::ensure_view(env, target.symbol, target.source, tf, view_from, start_ms,
                                  emit_progress(state->emitter, "Loading candles"));
  auto loaded = co_await std::move(view);
  // A load error is passed on unchanged, before anything is inserted.
  if (!loaded) co_return Out(std::unexpected(loaded.error()));
  // A window the venue has no bars for (a gap in its history) would open an empty chart that
  // steps over nothing. A view that holds no bar by its size (one bar ending at the start) is
  // what was asked for.
  if (view_from < start_ms) {
    auto bars = co_await with_db(state->db, state->runtime, [&](db::Conn& conn) {
      return db::aggregate_cached(conn, target.symbol, target.source, view_from, start_ms, bar);
    });
    if (!bars) co_return Out(std::unexpected(bars.error()));
    // Only a bar opening inside [view_from, start_ms) counts as history.
    const bool any = std::any_of(bars->begin(), bars->end(),
                                 [&](const Candle& c) { return c.open_time >= view_from && c.open_time < start_ms; });
    if (!any) co_return Out(fail(kNoHistory));
  }

  // Nothing below suspends: a start either inserts its session or leaves none.
  spawn_prefetch(*state, target.symbol, target.source, start_ms, base::sat_add(start_ms, kPrefetchSpanMs), false);
  blind::Disguise disguise;
  // A non-blind session keeps the default disguise, so its price_scale stays 1.0.
  if (blind) disguise = blind::random_display(rng, start_ms);

  replay::Session s;
  // Taken atomically and only after the load, so concurrent starts never share an id and a start
  // that failed or was cancelled uses none.
  s.id = state->next_id.fetch_add(1);
  s.symbol = target.symbol;
  s.source = target.source;
  s.mode = std::move(mode);
  s.onboard_ms = target.onboard_ms;
  s.start_ms = start_ms;
  s.cursor_ms = start_ms;
  s.blind = blind;
  s.price_scale = disguise.price_scale;
  s.time_offset_s = blind ? disguise.time_offset_s : 0;

  SessionInfo info;
  info.id = s.id;
  if (!blind) info.symbol = s.symbol;
  info.blind = blind;
  if (blind) info.base_time_s = disguise.base_time_s;
  // Computed while `s` is still whole: the emplace below moves it away.
  info.cursor_label = replay::cursor_label(s, start_ms);
  {
    std::lock_guard lock(state->sessions_mutex);
    state->sessions.emplace(s.id, std::move(s));
  }
  co_return Out(std::move(info));
}

net::Task<Result<SessionInfo>> start_session_inner(std::shared_ptr<AppState> state, StartRequest request, Rng rng) {
  using Out = Result<SessionInfo>;
  // Checked first, so an unusable trainer answers before any network request.
  if (auto why = state->unavailable()) co_return Out(std::unexpected(*why));
  Target target;
  // Only the exact text "shitcoins" searches the small coins; any other mode resolves a Binance
  // perpetual.
  if (request.mode == "shitcoins") {
    auto env = state->universe_env();
    auto coins = co_await universe::small_coins(env, state->trader_feeds());
    if (!coins) co_return Out(std::unexpected(coins.error()));
    auto found = find_small_coin(*coins, request.symbol);
    if (!found)
      co_return Out(fail(request.symbol +
                         " is not in the shitcoin universe (Binance USDT perps outside the majors, plus Bitunix-only coins)"));
    target = std::move(*found);
  } else {
    auto env = state->universe_env();
    auto perps = co_await universe::perps_cached(env, state->trader_binance());
    if (!perps) co_return Out(std::unexpected(perps.error()));
    auto perp = universe::resolve(*perps, request.symbol);
    if (!perp) co_return Out(fail(request.symbol + " is not a Binance USDT-M perpetual"));
    target = Target{perp->symbol, "binance", perp->onboard_ms};
  }
  // Floors to the minute: a request at 12:34:56.789 starts at 12:34:00.
  const int64_t start = base::sat_mul(base::floor_div(request.start_ms, 60'000), 60'000);
  // The earliest start is one minute after the listing; a request at listing + 59,999 ms floors to
  // the listing and fails here.
  if (start < base::sat_add(target.onboard_ms, 60'000))
    co_return Out(fail(target.symbol + " has no data before " + replay::label(target.onboard_ms)));
  // The latest start is one day before the clock's now.
  if (start > base::sat_sub(state->clock->now_ms(), 86'400'000))
    co_return Out(fail("Start time must be at least one day in the past so there is something to replay"));
  auto begin = begin_session(state, std::move(target), std::move(request.mode), start, request.history_bars, request.tf,
                             request.blind, std::move(rng));
  auto info = co_await std::move(begin);
  co_return info;
}

}  // namespace tw::bt
