/*
 * Serves a session's trade to the page. view turns a simulated trade into JSON in display units,
 * and trade_reply pairs that view with the last close at the cursor. place_plan_inner makes a plan
 * the session's trade, and trade_order queues a manual order. Placement works on a copy of the
 * session while it loads minutes, funding, settings and the decision context. It then re-checks
 * the stored session and writes it in one blocking section that takes sessions_mutex before the
 * database lock. Prices are divided by price_scale on the way in and multiplied on the way out;
 * money and R figures are never scaled.
 */
#include "bt/session/trade_commands.h"
#include "bt/sim/json_num.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "base/num.h"
#include "bt/session/horizon.h"
#include "bt/session/session_start.h"
#include "bt/session/state.h"
#include "bt/session/trade_inputs.h"
#include "bt/store/candles.h"
#include "bt/store/db_task.h"

namespace tw::bt {

namespace {

using nlohmann::ordered_json;


// Milliseconds become seconds by truncating division, then the offset is added with saturation.
// For example, 1'700'000'123'456 ms with an offset of 3'600 gives 1'700'003'723.
int64_t display_s(int64_t ms, int64_t offset_s) { return base::sat_add(ms / 1000, offset_s); }

}  // namespace

namespace trade {

// Copies the text up to each token, appends the scaled price, and resumes after the closing brace.
// With scale 2, "SL {p:0.5}" becomes "SL 1.0000" and "{p:0.2}" becomes "0.40000", because the
// format switches at 1 after scaling.
std::string scale_log(std::string_view text, double price_scale) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t token = text.find("{p:", at);
    if (token == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, token - at));
    const size_t end = text.find('}', token + 3);
    // An unterminated token is dropped together with everything after it.
    if (end == std::string_view::npos) return out;
    const double price = base::parse_double(text.substr(token + 3, end - token - 3)).value_or(0) * price_scale;
    char buf[64];
    std::snprintf(buf, sizeof buf, price >= 1 ? "%.4f" : "%.5f", price);
    out.append(buf);
    at = end + 1;
  }
}

// Prices are multiplied by scale, while notionals, fees, funding and R figures stay in dollars and
// come from real prices. Every number passes through finite_or_null, so a zero risk_usd, which
// makes the R divisions infinite or NaN, shows as null.
ordered_json view(const sim::SimState& t, std::optional<double> market_price, double scale, int64_t offset_s) {
  const double dir = sim::direction(t.plan.side);
  ordered_json out;
  out["status"] = sim::json_name(t.status);
  out["side"] = t.plan.side == sim::Side::Long ? "long" : "short";
  out["entry1"] = t.plan.entry1.price ? finite_or_null(*t.plan.entry1.price * scale) : ordered_json(nullptr);
  out["entry2"] = t.plan.entry2 && t.plan.entry2->price ? finite_or_null(*t.plan.entry2->price * scale) : ordered_json(nullptr);
  out["entry1_pct"] = t.plan.entry1.pct;
  out["entry2_pct"] = t.plan.entry2 ? t.plan.entry2->pct : 0.0;
  out["sl"] = finite_or_null(t.sl * scale);
  out["initial_sl"] = finite_or_null(t.plan.sl * scale);
  ordered_json tps = ordered_json::array();
  for (size_t i = 0; i < t.plan.tps.size(); ++i) {
    ordered_json tp;
    tp["price"] = finite_or_null(t.plan.tps[i].price * scale);
    tp["pct"] = t.plan.tps[i].pct;
    // Only three hit flags exist, so a fourth or later target always reports false.
    tp["hit"] = i < 3 && t.tp_hit[i];
    tps.push_back(std::move(tp));
  }
  out["tps"] = std::move(tps);
  out["be_after_tp1"] = t.plan.be_after_tp1;
  out["pos_notional"] = finite_or_null(t.pos_qty * t.avg_entry);
  const bool filled = !t.fills.empty() || t.pos_qty > 0;
  // Stays null until the trade has a fill or a position.
  out["avg_entry"] = filled ? finite_or_null(t.avg_entry * scale) : ordered_json(nullptr);
  out["r_usd"] = finite_or_null(t.risk_usd);
  out["realized_r"] = finite_or_null((t.realized_pnl - t.fees + t.funding) / t.risk_usd);
  const bool live = t.pos_qty > 0 && market_price && t.status != sim::Status::Closed;
  // Needs an open position, a market close and a status other than closed; otherwise it is 0. A
  // long of quantity 2 averaged at 100, with the close at 105 and 50 of risk, gives 2 × 1 × 5 / 50
  // = 0.2. The close is a real price, not a display one.
  out["unrealized_r"] = live ? finite_or_null(t.pos_qty * dir * (*market_price - t.avg_entry) / t.risk_usd) : ordered_json(0.0);
  out["fees"] = finite_or_null(t.fees);
  out["funding"] = finite_or_null(t.funding);
  ordered_json fills = ordered_json::array();
  for (const auto& f : t.fills) {
    ordered_json fv;
    fv["time"] = display_s(f.time_ms, offset_s);
    fv["kind"] = sim::json_name(f.kind);
    fv["price"] = finite_or_null(f.price * scale);
    fv["notional"] = finite_or_null(f.price * f.qty);
    fv["fee"] = finite_or_null(f.fee);
    fv["pnl"] = finite_or_null(f.pnl);
    fills.push_back(std::move(fv));
  }
  out["fills"] = std::move(fills);
  ordered_json log = ordered_json::array();
  for (const auto& e : t.log) log.push_back({{"time", display_s(e.time_ms, offset_s)}, {"text", scale_log(e.text, scale)}});
  out["log"] = std::move(log);
  out["tag"] = t.plan.tag;
  out["note"] = t.plan.note;
  out["close_reason"] = t.close_reason ? ordered_json(*t.close_reason) : ordered_json(nullptr);
  out["queued_orders"] = t.queued.size();
  out["pending_entries"] = t.pending.size();
  return out;
}

}  // namespace trade

