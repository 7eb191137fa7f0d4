// The replay trainer's commands: thin handlers over the bodies in src/bt. Loading commands run
// through the trainer's shared cancel signal; every one first answers why the trainer cannot serve
// it, when its database or history clients are missing.
#include <random>

#include "app/command_groups.h"
#include "bt/context/panel_commands.h"
#include "bt/history/cancel.h"
#include "bt/session/decisions.h"
#include "bt/session/replay.h"
#include "bt/session/session_start.h"
#include "bt/session/setting_commands.h"
#include "bt/session/state.h"
#include "bt/session/timeframe.h"
#include "bt/session/trade_commands.h"
#include "bt/session/trader_text.h"
#include "json/json.h"

namespace tw::app {

namespace {

using bt::AppState;

// Missing trainer: a fixed message. Trainer present but giving a reason through unavailable():
// that reason is the error. Otherwise the shared pointer comes back, so handlers write **st to
// reach the AppState and *st to pass the pointer on.
Result<std::shared_ptr<AppState>> trainer(State& s) {
  if (!s.trainer) return tw::fail("trainer database unavailable: the trainer was not started");
  if (auto why = s.trainer->unavailable()) return std::unexpected(*why);
  return s.trainer;
}

// A generator of its own per thread, seeded from the operating system; each start gets a fresh seed.
bt::Rng fresh_rng() {
  // Only the first call on a thread reads random_device. Later calls draw the next 64-bit value
  // from that thread's engine, so threads share no engine and need no lock.
  thread_local std::mt19937_64 seeds{std::random_device{}()};
  return bt::Rng(seeds());
}

// Turns a void result into a reply: null on success, the moved-out error otherwise.
Reply done(Result<void> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return nullptr;
}

// An ordered_json result is converted straight to nlohmann::json, which keeps object keys in
// sorted order rather than insertion order. Any other T goes through a to_json found for it by
// argument-dependent lookup.
template <class T>
Reply as_reply(Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) return nlohmann::json(*result);
  else return nlohmann::json(to_json(*result));
}

// The reply as the trader may read it: no request address, and nothing of a blind session's coin,
// dates or prices.
Reply shown(Reply reply, const bt::Disclosure& disclosure) {
  // Only the error text is rewritten by for_trader. A successful reply is returned exactly as
  // given.
  if (!reply) return std::unexpected(bt::for_trader(reply.error(), disclosure));
  return reply;
}
// For handlers that only know a session id: the disclosure is looked up in the app state by that
// id.
Reply shown(Reply reply, AppState& st, uint64_t id) { return shown(std::move(reply), bt::disclosure_of(st, id)); }

// Runs a loading body so that bt_cancel_load can end it with "Cancelled" until it passes `gate`.
template <class T>
net::Task<Result<T>> cancellable(const std::shared_ptr<AppState>& st, net::Task<Result<T>> body, bt::Gate gate) {
  // Every loading command passes the same st->load_cancel signal, so a single bt_cancel_load
  // reaches whichever of them is running.
  auto out = co_await bt::cancellable(*st->runtime, st->load_cancel, std::move(body), std::move(gate));
  co_return out;
}
template <class T>
net::Task<Result<T>> cancellable(const std::shared_ptr<AppState>& st, net::Task<Result<T>> body) {
  // Bodies with nothing to commit pass a default-constructed Gate.
  return cancellable(st, std::move(body), bt::Gate{});
}

}  // namespace

