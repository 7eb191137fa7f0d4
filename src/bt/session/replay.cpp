/*
 * Serves a session's chart, its step forward and the post-decision reveal from the trainer
 * database. get_chart_inner and step_inner work on a copy of the session: they have the ingest
 * layer load the range they need, showing progress, then read through with_db. step_inner also
 * loads funding for a live trade and starts the background prefetch of the next three days. It
 * commits the advanced trade and the cursor in one section that holds the sessions mutex and then
 * the database mutex. reveal_chart reads only the database, under its mutex. window and chart_bars
 * share the bar arithmetic: floor to a bar, clamp the count, scale prices and shift times into
 * seconds.
 */
#include "bt/session/replay.h"
#include "bt/sim/json_num.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "base/num.h"
#include "bt/history/emit.h"
#include "bt/session/horizon.h"
#include "bt/session/prefetch.h"
#include "bt/session/session_start.h"
#include "bt/session/state.h"
#include "bt/session/trade_commands.h"
#include "bt/store/candles.h"
#include "bt/store/coverage.h"
#include "bt/store/db_task.h"
#include "bt/store/market_tables.h"
#include "bt/store/settings.h"

namespace tw::bt {

namespace {

using nlohmann::ordered_json;

constexpr int64_t kMinute = 60'000;
// Three days in ms: the span the background prefetch loads past each step's new cursor.
constexpr int64_t kPrefetchSpanMs = 3 * 86'400'000;
// Size in bytes of steps.log beyond which step_log deletes the file before appending.
constexpr uintmax_t kStepLogLimit = 2'000'000;

// JSON has no NaN or infinity, so such prices become null and the payload stays valid JSON.
nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Start of the current minute by the state's clock; floor_div keeps times before the epoch on the
// earlier minute. Steps and reveals never end past it.
int64_t present_minute(const AppState& state) { return base::floor_div(state.clock->now_ms(), kMinute) * kMinute; }

}  // namespace

namespace replay {

// Keys go out in a fixed order; each price and volume passes through finite_or_null, and times are
// written as they are.
ordered_json to_json(const ChartPayload& payload) {
  ordered_json bars = ordered_json::array();
  for (const auto& b : payload.bars) {
    ordered_json bar;
    bar["time"] = b.time;
    bar["open"] = finite_or_null(b.open);
    bar["high"] = finite_or_null(b.high);
    bar["low"] = finite_or_null(b.low);
    bar["close"] = finite_or_null(b.close);
    bar["volume"] = finite_or_null(b.volume);
    bars.push_back(std::move(bar));
  }
  ordered_json out;
  out["bars"] = std::move(bars);
  out["cursor_time"] = payload.cursor_time;
  out["cursor_label"] = payload.cursor_label;
  out["exhausted"] = payload.exhausted;
  return out;
}

// Example: end 10:30, 1h bars, 3 bars: floor gives bar 10, plus 1 minus 3 gives 8, so the start is
// 08:00. Saturating arithmetic keeps extreme inputs from overflowing.
Window window(int64_t end_ms, int64_t bar_ms, int64_t bars, int64_t listing_ms) {
  const int64_t wanted = clamp_bars(bars);
  const int64_t first = base::sat_mul(base::sat_add(base::floor_div(end_ms, bar_ms), 1 - wanted), bar_ms);
  const int64_t floor_bound = base::sat_mul(base::floor_div(listing_ms, bar_ms), bar_ms);
  // Exhausted also when the wanted start equals the listing's bar exactly, not only when it lies
  // before it.
  return {std::max(first, floor_bound), first <= floor_bound};
}

Result<ChartPayload> chart_bars(db::Conn& conn, const std::string& symbol, const std::string& source, int64_t end_ms,
                                model::Tf tf, int64_t bars, double price_scale, int64_t listing_ms, int64_t time_offset_s) {
  const int64_t bar = model::bar_ms(tf);
  const Window w = window(end_ms, bar, bars, listing_ms);
  auto read = db::aggregate_cached(conn, symbol, source, w.start, end_ms, bar);
  if (!read) return std::unexpected(read.error());
  ChartPayload out;
  for (const auto& c : *read) {
    // The bar opening at end_ms is dropped, so a cursor on a boundary yields one bar fewer than
    // asked. A cursor inside a bar keeps that forming bar.
    if (c.open_time < w.start || c.open_time >= end_ms) continue;
    // Open time goes from ms to seconds plus time_offset_s; OHLC are multiplied by price_scale;
    // volume stays the real quote volume.
    out.bars.push_back({base::sat_add(c.open_time / 1000, time_offset_s), c.o * price_scale, c.h * price_scale,
                        c.l * price_scale, c.c * price_scale, c.quote_volume});
  }
  out.cursor_time = base::sat_add(end_ms / 1000, time_offset_s);
  out.exhausted = w.exhausted;
  return out;
}

}  // namespace replay

nlohmann::json candle_rows(const std::vector<Candle>& candles) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& c : candles)
    rows.push_back({c.open_time, finite_or_null(c.o), finite_or_null(c.h), finite_or_null(c.l), finite_or_null(c.c),
                    finite_or_null(c.quote_volume)});
  return rows;
}

