// The trainer's random starts, coin lists and case pack: thin handlers over the bodies in src/bt.
// The session starts run through the trainer's shared cancel signal; the coin lists and the pack
// download do not.
#include <random>

#include "app/command_groups.h"
#include "bt/history/cancel.h"
#include "bt/packs/pack_job.h"
#include "bt/packs/random_start.h"
#include "bt/session/coin_lists.h"
#include "bt/session/pack_store.h"
#include "bt/session/state.h"
#include "bt/session/timeframe.h"
#include "bt/session/trader_text.h"
#include "json/json.h"

namespace tw::app {

namespace {

// Same two checks as the other trainer groups: no trainer gives a fixed message, and a reason from
// unavailable() is answered as the error.
Result<std::shared_ptr<bt::AppState>> pack_trainer(State& s) {
  if (!s.trainer) return tw::fail("trainer database unavailable: the trainer was not started");
  if (auto why = s.trainer->unavailable()) return std::unexpected(*why);
  return s.trainer;
}

// A generator of its own per thread, seeded from the operating system; each start gets a fresh seed.
bt::Rng pack_fresh_rng() {
  // Each thread seeds its own engine once from random_device. Each start then takes the next
  // 64-bit draw as its bt::Rng seed, so no engine is shared between threads.
  thread_local std::mt19937_64 seeds{std::random_device{}()};
  return bt::Rng(seeds());
}

// Status failures are passed on unchanged, without for_trader. Success becomes the PackStatus's
// JSON.
Reply status_reply(Result<bt::PackStatus> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return nlohmann::json(bt::to_json(*status));
}

// A start's failure as the trader may read it: no request address; for a blind start nothing of
// the coin, its dates or prices either.
Reply session_reply(Result<bt::SessionInfo> info, bool blind) {
  // No symbol is given to the disclosure: random and pack-case starts choose their coin inside the
  // body. Only the blind flag shapes what the error may show.
  if (!info) return std::unexpected(bt::for_trader(info.error(), {blind, ""}));
  return nlohmann::json(bt::to_json(*info));
}

// Filters with a default Disclosure, for coin-list replies tied to no session.
Reply shown(Reply reply) {
  if (!reply) return std::unexpected(bt::for_trader(reply.error(), {}));
  return reply;
}

}  // namespace

std::vector<Command> bt_pack_commands() {
  return {
      command("bt_start_random", Runs::worker, Remote::yes,
              args<std::string, bt::model::Tf, int64_t, bool, std::optional<double>,
                   std::optional<std::vector<std::string>>>("mode", "tf", "historyBars", "blind", "minVolume",
                                                            "required"),
              [](State& s, std::string mode, bt::model::Tf tf, int64_t history_bars, bool blind,
                 std::optional<double> min_volume, std::optional<std::vector<std::string>> required) -> net::Task<Reply> {
                auto st = pack_trainer(s);
                if (!st) co_return std::unexpected(st.error());
                // The request aggregate is built before the co_await, as in the single-session
                // start.
                bt::RandomRequest request{std::move(mode), tf, history_bars, blind, min_volume, std::move(required)};
                auto body = bt::start_random_inner(*st, std::move(request), pack_fresh_rng());
                // Runs under the trainer's shared load_cancel with no gate, so bt_cancel_load in
                // the session group can end it.
                auto info = co_await bt::cancellable(*(*st)->runtime, (*st)->load_cancel, std::move(body));
                co_return session_reply(std::move(info), blind);
              }),
      command("bt_get_majors", Runs::worker, Remote::yes, no_args, [](State& s) -> net::Task<Reply> {
        auto st = pack_trainer(s);
        if (!st) co_return std::unexpected(st.error());
        auto load = bt::get_majors(*st);
        // The coin-list load is awaited directly, outside the cancel signal; only a failure is
        // filtered before the list becomes JSON.
        auto reply = co_await std::move(load);
        if (!reply) co_return shown(std::unexpected(std::move(reply.error())));
        co_return nlohmann::json(bt::to_json(*reply));
      }),
      command("bt_set_majors_override", Runs::blocking, Remote::yes,
              args<std::optional<std::vector<std::string>>>("tickers"),
              [](State& s, std::optional<std::vector<std::string>> tickers) -> Reply {
                auto st = pack_trainer(s);
                if (!st) return std::unexpected(st.error());
                // The optional list is handed on as received; a successful store answers null.
                auto stored = bt::set_majors_override(**st, tickers);
                if (!stored) return std::unexpected(std::move(stored.error()));
                return nullptr;
              }),
      command("bt_list_shitcoins", Runs::worker, Remote::yes, no_args, [](State& s) -> net::Task<Reply> {
        auto st = pack_trainer(s);
        if (!st) co_return std::unexpected(st.error());
        auto load = bt::list_small_coins(*st);
        auto reply = co_await std::move(load);
        // The whole reply goes through shown, which rewrites only a failure.
        co_return shown(std::move(reply));
      }),
      command("bt_resolve_symbol", Runs::worker, Remote::yes, args<std::string>("ticker"),
              [](State& s, std::string ticker) -> net::Task<Reply> {
                auto st = pack_trainer(s);
                if (!st) co_return std::unexpected(st.error());
                auto load = bt::resolve_symbol(*st, std::move(ticker));
                auto reply = co_await std::move(load);
                // The resolved reply is returned as the body produced it, success or failure, with
                // no for_trader filtering.
                co_return reply;
              }),
      command("bt_pack_status", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto st = pack_trainer(s);
        if (!st) return std::unexpected(st.error());
        // Pack status, clear and reset-used each run synchronously on a blocking thread and share
        // status_reply.
        return status_reply(bt::pack_status_now(**st));
      }),
      command("bt_pack_clear", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto st = pack_trainer(s);
        if (!st) return std::unexpected(st.error());
        return status_reply(bt::pack_clear(**st));
      }),
      command("bt_pack_reset_used", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto st = pack_trainer(s);
        if (!st) return std::unexpected(st.error());
        return status_reply(bt::pack_reset_used(**st));
      }),
      command("bt_start_pack_case", Runs::worker, Remote::yes,
              args<std::string, bt::model::Tf, int64_t, bool>("mode", "tf", "historyBars", "blind"),
              [](State& s, std::string mode, bt::model::Tf tf, int64_t history_bars, bool blind) -> net::Task<Reply> {
                auto st = pack_trainer(s);
                if (!st) co_return std::unexpected(st.error());
                bt::PackCaseRequest request{std::move(mode), tf, history_bars, blind};
                auto body = bt::start_pack_case_inner(*st, std::move(request), pack_fresh_rng());
                // The same cancellable path as the random start, also without a gate.
                auto info = co_await bt::cancellable(*(*st)->runtime, (*st)->load_cancel, std::move(body));
                co_return session_reply(std::move(info), blind);
              }),
      command("bt_pack_start", Runs::worker, Remote::yes,
              args<uint64_t, uint64_t, double, std::vector<std::string>>("majors", "shitcoins", "minVolume",
                                                                         "required"),
              [](State& s, uint64_t majors, uint64_t shitcoins, double min_volume,
                 std::vector<std::string> required) -> net::Task<Reply> {
                auto st = pack_trainer(s);
                if (!st) co_return std::unexpected(st.error());
                bt::PackRequest request{majors, shitcoins, min_volume, std::move(required)};
                // The download start is awaited directly, not under load_cancel; bt_pack_cancel is
                // the command that stops a pack job.
                auto start = bt::pack_start(*st, std::move(request));
                auto status = co_await std::move(start);
                co_return status_reply(std::move(status));
              }),
      command("bt_pack_cancel", Runs::worker, Remote::yes, no_args, [](State& s) -> Reply {
        // Like bt_cancel_load, this skips the availability check and answers null even when no
        // trainer exists.
        if (s.trainer) bt::pack_cancel(*s.trainer);
        return nullptr;
      }),
  };
}

}  // namespace tw::app
