/*
 * Chooses a coin and a start moment for a random trainer session, then opens the session there.
 * For majors, every resolved perpetual whose listing plus the history lead falls before the last
 * possible start is a candidate; one is taken uniformly and a minute is drawn in its range. For
 * small coins, small_coin_windows builds live and recorded windows, weighted_window picks one by
 * length, and find_random_small_coin then checks the snapshot and the day's quote volume, retrying
 * up to kRandomTries. start_random_inner reads the horizon and the clock once and counts a session
 * that finds no history as one more try.
 */
#include "bt/packs/random_start.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/num.h"
#include "bt/history/resolve.h"
#include "bt/session/horizon.h"
#include "bt/session/session_start.h"
#include "bt/session/state.h"
#include "bt/store/candles.h"
#include "bt/store/db_task.h"

namespace tw::bt {

namespace {

// The span summed by the liquidity test: the day of one-minute candles ending at the start.
constexpr int64_t kLiquidityDayMs = 86'400'000;
// How far back coverage_window_start lets "ls", "oi" and "taker" starts reach from now.
constexpr int64_t kPositioningReachMs = 2'419'200'000;  // 28 days
constexpr int64_t kMarketCapReachMs = 31'104'000'000;   // 360 days

// Rounds down to a whole minute, e.g. 125'000 gives 120'000, so a start can fall up to a minute
// below the first instant it was drawn from.
int64_t floor_minute(int64_t ms) { return base::sat_mul(base::floor_div(ms, 60'000), 60'000); }

// The excluded end of every start range: now minus the horizon minus kRandomRoomMs, saturating.
// With a 14-day horizon it is now minus 16 days.
int64_t last_random_start(int64_t now_ms, int64_t horizon_ms) {
  return base::sat_sub(base::sat_sub(now_ms, horizon_ms), kRandomRoomMs);
}

// Uniform in [first, last), first < last.
int64_t draw_in(Rng& rng, int64_t first, int64_t last) {
  // The distribution's bounds are inclusive, hence last - 1; with first >= last the range would be
  // invalid, so callers check first < last beforehand.
  std::uniform_int_distribution<int64_t> in(first, last - 1);
  return in(rng);
}

// The length of [first, last) without overflow, first < last.
uint64_t span_of(int64_t first, int64_t last) { return static_cast<uint64_t>(last) - static_cast<uint64_t>(first); }

}  // namespace

namespace blind {

// E.g. on h1, 10 bars are clamped to 50 and give 50 hours, and 1000 bars give 500 hours.
int64_t lead_ms(model::Tf tf, int64_t history_bars) {
  return model::bar_ms(tf) * std::clamp<int64_t>(history_bars, 50, 500);
}

std::optional<int64_t> pick_start(Rng& rng, int64_t onboard_ms, model::Tf tf, int64_t history_bars, int64_t now_ms,
                                  int64_t horizon_ms) {
  // Saturating, so a listing near the top of the range cannot wrap to an early first start.
  const int64_t first = base::sat_add(onboard_ms, lead_ms(tf, history_bars));
  const int64_t last = last_random_start(now_ms, horizon_ms);
  // A coin listed exactly lead before the last start has first == last and no possible start.
  if (last <= first) return std::nullopt;
  return floor_minute(draw_in(rng, first, last));
}

}  // namespace blind

// Each major is equally likely, however long its start range, and the target's source is always
// "binance" with recorded false.
Result<RandomPick> choose_random(const std::vector<universe::Major>& majors, const std::vector<binance::Perp>& perps,
                                 model::Tf tf, int64_t history_bars, int64_t now_ms, int64_t horizon_ms, Rng& rng) {
  const int64_t last = last_random_start(now_ms, horizon_ms);
  const int64_t lead = blind::lead_ms(tf, history_bars);
  std::vector<binance::Perp> candidates;
  for (const auto& major : majors) {
    auto perp = universe::resolve(perps, major.symbol);
    // The same strict test as pick_start, so every candidate has a non-empty range; majors without
    // a resolved perpetual are skipped.
    if (perp && base::sat_add(perp->onboard_ms, lead) < last) candidates.push_back(std::move(*perp));
  }
  if (candidates.empty()) return fail("No coin has enough history for this timeframe and history length");
  std::uniform_int_distribution<size_t> which(0, candidates.size() - 1);
  const auto& perp = candidates[which(rng)];
  auto start = blind::pick_start(rng, perp.onboard_ms, tf, history_bars, now_ms, horizon_ms);
  if (!start) return fail("No coin has enough history for this timeframe and history length");
  return RandomPick{Target{perp.symbol, "binance", perp.onboard_ms}, *start, false};
}

// A start must lie within the reach of every kind, so the latest reach wins: {"mcap", "oi"} gives
// now minus 28 days. Unrecognised kinds add no limit, and with none recognised there is no limit
// at all.
std::optional<int64_t> coverage_window_start(std::span<const std::string> kinds, int64_t now_ms) {
  std::optional<int64_t> out;
  for (const auto& kind : kinds) {
    std::optional<int64_t> from;
    if (kind == "ls" || kind == "oi" || kind == "taker") from = base::sat_sub(now_ms, kPositioningReachMs);
    else if (kind == "mcap") from = base::sat_sub(now_ms, kMarketCapReachMs);
    if (from && (!out || *from > *out)) out = from;
  }
  return out;
}

// Windows are half-open [first, last) with last at most the last possible start. With no kinds,
// each coin gives one window from listing plus lead. With kinds, only Binance coins count: a live
// window from the later of that and the coverage start, plus recorded ranges clipped to before the
// coverage start. E.g. with "oi", a recorded range from 2 days before to 1 day after the 28-day
// limit is cut at the limit, and a range wholly after it is dropped, since the live window already
// spans it.
std::vector<StartWindow> small_coin_windows(const std::vector<universe::Coin>& coins,
                                            std::span<const std::string> kinds, model::Tf tf, int64_t history_bars,
                                            int64_t now_ms, int64_t horizon_ms, const recorder::CoverageMap& ranges) {
  const auto coverage = coverage_window_start(kinds, now_ms);
  const int64_t lead = blind::lead_ms(tf, history_bars);
  const int64_t last = last_random_start(now_ms, horizon_ms);
  std::vector<StartWindow> out;
  for (size_t i = 0; i < coins.size(); ++i) {
    const auto& coin = coins[i];
    const int64_t earliest = base::sat_add(coin.onboard_ms, lead);
    if (kinds.empty()) {
      if (earliest < last) out.push_back({i, earliest, last, false});
      continue;
    }
    // The Bitunix coins lack the positioning, open-interest and market-cap data.
    if (coin.source != "binance") continue;
    // With no recognised kind the live window is the full range and the recorded ranges below are
    // kept whole, so they may overlap it.
    const int64_t live_first = coverage ? std::max(earliest, *coverage) : earliest;
    if (live_first < last) out.push_back({i, live_first, last, false});
    auto recorded = ranges.find(coin.symbol);
    if (recorded == ranges.end()) continue;
    for (const auto& [range_start, range_end] : recorded->second) {
      // A recorded range is clipped to the coin's own lead after listing and to the last possible
      // start.
      const int64_t first = std::max(range_start, earliest);
      int64_t end = std::min(range_end, last);
      if (first >= end) continue;
      if (coverage) {
        // A recorded range starting at or after the coverage start lies inside the live window and
        // is left out.
        if (first >= *coverage) continue;
        end = std::min(end, *coverage);
      }
      out.push_back({i, first, end, true});
    }
  }
  return out;
}

// Returns an index by cumulative weight. E.g. lengths 1'000'000, 3'000'000 and 1'000 get weights
// 1'000'000, 3'000'000 and the floor 300'000, total 4'300'000; a draw of 1'200'000 passes the
// first weight, leaves 200'000 and lands in the second window.
std::optional<size_t> weighted_window(const std::vector<StartWindow>& windows, Rng& rng) {
  if (windows.empty()) return std::nullopt;
  std::vector<uint64_t> weights;
  weights.reserve(windows.size());
  // The floor keeps a very short window drawable with a fixed least chance.
  for (const auto& w : windows) weights.push_back(std::max(span_of(w.first, w.last), kMinWindowWeight));
  // Windows reaching back to extreme listing times could overflow the sum: halve every weight until
  // it fits, which keeps the proportions to within a part in 2^40.
  uint64_t total = 0;
  for (;;) {
    total = 0;
    bool overflow = false;
    for (uint64_t w : weights) {
      if (w > std::numeric_limits<uint64_t>::max() - total) {
        overflow = true;
        break;
      }
      total += w;
    }
    if (!overflow) break;
    // Weights never fall below one, so no window becomes undrawable and the total stays positive.
    for (uint64_t& w : weights) w = std::max<uint64_t>(w / 2, 1);
  }
  // total is at least one here because windows is non-empty and each weight is at least one.
  std::uniform_int_distribution<uint64_t> draw(0, total - 1);
  uint64_t at = draw(rng);
  for (size_t i = 0; i < weights.size(); ++i) {
    if (at < weights[i]) return i;
    at -= weights[i];
  }
  return weights.size() - 1;
}

// Two draws: a window by weight, then a uniform minute inside it, so start times spread roughly
// evenly over the total length of all windows. The window's recorded flag is passed on to the
// pick.
std::optional<RandomPick> pick_small_coin(const std::vector<universe::Coin>& coins,
                                          std::span<const std::string> kinds, model::Tf tf, int64_t history_bars,
                                          int64_t now_ms, int64_t horizon_ms, const recorder::CoverageMap& ranges,
                                          Rng& rng) {
  const auto windows = small_coin_windows(coins, kinds, tf, history_bars, now_ms, horizon_ms, ranges);
  const auto chosen = weighted_window(windows, rng);
  if (!chosen) return std::nullopt;
  const auto& window = windows[*chosen];
  const auto& coin = coins[window.coin];
  const int64_t start = floor_minute(draw_in(rng, window.first, window.last));
  return RandomPick{Target{coin.symbol, coin.source, coin.onboard_ms}, start, window.recorded};
}

// The fetch spans [start minus a day, to]; without through_start, `to` is capped at the current
// minute so no future range is requested. The read then covers [from, start_ms] from the store,
// and an empty read sums to zero. Any fetch or read error is returned as is.
net::Task<Result<double>> day_quote_volume(std::shared_ptr<AppState> state, Target target, int64_t start_ms,
                                           int64_t now_ms, bool through_start) {
  using Out = Result<double>;
  const int64_t from = base::sat_sub(start_ms, kLiquidityDayMs);
  const int64_t to = through_start ? start_ms : std::min(start_ms, floor_minute(now_ms));
  auto env = state->ingest_env();
  auto fetch = ingest::ensure_range(env, target.symbol, target.source, from, to, nullptr);
  auto fetched = co_await std::move(fetch);
  if (!fetched) co_return Out(std::unexpected(fetched.error()));
  auto read = co_await with_db(state->db, state->runtime, [&](db::Conn& conn) {
    return through_start ? db::reveal_1m(conn, target.symbol, target.source, from, start_ms)
                         : db::visible_1m(conn, target.symbol, target.source, from, start_ms);
  });
  if (!read) co_return Out(std::unexpected(read.error()));
  double sum = 0;
  for (const auto& candle : *read) sum += candle.quote_volume;
  co_return Out(sum);
}

namespace {

// Formats the liquidity threshold for the error messages: %.0f rounds to a whole number, e.g. 5e6
// gives "5000000", and non-finite values are written as words.
std::string whole_dollars(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

}  // namespace

// `spent` aliases the caller's counter when given, so tries spent here and in earlier calls share
// one limit; a count already at kRandomTries returns the exhaustion error at once. The coin list
// and, only when kinds are required, the recorded ranges for their mask are read once before the
// loop. Each try then draws a pick, checks a recorded pick for a snapshot within kSnapshotAgeMs,
// and checks the day's quote volume before the start against min_volume.
net::Task<Result<RandomPick>> find_random_small_coin(std::shared_ptr<AppState> state, const RandomRequest& request,
                                                     int64_t now_ms, int64_t horizon_ms, Rng& rng, int* tries) {
  int own_tries = 0;
  int& spent = tries ? *tries : own_tries;
  using Out = Result<RandomPick>;
  auto env = state->universe_env();
  auto listed = universe::small_coins(env, state->trader_feeds());
  auto coins = co_await std::move(listed);
  if (!coins) co_return Out(std::unexpected(coins.error()));
  const std::vector<std::string> kinds = request.required.value_or(std::vector<std::string>{});
  const double min_volume = request.min_volume.value_or(kDefaultMinVolume);
  recorder::CoverageMap ranges;
  if (!kinds.empty()) {
    const int64_t mask = recorder::required_mask(kinds);
    auto read = co_await with_db(state->db, state->runtime, [&](db::Conn& conn) { return recorder::ranges(conn, mask); });
    if (!read) co_return Out(std::unexpected(read.error()));
    ranges = std::move(*read);
  }
  while (spent < kRandomTries) {
    ++spent;
    auto pick = pick_small_coin(*coins, kinds, request.tf, request.history_bars, now_ms, horizon_ms, ranges, rng);
    // The windows depend only on arguments fixed for the whole search, so no further try could
    // find one.
    if (!pick) co_return Out(fail("No coin satisfies the required data coverage for this history length"));
    if (pick->recorded) {
      auto near = co_await with_db(state->db, state->runtime, [&](db::Conn& conn) {
        return recorder::snapshot_at(conn, pick->target.symbol, pick->start_ms, kSnapshotAgeMs);
      });
      if (!near) co_return Out(std::unexpected(near.error()));
      // A recorded range without a nearby snapshot spends the try and draws again.
      if (!*near) continue;
    }
    auto volume = day_quote_volume(state, pick->target, pick->start_ms, now_ms, false);
    auto sum = co_await std::move(volume);
    if (!sum) co_return Out(std::unexpected(sum.error()));
    // A NaN sum or least volume fails the comparison and so the try.
    if (!(*sum >= min_volume)) continue;
    co_return Out(std::move(*pick));
  }
  co_return Out(fail("Could not find a coin with 24h volume >= $" + whole_dollars(min_volume) +
                     " at a random time; lower the liquidity filter"));
}

// Checks availability, the mode and the history length before any data is loaded, then reads the
// horizon and the clock once for every try. The majors lists are loaded once before the loop. A
// pick goes to begin_session; success and any error other than kNoHistory are returned directly,
// and kNoHistory draws again until kRandomTries tries are spent.
net::Task<Result<SessionInfo>> start_random_inner(std::shared_ptr<AppState> state, RandomRequest request, Rng rng) {
  using Out = Result<SessionInfo>;
  if (auto why = state->unavailable()) co_return Out(std::unexpected(*why));
  if (request.mode != "majors" && request.mode != "shitcoins") co_return Out(fail("Unknown mode " + request.mode));
  request.history_bars = clamp_history_bars(request.history_bars);
  const int64_t horizon = co_await with_db(state->db, state->runtime, [](db::Conn& conn) { return horizon_ms(conn); });
  const int64_t now = state->clock->now_ms();
  // A pick whose first view turns out to hold no bar is one more failed try.
  const std::string mode = request.mode;
  int tries = 0;
  std::vector<universe::Major> majors;
  std::vector<binance::Perp> perps;
  if (mode == "majors") {
    auto env = state->universe_env();
    auto load_majors = universe::majors(env, state->trader_binance());
    auto listed = co_await std::move(load_majors);
    if (!listed) co_return Out(std::unexpected(listed.error()));
    majors = std::move(listed->list);
    auto load_perps = universe::perps_cached(env, state->trader_binance());
    auto traded = co_await std::move(load_perps);
    if (!traded) co_return Out(std::unexpected(traded.error()));
    perps = std::move(*traded);
  }
  for (;;) {
    Result<RandomPick> pick;
    if (mode == "majors") {
      // Majors tries are counted here; small-coin tries are counted inside find_random_small_coin
      // through &tries.
      ++tries;
      pick = choose_random(majors, perps, request.tf, request.history_bars, now, horizon, rng);
    } else {
      // Passing &tries makes each search continue the count, so rejected sessions and failed picks
      // together stay within kRandomTries.
      auto search = find_random_small_coin(state, request, now, horizon, rng, &tries);
      pick = co_await std::move(search);
    }
    if (!pick) co_return Out(std::unexpected(pick.error()));
    auto begin = begin_session(state, std::move(pick->target), mode, pick->start_ms, request.history_bars, request.tf,
                               request.blind, Rng(rng()));
    auto info = co_await std::move(begin);
    if (info || info.error().message != kNoHistory) co_return info;
    // The limit error repeats the wording each mode's own search uses when it runs out.
    if (tries >= kRandomTries)
      co_return Out(fail(mode == "majors" ? "No coin has enough history for this timeframe and history length"
                                          : "Could not find a coin with 24h volume >= $" +
                                                whole_dollars(request.min_volume.value_or(kDefaultMinVolume)) +
                                                " at a random time; lower the liquidity filter"));
  }
}

}  // namespace tw::bt