std::vector<Command> bt_commands() {
  return {
      command("bt_cancel_load", Runs::worker, Remote::yes, no_args, [](State& s) -> Reply {
        // Cancelling skips trainer()'s availability check. It answers null even when no trainer
        // exists, and also when the trainer reports itself unavailable.
        if (s.trainer) bt::cancel_load(*s.trainer);
        return nullptr;
      }),
      command("bt_get_setting", Runs::blocking, Remote::yes, args<std::string>("key"),
              [](State& s, std::string key) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                // The setting's value is the reply itself; a failed lookup's error passes through
                // unchanged.
                return bt::get_setting_value(**st, key);
              }),
      command("bt_set_setting", Runs::blocking, Remote::yes, args<std::string, nlohmann::json>("key", "value"),
              [](State& s, std::string key, nlohmann::json value) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                // A successful store answers null through done().
                return done(bt::set_setting_value(**st, key, value));
              }),
      command("bt_set_offline", Runs::blocking, Remote::yes, args<bool>("on"), [](State& s, bool on) -> Reply {
        auto st = trainer(s);
        if (!st) return std::unexpected(st.error());
        return done(bt::set_offline(**st, on));
      }),
      command("bt_start_session", Runs::worker, Remote::yes,
              args<std::string, std::string, int64_t, bt::model::Tf, int64_t, bool>("mode", "symbol", "startMs", "tf",
                                                                                   "historyBars", "blind"),
              [](State& s, std::string mode, std::string symbol, int64_t start_ms, bt::model::Tf tf,
                 int64_t history_bars, bool blind) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                // The disclosure is built here, before symbol is moved into the request. No
                // session id exists yet to look it up by, and the reply is filtered with it
                // afterwards.
                const bt::Disclosure disclosure{blind, symbol};
                bt::StartRequest request{std::move(mode), std::move(symbol), start_ms, tf, history_bars, blind};
                // The aggregate argument is made outside the co_await expression (a g++ 12 pitfall).
                auto body = bt::start_session_inner(*st, std::move(request), fresh_rng());
                // Starting a session counts as loading: it runs under the shared cancel signal
                // with no gate.
                auto info = co_await cancellable(*st, std::move(body));
                // Both a failed start and a successful one go through shown, but only the
                // failure's text is rewritten for the trader.
                co_return shown(as_reply(std::move(info)), disclosure);
              }),
      command("bt_get_panel", Runs::worker, Remote::yes, args<uint64_t>("sessionId"),
              [](State& s, uint64_t id) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                // The panel is awaited directly, not through cancellable, so bt_cancel_load does
                // not reach it.
                auto panel = co_await bt::get_panel(*st, id);
                // A failed panel load has its error filtered through the session's disclosure,
                // found by id.
                if (!panel) co_return shown(std::unexpected(std::move(panel.error())), **st, id);
                nlohmann::json out(std::move(*panel));
                // The panel's warnings name what failed to load, with the failure's text.
                const auto disclosure = bt::disclosure_of(**st, id);
                // A successful panel skips shown, so this loop is what filters it. Only string
                // warnings are rewritten; other items, and a missing or non-array "warnings", are
                // left as they are.
                if (auto it = out.find("warnings"); it != out.end() && it->is_array())
                  for (auto& warning : *it)
                    if (warning.is_string()) warning = bt::trader_text(warning.get<std::string>(), disclosure);
                co_return out;
              }),
      command("bt_get_panel_series", Runs::blocking, Remote::yes, args<uint64_t>("sessionId"),
              [](State& s, uint64_t id) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                // Runs synchronously on a blocking thread with no cancel; only a failure is
                // filtered.
                auto series = bt::get_panel_series(**st, id);
                if (!series) return shown(std::unexpected(std::move(series.error())), **st, id);
                return nlohmann::json(std::move(*series));
              }),
      command("bt_get_chart", Runs::worker, Remote::yes,
              args<uint64_t, bt::model::Tf, int64_t>("sessionId", "tf", "bars"),
              [](State& s, uint64_t id, bt::model::Tf tf, int64_t bars) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                // Like the session start, the body is created before the co_await, then run under
                // the shared cancel signal with no gate.
                auto body = bt::get_chart_inner(*st, id, tf, bars);
                auto chart = co_await cancellable(*st, std::move(body));
                co_return shown(as_reply(std::move(chart)), **st, id);
              }),
      command("bt_step", Runs::worker, Remote::yes, args<uint64_t, bt::model::Tf, int64_t>("sessionId", "tf", "n"),
              [](State& s, uint64_t id, bt::model::Tf tf, int64_t n) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                // The same gate pointer goes both to the body and to cancellable. That is how the
                // body marks the point it has passed. bt_place_plan, bt_finish_trade and
                // bt_no_trade build their gates the same way.
                auto gate = std::make_shared<bt::CommitGate>();
                auto body = bt::step_inner(*st, id, tf, n, gate);
                auto step = co_await cancellable(*st, std::move(body), gate);
                co_return shown(as_reply(std::move(step)), **st, id);
              }),
      command("bt_get_reveal_chart", Runs::blocking, Remote::yes,
              args<uint64_t, bt::model::Tf, int64_t, int64_t>("sessionId", "tf", "barsBack", "barsAfter"),
              [](State& s, uint64_t id, bt::model::Tf tf, int64_t back, int64_t after) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                // Reveal charts are read synchronously on a blocking thread, outside the cancel
                // signal.
                return shown(as_reply(bt::reveal_chart(**st, id, tf, back, after)), **st, id);
              }),
      command("bt_place_plan", Runs::worker, Remote::yes,
              args<uint64_t, bt::sim::Plan, bt::model::Tf>("sessionId", "plan", "tf"),
              [](State& s, uint64_t id, bt::sim::Plan plan, bt::model::Tf tf) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto gate = std::make_shared<bt::CommitGate>();
                auto body = bt::place_plan_inner(*st, id, std::move(plan), tf, gate);
                auto view = co_await cancellable(*st, std::move(body), gate);
                co_return shown(as_reply(std::move(view)), **st, id);
              }),
      command("bt_trade_order", Runs::blocking, Remote::yes, args<uint64_t, bt::sim::Order>("sessionId", "order"),
              [](State& s, uint64_t id, bt::sim::Order order) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                // Orders run synchronously on a blocking thread and cannot be cancelled by
                // bt_cancel_load.
                return shown(as_reply(bt::trade_order(**st, id, order)), **st, id);
              }),
      command("bt_finish_trade", Runs::worker, Remote::yes, args<uint64_t>("sessionId"),
              [](State& s, uint64_t id) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto gate = std::make_shared<bt::CommitGate>();
                auto body = bt::finish_trade_inner(*st, id, gate);
                auto finished = co_await cancellable(*st, std::move(body), gate);
                co_return shown(as_reply(std::move(finished)), **st, id);
              }),
      command("bt_no_trade", Runs::worker, Remote::yes, args<uint64_t, bt::model::Tf>("sessionId", "tf"),
              [](State& s, uint64_t id, bt::model::Tf tf) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto gate = std::make_shared<bt::CommitGate>();
                auto body = bt::no_trade_inner(*st, id, tf, gate);
                auto passed = co_await cancellable(*st, std::move(body), gate);
                co_return shown(as_reply(std::move(passed)), **st, id);
              }),
      command("bt_get_trade", Runs::blocking, Remote::yes, args<uint64_t>("sessionId"), [](State& s, uint64_t id) -> Reply {
        auto st = trainer(s);
        if (!st) return std::unexpected(st.error());
        auto view = bt::trade_reply(**st, id);
        if (!view) return shown(std::unexpected(view.error()), **st, id);
        // trade_reply gives a result holding an optional. An error is filtered, an empty optional
        // answers null, and otherwise the view becomes JSON.
        if (!*view) return nullptr;
        return nlohmann::json(**view);
      }),
  };
}

}  // namespace tw::app