// The close is read under the database lock before the trade is checked. A database failure
// therefore fails the call even for a session without a trade. No candle at the cursor gives a
// market price of none.
Result<std::optional<ordered_json>> trade_reply(AppState& state, uint64_t id) {
  auto s = session(state, id);
  if (!s) return std::unexpected(s.error());
  std::optional<double> market;
  {
    std::lock_guard lock(state.db->mutex);
    auto close = db::last_visible_close(state.db->conn, s->symbol, s->source, s->cursor_ms);
    if (!close) return std::unexpected(close.error());
    market = *close;
  }
  if (!s->trade) return std::optional<ordered_json>();
  return std::optional<ordered_json>(trade::view(*s->trade, market, s->price_scale, s->time_offset_s));
}

net::Task<Result<ordered_json>> place_plan_inner(std::shared_ptr<AppState> state, uint64_t id, sim::Plan plan,
                                                 model::Tf tf, Gate gate) {
  using Out = Result<ordered_json>;
  auto copy = session(*state, id);
  if (!copy) co_return Out(std::unexpected(copy.error()));
  // An early refusal based on the copy; the same check is repeated when the trade is stored.
  if (copy->decided || copy->trade) co_return Out(fail("This session already has a trade"));
  // Display prices to real ones.
  const double scale = copy->price_scale;
  // With price_scale 1000, a display stop of 0.05 becomes a real 0.00005. Every plan price is
  // converted before the simulator sees it.
  plan.sl /= scale;
  for (auto& tp : plan.tps) tp.price /= scale;
  if (plan.entry1.price) *plan.entry1.price /= scale;
  if (plan.entry2 && plan.entry2->price) *plan.entry2->price /= scale;

  struct Inputs {
    double market = 0;
    sim::SimConfig cfg;
    int64_t horizon = 0;
  };
  {
    auto minute = ingest::ensure_minute_before(state->ingest_env(), copy->symbol, copy->source, copy->cursor_ms);
    auto loaded = co_await std::move(minute);
    // Offline, what is stored decides.
    auto tolerated = tolerate_offline(loaded ? std::nullopt : std::optional<Error>(loaded.error()));
    // tolerate_offline receives no error on success; any error it returns ends the placement.
    if (!tolerated) co_return Out(std::unexpected(tolerated.error()));
  }
  const replay::Session& s = *copy;
  // The lambda holds s, a reference into the coroutine's copy, which lives until the coroutine
  // ends. A missing close refuses the plan, and small-coin sessions take the separate slippage
  // setting.
  auto inputs = co_await with_db(state->db, state->runtime, [&s](db::Conn& conn) -> Result<Inputs> {
    auto close = db::last_visible_close(conn, s.symbol, s.source, s.cursor_ms);
    if (!close) return std::unexpected(close.error());
    if (!*close) return fail("No price data at the cursor");
    auto cfg = trade::load_cfg(conn);
    if (!cfg) return std::unexpected(cfg.error());
    if (s.mode == "shitcoins") cfg->slippage = cfg->slippage_shitcoins;
    return Inputs{**close, *cfg, horizon_ms(conn)};
  });
  if (!inputs) co_return Out(std::unexpected(inputs.error()));
  // Funding is loaded only for Binance sessions, over the horizon from the cursor, through the
  // trader's client with its short retries. Offline, a failure is tolerated like the minute load.
  if (copy->source == "binance") {
    auto env = state->ingest_env();
    auto load = ingest::ensure_funding(env, state->trader_binance(), copy->symbol, copy->cursor_ms,
                                       base::sat_add(copy->cursor_ms, inputs->horizon));
    auto funded = co_await std::move(load);
    auto tolerated = tolerate_offline(funded ? std::nullopt : std::optional<Error>(funded.error()));
    if (!tolerated) co_return Out(std::unexpected(tolerated.error()));
  }
  // The simulator may refuse the plan; its text becomes the error.
  auto made = sim::SimState::create(std::move(plan), inputs->cfg, copy->cursor_ms, inputs->market);
  if (!made) co_return Out(fail(made.error()));
  auto context = co_await with_db(state->db, state->runtime, [&s, tf, &state](db::Conn& conn) {
    return capture_context(conn, s, tf, s.cursor_ms, state->market_context);
  });
  // Past this point a cancel no longer ends the placement: the reply is built in the same locked
  // section that stores the trade, so what the page is told is what the session holds.
  if (!may_commit(gate)) co_return Out(fail("Cancelled"));
  // Runs through runtime->blocking, holding sessions_mutex and then the database lock, the order
  // state.h sets. The close is read again here so that the view matches the stored trade.
  // plan_cursor_ms keeps the cursor the plan was priced at.
  auto placed = co_await state->runtime->blocking([&]() -> Out {
    std::lock_guard lock(state->sessions_mutex);
    auto it = state->sessions.find(id);
    if (it == state->sessions.end()) return fail("unknown session");
    replay::Session& stored = it->second;
    // A trade or a decision that came meanwhile wins.
    if (stored.decided || stored.trade) return fail("This session already has a trade");
    std::optional<double> market;
    {
      std::lock_guard db_lock(state->db->mutex);
      auto close = db::last_visible_close(state->db->conn, stored.symbol, stored.source, stored.cursor_ms);
      if (!close) return std::unexpected(close.error());
      market = *close;
    }
    stored.context = std::move(context);
    stored.trade = std::move(*made);
    stored.plan_tf = tf;
    stored.plan_cursor_ms = copy->cursor_ms;
    return trade::view(*stored.trade, market, stored.price_scale, stored.time_offset_s);
  });
  co_return placed;
}

// A move_sl price arrives in display units and is divided by price_scale. The order is queued at
// the session's cursor under sessions_mutex, which is released before trade_reply reads the
// session again.
Result<ordered_json> trade_order(AppState& state, uint64_t id, sim::Order order) {
  {
    std::lock_guard lock(state.sessions_mutex);
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) return fail("unknown session");
    auto& s = it->second;
    if (order.type == sim::OrderType::MoveSl) order.price /= s.price_scale;
    if (!s.trade) return fail("No active trade");
    auto queued = s.trade->queue(order, s.cursor_ms);
    if (!queued) return fail(queued.error());
  }
  auto reply = trade_reply(state, id);
  if (!reply) return std::unexpected(reply.error());
  // A trade that is gone between queueing and reading fails with "no trade", even though the queue
  // call succeeded.
  if (!*reply) return fail("no trade");
  return std::move(**reply);
}

}  // namespace tw::bt
