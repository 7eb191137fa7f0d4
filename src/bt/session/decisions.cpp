/*
 * Decides a replay session and writes the decision to the journal, either by finishing its placed
 * trade or by passing with none. Both coroutines work on a copy of the session first: they reject
 * it early if it is already decided, await the horizon setting, load the future minutes and
 * funding, and then check the gate. The rest runs as one blocking section. That section finds the
 * session again under `sessions_mutex`, takes the database mutex, checks the decision state again,
 * computes the result from stored bars and inserts the rows. Only after that does it mark the
 * session decided and set its price scale to 1.0 and its time offset to 0.
 */
#include "bt/session/decisions.h"

#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "base/num.h"
#include "bt/history/emit.h"
#include "bt/session/horizon.h"
#include "bt/session/pack_store.h"
#include "bt/session/replay.h"
#include "bt/session/session_start.h"
#include "bt/session/state.h"
#include "bt/session/trade_commands.h"
#include "bt/session/trade_inputs.h"
#include "bt/store/aggregate.h"
#include "bt/store/candles.h"
#include "bt/store/db_task.h"
#include "bt/store/journal.h"
#include "bt/store/market_tables.h"

namespace tw::bt {

namespace {

using nlohmann::ordered_json;

// One minute in ms. It floors the clock to a whole minute, and `horizon_end - kMinute` is the end
// passed to `reveal_1m`.
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHourMs = 3'600'000;
// The most bars `candles_after` keeps, however far the limit reaches.
constexpr size_t kMaxCandlesAfter = 400;

// A missing value becomes JSON null rather than an absent key.
ordered_json opt_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// Turns a `Result<void>` into the optional error that `tolerate_offline` takes, so a failed load
// is judged there instead of being returned as is.
Result<void> tolerated(const Result<void>& loaded) {
  return tolerate_offline(loaded ? std::nullopt : std::optional<Error>(loaded.error()));
}

// The plan timeframe's bars after the plan cursor (the bar holding it included), folded up to 10
// bars past the close (or the plan cursor when still open) and never past the horizon end.
nlohmann::json candles_after(const std::vector<Candle>& minutes, int64_t bar, int64_t plan_cursor,
                             std::optional<int64_t> closed_ms, int64_t horizon_end) {
  // Example: a 1h bar (3,600,000 ms) with the trade closed at C gives a limit of min(horizon_end,
  // C + 36,000,000). An open trade uses the plan cursor in place of C.
  const int64_t limit = std::min(horizon_end, base::sat_add(closed_ms.value_or(plan_cursor), base::sat_mul(10, bar)));
  auto folded = aggregate::aggregate(minutes, bar, limit);
  std::vector<Candle> kept;
  if (folded)
    for (const auto& b : *folded)
      if (base::sat_add(b.open_time, bar) > plan_cursor && kept.size() < kMaxCandlesAfter) kept.push_back(b);
  return candle_rows(kept);
}

// The journal's row of a decision on `s` ("trade" or "no_trade"), made at `plan_cursor` on the
// chart timeframe `tf`.
store::SessionRow decision_row(const replay::Session& s, int64_t now_ms, int64_t plan_cursor, model::Tf tf,
                               std::string decision, int64_t decision_bars, const nlohmann::json& context) {
  // Copies `price_scale` and `time_offset_s` as the session holds them at the call.
  // `finish_trade_inner` calls this before it resets them, so the row records the disguise the
  // session ran under.
  store::SessionRow row;
  row.created_ms = now_ms;
  row.mode = s.mode;
  row.symbol = s.symbol;
  row.source = s.source;
  row.start_ms = s.start_ms;
  row.plan_cursor_ms = plan_cursor;
  row.plan_tf = model::interval(tf);
  row.blind = s.blind;
  row.price_scale = s.price_scale;
  row.time_offset_s = s.time_offset_s;
  row.decision = std::move(decision);
  row.decision_bars = decision_bars;
  // The context is stored as its JSON text.
  row.context_json = context.dump();
  return row;
}

// The future of a decision: the minutes from `candles_from` and, for Binance, the funding from
// `funding_from`, both to `end` ("Loading the future"). Offline, what is stored is used.
net::Task<Result<void>> load_future(std::shared_ptr<AppState> state, std::string symbol, std::string source,
                                    int64_t candles_from, int64_t funding_from, int64_t end) {
  auto env = state->ingest_env();
  // Loads the minutes from `candles_from` to `end` and sends progress events under the label
  // "Loading the future".
  auto candles = ingest::ensure_range(env, symbol, source, candles_from, end, emit_progress(state->emitter, "Loading the future"));
  auto loaded = co_await std::move(candles);
  // A minute-load error that `tolerated` does not accept stops here, before any funding is
  // requested.
  if (auto ok = tolerated(loaded); !ok) co_return ok;
  // Only the Binance source loads funding. Any other source is done once its minutes are loaded.
  if (source != "binance") co_return Result<void>{};
  auto funding = ingest::ensure_funding(env, state->trader_binance(), symbol, funding_from, end);
  auto funded = co_await std::move(funding);
  co_return tolerated(funded);
}

// A pack session's case is used once its decision is stored. The decision stands if the mark
// cannot be written: the case then stays held out of the draw until the next start.
void mark_case_used(db::Conn& conn, const replay::Session& s, int64_t now_ms) {
  // Sessions without a pack case have nothing to mark.
  if (!s.pack_case_id) return;
  if (auto marked = pack::mark_used(conn, *s.pack_case_id, now_ms); !marked)
    TW_LOG_WARN("tarnwick::bt", "pack case {} could not be marked used: {}", *s.pack_case_id, marked.error().message);
}

}  // namespace

// `closed_label` is written as null while the trade has not closed.
ordered_json to_json(const FinishReply& r) {
  ordered_json out;
  out["trade"] = r.trade;
  out["analysis"] = sim::to_json(r.analysis);
  out["symbol"] = r.symbol;
  out["plan_cursor_label"] = r.plan_cursor_label;
  out["closed_label"] = opt_text(r.closed_label);
  out["decision_bars"] = r.decision_bars;
  return out;
}

int64_t decision_bars(int64_t plan_cursor_ms, int64_t start_ms, int64_t bar_ms) {
  // A non-positive bar length returns 0 instead of dividing by it.
  if (bar_ms <= 0) return 0;
  // Example: plan cursor 14:00, start 12:30, 1h bars gives 5,400,000 / 3,600,000 = 1, truncated.
  return base::sat_sub(plan_cursor_ms, start_ms) / bar_ms;
}

net::Task<Result<FinishReply>> finish_trade_inner(std::shared_ptr<AppState> state, uint64_t id, Gate gate) {
  using Out = Result<FinishReply>;
  // These checks run on a copy so they fail fast before any loading. They are repeated inside the
  // locked section, because another command can decide the session while this one awaits.
  auto copy = session(*state, id);
  if (!copy) co_return Out(std::unexpected(copy.error()));
  if (copy->decided) co_return Out(fail("This session is already finished"));
  if (!copy->trade) co_return Out(fail("No trade to finish"));
  // Without a recorded plan cursor, the trade's placement time counts as the decision time.
  const int64_t plan_cursor = copy->plan_cursor_ms.value_or(copy->trade->placed_ms);
  auto horizon = co_await with_db(state->db, state->runtime, [](db::Conn& conn) { return horizon_ms(conn); });
  // Floors now to a whole minute: 10:00:45.5 becomes 10:00:00. Then, for a plan at P with a
  // one-day horizon, a simulation already at P+30h and a later present, horizon_end = max(P+24h,
  // P+30h) = P+30h.
  const int64_t present = base::floor_div(state->clock->now_ms(), kMinute) * kMinute;
  // A trade stepped past its horizon has already been simulated further: the finish ends at its
  // last simulated minute then, so it never closes before fills it has and measures the excursions
  // of the whole trade.
  const int64_t horizon_end =
      std::max(std::min(present, base::sat_add(plan_cursor, horizon)), std::min(present, copy->trade->next_ms));

  {
    // Minutes start one hour before the plan cursor and funding starts at the plan cursor. Both
    // end at `horizon_end`.
    auto load = load_future(state, copy->symbol, copy->source, base::sat_sub(plan_cursor, kHourMs), plan_cursor, horizon_end);
    auto loaded = co_await std::move(load);
    // An error here returns before any lock is taken, so the session is unchanged.
    if (!loaded) co_return Out(std::unexpected(loaded.error()));
  }

  // This is the last suspension point. A cancel refused by `may_commit` leaves the session as it
  // was. Past this point the section always runs to its end.
  if (!may_commit(gate)) co_return Out(fail("Cancelled"));
  // Captures by reference. This is only valid because the section is awaited below, in this same
  // frame, through `runtime->blocking`.
  auto section = [&]() -> Out {
    std::lock_guard sessions_lock(state->sessions_mutex);
    auto it = state->sessions.find(id);
    // The session can be removed while the future loads.
    if (it == state->sessions.end()) return fail("unknown session");
    replay::Session& s = it->second;
    // A finish or a pass that got here first wins.
    if (s.decided) return fail("This session is already finished");
    if (!s.trade) return fail("No trade to finish");
    // Lock order is sessions first, then the database, the same as in `no_trade_inner`.
    std::lock_guard db_lock(state->db->mutex);
    auto& conn = state->db->conn;
    // Finishes a copy. `s.trade` is replaced only after the insert succeeds, so a failed store
    // leaves the open trade in place to try again.
    sim::SimState finished = *s.trade;
    // Starts at the earlier of the plan cursor and the simulation's next minute, so the minutes
    // from `next_ms` onward are included in what is passed to `finish`.
    auto bars = db::reveal_1m(conn, s.symbol, s.source, std::min(plan_cursor, finished.next_ms), horizon_end - kMinute);
    if (!bars) return std::unexpected(bars.error());
    auto rates = db::funding_between(conn, s.symbol, plan_cursor - 1, horizon_end);
    if (!rates) return std::unexpected(rates.error());
    std::vector<sim::FundingEvent> funding;
    for (const auto& r : *rates) funding.push_back({r.funding_time, r.rate});
    finished.finish(*bars, funding);
    // The analysis reads every minute from the plan cursor, not only those after `next_ms`, so the
    // excursions cover the whole trade.
    auto later = db::reveal_1m(conn, s.symbol, s.source, plan_cursor, horizon_end - kMinute);
    if (!later) return std::unexpected(later.error());
    const sim::Analysis analysis = sim::analyze(finished, *later);
    const auto without_entry2 = counterfactual::r_without_entry2(finished, *later, funding);
    // Uses the close at the trade's close time, or at the session cursor while the trade is still
    // open. This price feeds the returned view.
    auto close = db::last_visible_close(conn, s.symbol, s.source, finished.closed_ms.value_or(s.cursor_ms));
    if (!close) return std::unexpected(close.error());

    // A session without a plan timeframe is measured in 1m bars.
    const model::Tf tf = s.plan_tf.value_or(model::Tf::m1);
    const int64_t bar = model::bar_ms(tf);
    // Keeps a stored context only when it is a JSON object. Anything else is replaced by an empty
    // object, so the keys below can be set.
    nlohmann::json context = s.context && s.context->is_object() ? *s.context : nlohmann::json::object();
    context["candles_after"] = candles_after(*later, bar, plan_cursor, finished.closed_ms, horizon_end);
    context["closed_ms"] = finished.closed_ms ? nlohmann::json(*finished.closed_ms) : nlohmann::json(nullptr);
    const int64_t bars_before = decision_bars(plan_cursor, s.start_ms, bar);
    const int64_t now = state->clock->now_ms();

    const store::SessionRow row = decision_row(s, now, plan_cursor, tf, "trade", bars_before, context);
    store::TradeRow t;
    t.created_ms = now;
    t.mode = s.mode;
    t.symbol = s.symbol;
    t.side = finished.plan.side == sim::Side::Long ? "long" : "short";
    t.tf = model::interval(tf);
    t.tag = finished.plan.tag;
    t.entry1_filled = analysis.entry1_filled;
    t.entry2_planned = finished.plan.entry2.has_value();
    t.entry2_filled = analysis.entry2_filled;
    // There are three target slots. Slot i counts as planned when the plan has more than i
    // targets: with one target, only slot 0 is planned.
    for (size_t i = 0; i < 3; ++i) {
      t.tp_planned[i] = finished.plan.tps.size() > i;
      t.tp_hit[i] = finished.tp_hit[i];
    }
    t.net_r = analysis.net_r;
    t.net_usd = analysis.net_pnl;
    t.pct_account = analysis.pct_account;
    t.gross_usd = analysis.gross_pnl;
    t.fees_usd = analysis.fees;
    t.funding_usd = analysis.funding;
    t.mfe_r = analysis.mfe_r;
    t.mae_r = analysis.mae_r;
    // A trade that has not closed stores an empty close reason.
    t.close_reason = finished.close_reason.value_or("");
    t.closed_ms = finished.closed_ms;
    // A trade counts as stopped when any of its fills is a stop-loss fill.
    t.stopped = std::any_of(finished.fills.begin(), finished.fills.end(),
                            [](const sim::Fill& f) { return f.kind == sim::FillKind::Sl; });
    // True when the trade stopped, its first target was not hit during the trade, and the price
    // reached that target later. An empty `tp_reach` gives false.
    t.sl_then_tp1 = t.stopped && !analysis.tp_reach.empty() && !analysis.tp_reach[0].hit_in_trade &&
                    analysis.tp_reach[0].reached_after_ms.has_value();
    t.r_without_entry2 = without_entry2;
    t.decision_bars = bars_before;
    nlohmann::json events = nlohmann::json::array();
    for (const auto& e : finished.log) events.push_back({{"time_ms", e.time_ms}, {"text", e.text}});
    // One call writes the session row, the trade row, the plan's JSON text and the event log.
    auto stored = store::insert_trade(conn, row, t, nlohmann::json(sim::to_json(finished.plan)).dump(), events.dump());
    if (!stored) return std::unexpected(stored.error());
    // The case is marked only after the rows are stored, so a failed insert leaves it unused.
    mark_case_used(conn, s, now);

    // Stored: the session is decided and shows real prices and times from now on.
    s.decided = true;
    s.price_scale = 1.0;
    s.time_offset_s = 0;
    s.context = std::move(context);
    FinishReply reply;
    // Scale 1.0 and offset 0 make the reply's view show real prices and times, even for a blind
    // session.
    reply.trade = trade::view(finished, *close, 1.0, 0);
    reply.analysis = analysis;
    reply.symbol = s.symbol;
    reply.plan_cursor_label = replay::label(plan_cursor);
    if (finished.closed_ms) reply.closed_label = replay::label(*finished.closed_ms);
    reply.decision_bars = bars_before;
    // Moved last, because the reply above still reads `finished`.
    s.trade = std::move(finished);
    return reply;
  };
  // Runs the whole locked section on the blocking pool and returns its result unchanged.
  auto out = co_await state->runtime->blocking(section);
  co_return out;
}

ordered_json to_json(const NoTradeReply& r) {
  ordered_json out;
  out["result"] = counterfactual::to_json(r.result);
  out["ref_price"] = r.ref_price;
  ordered_json levels = ordered_json::array();
  // Each level becomes a two-element array of its name and price, kept in the order they were
  // added.
  for (const auto& [name, price] : r.levels) levels.push_back({name, price});
  out["levels"] = std::move(levels);
  out["symbol"] = r.symbol;
  out["plan_cursor_label"] = r.plan_cursor_label;
  out["decision_bars"] = r.decision_bars;
  return out;
}

net::Task<Result<NoTradeReply>> no_trade_inner(std::shared_ptr<AppState> state, uint64_t id, model::Tf tf, Gate gate) {
  using Out = Result<NoTradeReply>;
  auto copy = session(*state, id);
  if (!copy) co_return Out(std::unexpected(copy.error()));
  // A session with any trade, open or not, already has its decision and cannot pass.
  if (copy->decided || copy->trade) co_return Out(fail("This session already has a decision"));
  const int64_t cursor = copy->cursor_ms;
  const int64_t bar = model::bar_ms(tf);
  auto horizon = co_await with_db(state->db, state->runtime, [](db::Conn& conn) { return horizon_ms(conn); });
  const int64_t present = base::floor_div(state->clock->now_ms(), kMinute) * kMinute;
  // Unlike a finish, a pass has no simulation to extend, so its future is limited to the horizon
  // or the present, whichever is earlier.
  const int64_t horizon_end = std::min(present, base::sat_add(cursor, horizon));
  // Twenty bars before the cursor. With h1 and a cursor at 15:00, this is 19:00 the day before.
  const int64_t recent_from = base::sat_sub(cursor, 20 * bar);

  auto env = state->ingest_env();
  {
    // Loads the chart's recent window for `tf` with no progress callback.
    auto view = ingest::ensure_view(env, copy->symbol, copy->source, tf, recent_from, cursor, nullptr);
    auto loaded = co_await std::move(view);
    if (!loaded) co_return Out(std::unexpected(loaded.error()));
  }
  {
    // Loads the minute before the cursor, so that `last_visible_close` at the cursor has a price
    // even when the chart brought no minute. Failures are judged by `tolerated`.
    auto minute = ingest::ensure_minute_before(env, copy->symbol, copy->source, cursor);
    auto loaded = co_await std::move(minute);
    if (auto ok = tolerated(loaded); !ok) co_return Out(std::unexpected(ok.error()));
  }
  {
    // Minutes and funding both start at the cursor itself.
    auto load = load_future(state, copy->symbol, copy->source, cursor, cursor, horizon_end);
    auto loaded = co_await std::move(load);
    if (!loaded) co_return Out(std::unexpected(loaded.error()));
  }

  if (!may_commit(gate)) co_return Out(fail("Cancelled"));
  auto section = [&]() -> Out {
    std::lock_guard sessions_lock(state->sessions_mutex);
    auto it = state->sessions.find(id);
    if (it == state->sessions.end()) return fail("unknown session");
    replay::Session& s = it->second;
    if (s.decided || s.trade) return fail("This session already has a decision");
    std::lock_guard db_lock(state->db->mutex);
    auto& conn = state->db->conn;
    auto cfg = trade::load_cfg(conn);
    if (!cfg) return std::unexpected(cfg.error());
    // Sessions in "shitcoins" mode use that mode's own slippage value.
    if (s.mode == "shitcoins") cfg->slippage = cfg->slippage_shitcoins;
    auto ref = db::last_visible_close(conn, s.symbol, s.source, cursor);
    if (!ref) return std::unexpected(ref.error());
    // A cursor without any visible close cannot be judged and is refused.
    if (!*ref) return fail("No price data at the cursor");
    const double ref_price = **ref;
    auto recent = db::aggregate_cached(conn, s.symbol, s.source, recent_from, cursor, bar);
    if (!recent) return std::unexpected(recent.error());
    std::vector<Candle> complete;
    for (const auto& b : *recent)
      if (b.open_time >= recent_from && base::sat_add(b.open_time, bar) <= cursor) complete.push_back(b);
    // When no ATR comes back from the complete bars, 1% of the reference price stands in: a price
    // of 100 gives 1.0.
    const double atr = counterfactual::atr(complete).value_or(ref_price * 0.01);
    // Captured before the future is read, so the context holds what the cursor shows.
    nlohmann::json context = capture_context(conn, s, tf, cursor, state->market_context);
    auto future = db::reveal_1m(conn, s.symbol, s.source, cursor, horizon_end - kMinute);
    if (!future) return std::unexpected(future.error());
    auto rates = db::funding_between(conn, s.symbol, cursor - 1, horizon_end);
    if (!rates) return std::unexpected(rates.error());
    std::vector<sim::FundingEvent> funding;
    for (const auto& r : *rates) funding.push_back({r.funding_time, r.rate});
    {
      // Folds the future into `tf` bars up to 120 bars past the cursor and keeps at most 120 of
      // them. A failed fold stores an empty list.
      auto folded = aggregate::aggregate(*future, bar, base::sat_add(cursor, base::sat_mul(120, bar)));
      std::vector<Candle> after;
      if (folded)
        for (const auto& b : *folded)
          if (after.size() < 120) after.push_back(b);
      context["candles_after"] = candle_rows(after);
    }
    const auto result = counterfactual::no_trade(*cfg, cursor, *future, funding, ref_price, atr);
    const int64_t bars_before = decision_bars(cursor, s.start_ms, bar);

    const store::SessionRow row =
        decision_row(s, state->clock->now_ms(), cursor, tf, "no_trade", bars_before, context);
    auto stored = store::insert_session(conn, row, nlohmann::json(counterfactual::to_json(result)).dump());
    if (!stored) return std::unexpected(stored.error());
    // Marks the case with the row's own creation time.
    mark_case_used(conn, s, row.created_ms);

    s.decided = true;
    s.price_scale = 1.0;
    s.time_offset_s = 0;
    // Records the pass's timeframe. The plan cursor is not set here.
    s.plan_tf = tf;
    NoTradeReply reply;
    reply.result = result;
    reply.ref_price = ref_price;
    // Stops lie one ATR away and targets two ATR away on each side. Example: ref 100 and ATR 2
    // give a long SL of 98, a long TP of 104, a short SL of 102 and a short TP of 96.
    reply.levels = {{"LONG SL", ref_price - atr},
                    {"LONG TP", ref_price + 2 * atr},
                    {"SHORT SL", ref_price + atr},
                    {"SHORT TP", ref_price - 2 * atr}};
    reply.symbol = s.symbol;
    reply.plan_cursor_label = replay::label(cursor);
    reply.decision_bars = bars_before;
    return reply;
  };
  auto out = co_await state->runtime->blocking(section);
  co_return out;
}

}  // namespace tw::bt