// Only an empty parent path, a bare file name, writes nothing. A failed size read, such as a
// missing file, skips the deletion, and a failed open is silent.
void step_log(const std::filesystem::path& db_path, const std::string& line) {
  const auto folder = db_path.parent_path();
  if (folder.empty()) return;
  const auto file = folder / "steps.log";
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kStepLogLimit) std::filesystem::remove(file, ec);
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    // Stamped with ingest's wall clock, not the state's clock.
    std::fprintf(f, "%lld %s\n", static_cast<long long>(ingest::now_ms()), line.c_str());
    std::fclose(f);
  }
}

int64_t clamp_bars(int64_t bars) { return std::clamp<int64_t>(bars, 1, 100'000); }
int64_t clamp_reveal_bars(int64_t bars) { return std::clamp<int64_t>(bars, 0, 100'000); }

net::Task<Result<replay::ChartPayload>> get_chart_inner(std::shared_ptr<AppState> state, uint64_t id, model::Tf tf,
                                                        int64_t bars) {
  using Out = Result<replay::ChartPayload>;
  // Works on a copy, so no sessions lock is held across the awaits. The chart shows the cursor as
  // it was when the copy was taken.
  auto copy = session(*state, id);
  if (!copy) co_return Out(std::unexpected(copy.error()));
  const auto w = replay::window(copy->cursor_ms, model::bar_ms(tf), bars, copy->onboard_ms);
  auto env = state->ingest_env();
  auto load = ingest::ensure_view(env, copy->symbol, copy->source, tf, w.start, copy->cursor_ms,
                                  emit_progress(state->emitter, "Loading history"));
  auto loaded = co_await std::move(load);
  if (!loaded) co_return Out(std::unexpected(loaded.error()));
  const replay::Session& s = *copy;
  // The lambda captures s by reference. copy lives in this coroutine's frame until the await
  // returns.
  auto payload = co_await with_db(state->db, state->runtime, [&s, tf, bars](db::Conn& conn) {
    return replay::chart_bars(conn, s.symbol, s.source, s.cursor_ms, tf, bars, s.price_scale, s.onboard_ms,
                              s.time_offset_s);
  });
  if (!payload) co_return Out(std::unexpected(payload.error()));
  // chart_bars leaves the label empty, so it is filled here from the session's blind or real
  // labelling.
  payload->cursor_label = replay::cursor_label(s, s.cursor_ms);
  co_return payload;
}

ordered_json to_json(const StepReply& reply) {
  ordered_json out;
  out["cursor_label"] = reply.cursor_label;
  out["paused_on_event"] = reply.paused_on_event;
  out["trade"] = reply.trade;
  return out;
}

net::Task<Result<StepReply>> step_inner(std::shared_ptr<AppState> state, uint64_t id, model::Tf tf, int64_t n,
                                        Gate gate) {
  using Out = Result<StepReply>;
  auto copy = session(*state, id);
  if (!copy) co_return Out(std::unexpected(copy.error()));
  if (copy->decided) co_return Out(fail("This session is finished"));
  const int64_t bar = model::bar_ms(tf);
  // Target: n bars past the bar that holds the cursor. Example: cursor 12:30, 1h, n 1: bar 12 plus
  // 1 gives 13:00. An n of 0 clamps to 1.
  const int64_t target = base::sat_mul(base::sat_add(base::floor_div(copy->cursor_ms, bar), clamp_bars(n)), bar);
  // Capped at the present minute. If that is not past the cursor, there is nothing to step.
  int64_t next_cursor = std::min(target, present_minute(*state));
  if (next_cursor <= copy->cursor_ms) co_return Out(fail("End of available data"));

  auto env = state->ingest_env();
  {
    auto load = ingest::ensure_range(env, copy->symbol, copy->source, copy->cursor_ms, next_cursor,
                                     emit_progress(state->emitter, "Loading candles"));
    auto loaded = co_await std::move(load);
    if (!loaded) {
      // The offline-mode failure is recognised by its message prefix and gets its own text; other
      // errors pass through.
      if (loaded.error().message.starts_with("offline mode")) co_return Out(fail("End of the downloaded data (offline)"));
      co_return Out(std::unexpected(loaded.error()));
    }
  }
  // Started only after the needed range is stored; whether it was dropped is ignored. Funding is
  // asked for whenever the session has a trade, even a closed one.
  spawn_prefetch(*state, copy->symbol, copy->source, next_cursor, base::sat_add(next_cursor, kPrefetchSpanMs),
                 copy->trade.has_value());

  std::vector<Candle> candles;
  std::vector<sim::FundingEvent> funding;
  // Only a trade that is not closed gets candles and funding. A closed one steps with both vectors
  // empty.
  const bool live_trade = copy->trade && copy->trade->status != sim::Status::Closed;
  if (live_trade) {
    const auto& t = *copy->trade;
    if (copy->source == "binance") {
      auto load = ingest::ensure_funding(env, state->trader_binance(), copy->symbol, t.placed_ms, next_cursor);
      auto funded = co_await std::move(load);
      if (!funded) co_return Out(std::unexpected(funded.error()));
    }
    const replay::Session& s = *copy;
    // Kept as a named lambda because it runs again after a reload. It reads from the trade's
    // next_ms, not the cursor.
    auto read = [&s, &t, next_cursor](db::Conn& conn) -> Result<std::vector<Candle>> {
      return db::visible_1m(conn, s.symbol, s.source, t.next_ms, next_cursor);
    };
    auto first = co_await with_db(state->db, state->runtime, read);
    if (!first) co_return Out(std::unexpected(first.error()));
    candles = std::move(*first);
    auto rates = co_await with_db(state->db, state->runtime, [&s, &t, next_cursor](db::Conn& conn) {
      return db::funding_between(conn, s.symbol, base::sat_sub(t.placed_ms, 1), next_cursor);
    });
    if (!rates) co_return Out(std::unexpected(rates.error()));
    for (const auto& r : *rates) funding.push_back({r.funding_time, r.rate});
    // A stretch of more than two minutes without one candle has a stale coverage record: load it again.
    if (candles.empty() && next_cursor - t.next_ms >= 120'001) {
      auto dropped = co_await with_db(state->db, state->runtime, [&s, &t, next_cursor](db::Conn& conn) {
        return coverage::drop_overlapping(conn, s.symbol, s.source, t.next_ms, next_cursor);
      });
      if (!dropped) co_return Out(std::unexpected(dropped.error()));
      auto reload = ingest::ensure_range(env, copy->symbol, copy->source, t.next_ms, next_cursor,
                                         emit_progress(state->emitter, "Reloading candles"));
      auto reloaded = co_await std::move(reload);
      if (!reloaded) co_return Out(std::unexpected(reloaded.error()));
      auto again = co_await with_db(state->db, state->runtime, read);
      if (!again) co_return Out(std::unexpected(again.error()));
      candles = std::move(*again);
      if (candles.empty())
        co_return Out(fail("No 1m candles for this stretch: the trade cannot be simulated through it. Press Cancel/No "
                           "trade or try again."));
    }
  }
  auto pause_setting = co_await with_db(state->db, state->runtime, [](db::Conn& conn) -> Result<bool> {
    auto stored = db::get_setting(conn, "pause_on_event");
    if (!stored) return std::unexpected(stored.error());
    // A missing or non-boolean setting means pause; only a stored false turns pausing off.
    return !*stored || !(*stored)->is_boolean() || (*stored)->get<bool>();
  });
  if (!pause_setting) co_return Out(std::unexpected(pause_setting.error()));
  const bool pause = *pause_setting;

  // One locked section, sessions then database: the trade is advanced on a copy, the final cursor
  // settled and its close read; only then are trade and cursor written back.
  const int64_t cursor_before = copy->cursor_ms;
  // Checked once, before the section. A cancel arriving after this point does not stop the
  // write-back.
  if (!may_commit(gate)) co_return Out(fail("Cancelled"));
  auto section = [&]() -> Out {
    std::lock_guard sessions_lock(state->sessions_mutex);
    auto it = state->sessions.find(id);
    // The session may have vanished or been decided since the copy, so both are checked again
    // under the lock.
    if (it == state->sessions.end()) return fail("unknown session");
    replay::Session& stored = it->second;
    if (stored.decided) return fail("This session is finished");
    // The stored trade stays untouched until the write-back. A failing close read returns with the
    // session as it was.
    std::optional<sim::SimState> trade = stored.trade;
    int64_t cursor = next_cursor;
    bool paused = false;
    if (trade && trade->status != sim::Status::Closed) {
      const bool stopped = trade->advance(candles, funding, pause);
      // A stop ending exactly at the stretch's end, an event in its last minute, is no pause.
      // Example: 1h step from 12:30 with the entry filled in the first minute: next_ms 12:31 is
      // before 13:00, so the cursor becomes 12:31 and paused is true.
      if (stopped && trade->next_ms < cursor) {
        cursor = trade->next_ms;
        paused = true;
      }
    }
    std::optional<double> market;
    {
      // The database mutex is taken inside the sessions lock, in that order.
      std::lock_guard db_lock(state->db->mutex);
      auto close = db::last_visible_close(state->db->conn, stored.symbol, stored.source, cursor);
      if (!close) return std::unexpected(close.error());
      market = *close;
    }
    // Logged for every session with a trade, closed ones included, before anything is written
    // back.
    if (trade)
      step_log(state->db_path, fmt::format("s{} {}->{} bars={} next_t={} status={} paused={}", id, cursor_before, cursor,
                                           candles.size(), trade->next_ms, sim::text_of(trade->status), paused));
    stored.trade = std::move(trade);
    stored.cursor_ms = cursor;
    StepReply reply;
    reply.cursor_label = replay::cursor_label(stored, cursor);
    reply.paused_on_event = paused;
    reply.trade = stored.trade ? trade::view(*stored.trade, market, stored.price_scale, stored.time_offset_s)
                               : ordered_json(nullptr);
    return reply;
  };
  // The whole locked section runs through the runtime's blocking call.
  auto out = co_await state->runtime->blocking(section);
  co_return out;
}

Result<replay::ChartPayload> reveal_chart(AppState& state, uint64_t id, model::Tf tf, int64_t bars_back,
                                          int64_t bars_after) {
  auto s = session(state, id);
  if (!s) return std::unexpected(s.error());
  // Only a decided session may see bars past its cursor.
  if (!s->decided) return fail("The future is hidden until the trade is finished");
  const int64_t bar = model::bar_ms(tf);
  std::lock_guard lock(state.db->mutex);
  const int64_t horizon = horizon_ms(state.db->conn);
  int64_t anchor = s->cursor_ms;
  int64_t limit = base::sat_add(s->cursor_ms, horizon);
  // With a trade, the anchor is the later of the cursor and the close, and the horizon counts from
  // placement. Without one, both count from the cursor.
  if (s->trade) {
    anchor = std::max(s->cursor_ms, s->trade->closed_ms.value_or(s->cursor_ms));
    limit = base::sat_add(s->trade->placed_ms, horizon);
  }
  // Example: cursor 12:30, 1h bars, horizon one day, no trade, 100 bars after: 100 hours exceeds
  // the limit, so end is 12:30 the next day.
  const int64_t end = std::min({base::sat_add(anchor, base::sat_mul(bar, clamp_reveal_bars(bars_after))), limit,
                                present_minute(state)});
  // Covers bars_back plus the bars from the cursor to end, plus 2. With the example above and 2
  // back: 2 + 24 + 2 = 28.
  const int64_t wanted =
      base::sat_add(base::sat_add(clamp_reveal_bars(bars_back), std::max<int64_t>(end - s->cursor_ms, 0) / bar), 2);
  auto payload = replay::chart_bars(state.db->conn, s->symbol, s->source, end, tf, wanted, s->price_scale, s->onboard_ms,
                                    s->time_offset_s);
  if (!payload) return std::unexpected(payload.error());
  // A real date label for end, since the session is decided.
  payload->cursor_label = replay::label(end);
  return payload;
}

}  // namespace tw::bt
