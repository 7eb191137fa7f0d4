// The chart and data commands: candles, history, footprint and signals, sub-minute candles, the
// buffer description, CVD, TPO, profiles and bar statistics, the stored series, the symbol metadata,
// positioning and the funding curve, the market list and the market caps.
// The handlers are the ipc module's; this file names their arguments and where they run.
#include "app/command_groups.h"
#include "hub/hub.h"
#include "ipc/args.h"
#include "ipc/chart.h"
#include "ipc/markets.h"
#include "ipc/order_flow.h"
#include "ipc/positioning.h"
#include "ipc/series.h"
#include "json/json.h"

namespace tw::app {

namespace {

// The error each command here returns when State holds no hub, such as before the hub has started;
// only market_caps answers differently, with an empty object.
std::unexpected<Error> no_hub() { return fail("the market hub is not running"); }

// A handler over the hub, or the error when the hub is not running.
template <class F>
Reply with_hub(State& s, F&& body) {
  // The check comes first so the body never sees a missing hub; the body then gets the hub by
  // reference and its result becomes the Reply. Because this returns a Reply and not a task, the
  // coroutine handlers below cannot use it and repeat the check with co_return.
  if (!s.hub) return no_hub();
  return body(*s.hub);
}

using OptCfg = std::optional<aggregate::SignalConfig>;

}  // namespace

// Each command of this list runs either as a task on the workers or on the blocking pool, never on
// the main thread, and all but the two debug commands may be called by remote clients.
std::vector<Command> chart_commands() {
  return {
      command("candles", Runs::worker, Remote::yes,
              args<std::string, int64_t, std::optional<int64_t>>("symbol", "tfMin", "before"),
              [](State& s, std::string symbol, int64_t tf_min, std::optional<int64_t> before) -> net::Task<Reply> {
                // A coroutine handler: the check is a co_return, symbol is moved into the ipc call
                // because the handler owns its read arguments, and s.hub as it stands, not a
                // reference, goes to the call.
                if (!s.hub) co_return no_hub();
                co_return co_await ipc::candles(s.hub, std::move(symbol), tf_min, before);
              }),
      command("load_history", Runs::worker, Remote::yes, args<std::string, int64_t, int64_t>("symbol", "from", "to"),
              [](State& s, std::string symbol, int64_t from, int64_t to) -> net::Task<Reply> {
                if (!s.hub) co_return no_hub();
                // Both from and to are required; a missing key rejects the call with the argument
                // error before this line runs.
                co_return co_await ipc::load_history(s.hub, std::move(symbol), from, to);
              }),
      command("footprint", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t, int64_t, uint32_t>("symbol", "tfMin", "from", "to", "group",
                                                                              "mask"),
              [](State& s, std::string symbol, int64_t tf_min, int64_t from, int64_t to, int64_t group, uint32_t mask) {
                // The body captures the handler's parameters by reference, which holds only
                // because with_hub calls it before returning; the ipc function receives the hub
                // itself, not s.hub.
                return with_hub(s, [&](hub::Hub& h) { return ipc::footprint(h, symbol, tf_min, from, to, group, mask); });
              }),
      command("footprint_signals", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t, int64_t, uint32_t, OptCfg>("symbol", "tfMin", "from", "to",
                                                                                      "group", "mask", "cfg"),
              [](State& s, std::string symbol, int64_t tf_min, int64_t from, int64_t to, int64_t group, uint32_t mask,
                 OptCfg cfg) {
                return with_hub(s, [&](hub::Hub& h) {
                  // cfg is passed on as it was read, so a null cfg reaches footprint_signals as an
                  // empty optional.
                  return ipc::footprint_signals(h, symbol, tf_min, from, to, group, mask, cfg);
                });
              }),
      command("footprint_signals_live", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, uint32_t, OptCfg>("symbol", "tfMin", "group", "mask", "cfg"),
              [](State& s, std::string symbol, int64_t tf_min, int64_t group, uint32_t mask, OptCfg cfg) {
                return with_hub(s, [&](hub::Hub& h) {
                  // The live form reads no from and to; its arguments are only the symbol, the
                  // time frame, group, mask and cfg.
                  return ipc::footprint_signals_live(h, symbol, tf_min, group, mask, cfg);
                });
              }),
      command("tick_candles", Runs::blocking, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t>("symbol", "tfMs", "from", "to"),
              [](State& s, std::string symbol, int64_t tf_ms, int64_t from, int64_t to) {
                // The time frame here is tfMs, in milliseconds, unlike the tfMin of the other
                // chart commands, and this synchronous handler runs on the blocking pool, not on
                // the workers.
                return with_hub(s, [&](hub::Hub& h) { return ipc::tick_candles(h, symbol, tf_ms, from, to); });
              }),
      command("buffer_info", Runs::worker, Remote::yes, args<std::string>("symbol"),
              [](State& s, std::string symbol) {
                return with_hub(s, [&](hub::Hub& h) -> Reply { return ipc::buffer_info(h, symbol); });
              }),

      // Order flow of the watched symbol's flow.
      command("cvd", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t, std::string, int64_t, bool, uint32_t>(
                  "symbol", "tfMin", "from", "to", "mode", "param", "usd", "mask"),
              [](State& s, std::string symbol, int64_t tf_min, int64_t from, int64_t to, std::string mode,
                 int64_t param, bool usd, uint32_t mask) {
                // mask is read as uint32_t, so a mask of -1 is refused with the u32 argument error
                // before the hub is looked at; mode and param are passed through as they came.
                return with_hub(s, [&](hub::Hub& h) {
                  return ipc::cvd(h, symbol, tf_min, from, to, mode, param, usd, mask);
                });
              }),
      command("tpo", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t, uint32_t, int64_t>("symbol", "from", "to", "group", "mask",
                                                                              "periodMs"),
              [](State& s, std::string symbol, int64_t from, int64_t to, int64_t group, uint32_t mask,
                 int64_t period_ms) {
                // Here periodMs is the last key and the last parameter; the order of the types in
                // args, the keys and the lambda's parameters must agree position by position.
                return with_hub(s, [&](hub::Hub& h) { return ipc::tpo(h, symbol, from, to, group, mask, period_ms); });
              }),
      command("tpo_range", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t, uint32_t>("symbol", "from", "to", "group", "mask"),
              [](State& s, std::string symbol, int64_t from, int64_t to, int64_t group, uint32_t mask) {
                return with_hub(s, [&](hub::Hub& h) { return ipc::tpo_range(h, symbol, from, to, group, mask); });
              }),
      command("profile", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t, uint32_t, double>("symbol", "from", "to", "group", "mask",
                                                                             "vaPct"),
              [](State& s, std::string symbol, int64_t from, int64_t to, int64_t group, uint32_t mask, double va) {
                // The key vaPct arrives as the parameter va: only positions link keys to
                // parameters, not names.
                return with_hub(s, [&](hub::Hub& h) { return ipc::profile(h, symbol, from, to, group, mask, va); });
              }),
      command("session_profiles", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t, int64_t, uint32_t, double>("symbol", "from", "to",
                                                                                      "periodMs", "group", "mask",
                                                                                      "vaPct"),
              [](State& s, std::string symbol, int64_t from, int64_t to, int64_t period_ms, int64_t group,
                 uint32_t mask, double va) {
                // Unlike tpo, periodMs comes third, before group; since period_ms and group are
                // both int64_t, reordering one list without the other would still compile and
                // silently exchange the two values.
                return with_hub(s, [&](hub::Hub& h) {
                  return ipc::session_profiles(h, symbol, from, to, period_ms, group, mask, va);
                });
              }),
      command("bar_stats", Runs::worker, Remote::yes,
              args<std::string, int64_t, int64_t, int64_t, uint32_t>("symbol", "tfMin", "from", "to", "mask"),
              [](State& s, std::string symbol, int64_t tf_min, int64_t from, int64_t to, uint32_t mask) {
                // bar_stats reads tfMin and mask but no group, unlike the footprint commands.
                return with_hub(s, [&](hub::Hub& h) { return ipc::bar_stats(h, symbol, tf_min, from, to, mask); });
              }),

      // Positioning and funding from Binance.
      command("positioning_series", Runs::worker, Remote::yes,
              args<std::string, int64_t, std::optional<int64_t>>("symbol", "tfMin", "from"),
              [](State& s, std::string symbol, int64_t tf_min, std::optional<int64_t> from) -> net::Task<Reply> {
                if (!s.hub) co_return no_hub();
                // from is optional, so a null from reaches positioning_series as an empty
                // optional, while symbol and tfMin must be present.
                co_return co_await ipc::positioning_series(s.hub, std::move(symbol), tf_min, from);
              }),
      command("funding_curve", Runs::worker, Remote::yes, args<std::string>("symbol"),
              [](State& s, std::string symbol) -> net::Task<Reply> {
                if (!s.hub) co_return no_hub();
                // Only the symbol is read; like the other coroutine handlers it checks the hub
                // with co_return and passes s.hub as it stands.
                co_return co_await ipc::funding_curve(s.hub, std::move(symbol));
              }),

      // Stored series and metadata.
      command("big_trades", Runs::blocking, Remote::yes,
              args<std::string, int64_t, int64_t, double, uint32_t, uint64_t>("symbol", "from", "to", "minNotional",
                                                                              "mask", "limit"),
              [](State& s, std::string symbol, int64_t from, int64_t to, double min_notional, uint32_t mask,
                 uint64_t limit) {
                // A blocking command: minNotional is read as a double and limit as uint64_t, and
                // the synchronous handler runs on the blocking pool.
                return with_hub(s, [&](hub::Hub& h) {
                  return ipc::big_trades(h, symbol, from, to, min_notional, mask, limit);
                });
              }),
      command("liquidations", Runs::blocking, Remote::yes, args<std::string, int64_t>("symbol", "from"),
              [](State& s, std::string symbol, int64_t from) {
                // Reads only symbol and from; the body declares Reply as its return type, so the
                // ipc result is converted there.
                return with_hub(s, [&](hub::Hub& h) -> Reply { return ipc::liquidations(h, symbol, from); });
              }),
      command("oi_series", Runs::blocking, Remote::yes,
              args<std::string, int64_t, std::optional<bool>>("symbol", "from", "clean"),
              [](State& s, std::string symbol, int64_t from, std::optional<bool> clean) {
                // clean is an optional bool passed on as read, so a null clean reaches oi_series
                // as an empty optional.
                return with_hub(s, [&](hub::Hub& h) -> Reply { return ipc::oi_series(h, symbol, from, clean); });
              }),
      command("funding_series", Runs::blocking, Remote::yes, args<std::string, int64_t>("symbol", "from"),
              [](State& s, std::string symbol, int64_t from) {
                // Same shape as liquidations: symbol and from, on the blocking pool.
                return with_hub(s, [&](hub::Hub& h) -> Reply { return ipc::funding_series(h, symbol, from); });
              }),
      command("symbol_meta", Runs::worker, Remote::yes, args<std::string>("symbol"),
              [](State& s, std::string symbol) {
                // symbol_meta and symbol_metas read the same single key and differ only in the ipc
                // function they call.
                return with_hub(s, [&](hub::Hub& h) -> Reply { return ipc::symbol_meta(h, symbol); });
              }),
      command("symbol_metas", Runs::worker, Remote::yes, args<std::string>("symbol"),
              [](State& s, std::string symbol) {
                return with_hub(s, [&](hub::Hub& h) -> Reply { return ipc::symbol_metas(h, symbol); });
              }),

      // Market list and market caps.
      command("list_markets", Runs::worker, Remote::yes, no_args, [](State& s) -> net::Task<Reply> {
        // No arguments; without a hub this reports the same no-hub error as the other commands.
        if (!s.hub) co_return no_hub();
        co_return co_await ipc::list_markets(s.hub);
      }),
      command("market_caps", Runs::worker, Remote::yes, no_args, [](State& s) -> net::Task<Reply> {
        // Without a hub the market caps answer an empty object instead of the no-hub error, so a
        // caller before start still gets a JSON object.
        if (!s.hub) co_return nlohmann::json::object();
        co_return co_await ipc::market_caps(s.hub);
      }),

      // Left for the page's debugging hooks: they do nothing, and only the desktop window has them.
      command("debug_poll", Runs::worker, Remote::no, no_args, [](State&) -> Reply { return nullptr; }),
      command("debug_save_png", Runs::worker, Remote::no, args<std::string, std::string>("name", "b64"),
              [](State&, std::string, std::string) -> Reply { return fail("debug only"); }),
  };
}

}  // namespace tw::app
