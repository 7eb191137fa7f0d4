// The replay trainer's commands: thin handlers over the bodies in src/bt. Loading commands run
// through the trainer's shared cancel signal; every one first answers why the trainer cannot serve
// it, when its database or history clients are missing.
#include <random>

#include "app/command_groups.h"
#include "bt/cancel.h"
#include "bt/decisions.h"
#include "bt/panel_commands.h"
#include "bt/replay.h"
#include "bt/session_start.h"
#include "bt/setting_commands.h"
#include "bt/state.h"
#include "bt/timeframe.h"
#include "bt/trade_commands.h"
#include "json/json.h"

namespace tw::app {

namespace {

using bt::AppState;

Result<std::shared_ptr<AppState>> trainer(State& s) {
  if (!s.trainer) return tw::fail("trainer database unavailable: the trainer was not started");
  if (auto why = s.trainer->unavailable()) return std::unexpected(*why);
  return s.trainer;
}

// A generator of its own per thread, seeded from the operating system; each start gets a fresh seed.
bt::Rng fresh_rng() {
  thread_local std::mt19937_64 seeds{std::random_device{}()};
  return bt::Rng(seeds());
}

Reply done(Result<void> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return nullptr;
}

template <class T>
Reply as_reply(Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) return nlohmann::json(*result);
  else return nlohmann::json(to_json(*result));
}

// Runs a loading body so that bt_cancel_load can end it with "Cancelled".
template <class T>
net::Task<Result<T>> cancellable(const std::shared_ptr<AppState>& st, net::Task<Result<T>> body) {
  auto out = co_await bt::cancellable(*st->runtime, st->load_cancel, std::move(body));
  co_return out;
}

}  // namespace

std::vector<Command> bt_commands() {
  return {
      command("bt_cancel_load", Runs::worker, Remote::yes, no_args, [](State& s) -> Reply {
        if (s.trainer) bt::cancel_load(*s.trainer);
        return nullptr;
      }),
      command("bt_get_setting", Runs::blocking, Remote::yes, args<std::string>("key"),
              [](State& s, std::string key) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                return bt::get_setting_value(**st, key);
              }),
      command("bt_set_setting", Runs::blocking, Remote::yes, args<std::string, nlohmann::json>("key", "value"),
              [](State& s, std::string key, nlohmann::json value) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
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
                bt::StartRequest request{std::move(mode), std::move(symbol), start_ms, tf, history_bars, blind};
                // The aggregate argument is made outside the co_await expression (a g++ 12 pitfall).
                auto body = bt::start_session_inner(*st, std::move(request), fresh_rng());
                auto info = co_await cancellable(*st, std::move(body));
                co_return as_reply(std::move(info));
              }),
      command("bt_get_panel", Runs::worker, Remote::yes, args<uint64_t>("sessionId"),
              [](State& s, uint64_t id) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto panel = co_await bt::get_panel(*st, id);
                if (!panel) co_return std::unexpected(std::move(panel.error()));
                co_return nlohmann::json(std::move(*panel));
              }),
      command("bt_get_panel_series", Runs::blocking, Remote::yes, args<uint64_t>("sessionId"),
              [](State& s, uint64_t id) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                auto series = bt::get_panel_series(**st, id);
                if (!series) return std::unexpected(std::move(series.error()));
                return nlohmann::json(std::move(*series));
              }),
      command("bt_get_chart", Runs::worker, Remote::yes,
              args<uint64_t, bt::model::Tf, int64_t>("sessionId", "tf", "bars"),
              [](State& s, uint64_t id, bt::model::Tf tf, int64_t bars) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto body = bt::get_chart_inner(*st, id, tf, bars);
                auto chart = co_await cancellable(*st, std::move(body));
                co_return as_reply(std::move(chart));
              }),
      command("bt_step", Runs::worker, Remote::yes, args<uint64_t, bt::model::Tf, int64_t>("sessionId", "tf", "n"),
              [](State& s, uint64_t id, bt::model::Tf tf, int64_t n) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto body = bt::step_inner(*st, id, tf, n);
                auto step = co_await cancellable(*st, std::move(body));
                co_return as_reply(std::move(step));
              }),
      command("bt_get_reveal_chart", Runs::blocking, Remote::yes,
              args<uint64_t, bt::model::Tf, int64_t, int64_t>("sessionId", "tf", "barsBack", "barsAfter"),
              [](State& s, uint64_t id, bt::model::Tf tf, int64_t back, int64_t after) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                return as_reply(bt::reveal_chart(**st, id, tf, back, after));
              }),
      command("bt_place_plan", Runs::worker, Remote::yes,
              args<uint64_t, bt::sim::Plan, bt::model::Tf>("sessionId", "plan", "tf"),
              [](State& s, uint64_t id, bt::sim::Plan plan, bt::model::Tf tf) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto body = bt::place_plan_inner(*st, id, std::move(plan), tf);
                auto view = co_await cancellable(*st, std::move(body));
                co_return as_reply(std::move(view));
              }),
      command("bt_trade_order", Runs::blocking, Remote::yes, args<uint64_t, bt::sim::Order>("sessionId", "order"),
              [](State& s, uint64_t id, bt::sim::Order order) -> Reply {
                auto st = trainer(s);
                if (!st) return std::unexpected(st.error());
                return as_reply(bt::trade_order(**st, id, order));
              }),
      command("bt_finish_trade", Runs::worker, Remote::yes, args<uint64_t>("sessionId"),
              [](State& s, uint64_t id) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto body = bt::finish_trade_inner(*st, id);
                auto finished = co_await cancellable(*st, std::move(body));
                co_return as_reply(std::move(finished));
              }),
      command("bt_no_trade", Runs::worker, Remote::yes, args<uint64_t, bt::model::Tf>("sessionId", "tf"),
              [](State& s, uint64_t id, bt::model::Tf tf) -> net::Task<Reply> {
                auto st = trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto body = bt::no_trade_inner(*st, id, tf);
                auto passed = co_await cancellable(*st, std::move(body));
                co_return as_reply(std::move(passed));
              }),
      command("bt_get_trade", Runs::blocking, Remote::yes, args<uint64_t>("sessionId"), [](State& s, uint64_t id) -> Reply {
        auto st = trainer(s);
        if (!st) return std::unexpected(st.error());
        auto view = bt::trade_reply(**st, id);
        if (!view) return std::unexpected(view.error());
        if (!*view) return nullptr;
        return nlohmann::json(**view);
      }),
  };
}

}  // namespace tw::app
