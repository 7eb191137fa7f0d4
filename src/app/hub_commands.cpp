// The watch list, chart view, settings, health and tape commands over the live market hub.
#include "app/command_groups.h"
#include "hub/hub.h"
#include "json/json.h"
#include "types/json.h"

namespace tw::base {

// Reads a view from a JSON object in the order symbol, tf_min, group, mask. The first field whose
// read fails ends the read with its error, and later fields are not read.
template <>
struct ArgType<hub::ViewSub> {
  static Read<hub::ViewSub> read(const nlohmann::json& v) {
    Fields f(v, "struct ViewSub");
    if (!f.ok()) return std::unexpected(f.refusal());
    auto symbol = f.get<std::string>("symbol");
    if (!symbol) return std::unexpected(symbol.error());
    auto tf = f.get<int64_t>("tf_min");
    if (!tf) return std::unexpected(tf.error());
    auto group = f.get<int64_t>("group");
    if (!group) return std::unexpected(group.error());
    auto mask = f.get<uint32_t>("mask");
    if (!mask) return std::unexpected(mask.error());
    return hub::ViewSub{std::move(*symbol), *tf, *group, *mask};
  }
};

// Follows the same pattern for the settings, filling hub::Settings by position from
// session_off_ms, retention_days and max_symbols.
template <>
struct ArgType<hub::Settings> {
  static Read<hub::Settings> read(const nlohmann::json& v) {
    Fields f(v, "struct Settings");
    if (!f.ok()) return std::unexpected(f.refusal());
    auto off = f.get<int64_t>("session_off_ms");
    if (!off) return std::unexpected(off.error());
    auto retention = f.get<int64_t>("retention_days");
    if (!retention) return std::unexpected(retention.error());
    auto max = f.get<uint64_t>("max_symbols");
    if (!max) return std::unexpected(max.error());
    return hub::Settings{*off, *retention, *max};
  }
};

}  // namespace tw::base

namespace tw::app {

namespace {

// Hands out a raw pointer that stays valid only while s.hub holds the hub. A handler that waits
// keeps its own copy of the shared pointer, as add_symbol does.
Result<hub::Hub*> live(State& s) {
  if (!s.hub) return fail("the market hub is not running");
  return s.hub.get();
}

net::Task<Reply> add_symbol(State& s, std::string symbol) {
  auto h = live(s);
  if (!h) co_return std::unexpected(h.error());
  auto hub = s.hub;  // kept alive across the wait
  auto meta = co_await hub->add_symbol(std::move(symbol));
  if (!meta) co_return std::unexpected(meta.error());
  // The metadata goes through types::to_json, and its dumped text is parsed into the
  // nlohmann::json reply.
  co_return nlohmann::json::parse(types::to_json(*meta).dump());
}

}  // namespace

std::vector<Command> hub_commands() {
  // set_view is the only entry here marked Remote::no.
  return {
      command("add_symbol", Runs::worker, Remote::yes, args<std::string>("symbol"), add_symbol),
      command("remove_symbol", Runs::blocking, Remote::yes, args<std::string>("symbol"),
              [](State& s, std::string symbol) -> Reply {
                auto h = live(s);
                if (!h) return std::unexpected(h.error());
                (*h)->remove_symbol(symbol);
                return nullptr;
              }),
      command("watchlist", Runs::worker, Remote::yes, no_args, [](State& s) -> Reply {
        auto h = live(s);
        if (!h) return std::unexpected(h.error());
        return nlohmann::json((*h)->watchlist());
      }),
      // The window's chart view. A remote client's view is its session's own (answered there), so a
      // phone never moves the window's chart.
      command("set_view", Runs::worker, Remote::no, args<std::optional<hub::ViewSub>>("view"),
              [](State& s, std::optional<hub::ViewSub> view) -> Reply {
                // An absent view skips the check and is still passed on as std::nullopt for the
                // "desktop" client.
                auto h = live(s);
                if (!h) return std::unexpected(h.error());
                // A bar length the event loop cannot draw is refused here, before it is stored.
                if (view) {
                  if (auto ok = hub::check_view(*view); !ok) return std::unexpected(ok.error());
                }
                (*h)->set_client_view("desktop", std::move(view));
                return nullptr;
              }),
      command("health", Runs::worker, Remote::yes, no_args, [](State& s) -> Reply {
        auto h = live(s);
        if (!h) return std::unexpected(h.error());
        return (*h)->health_snapshot();
      }),
      command("prune_now", Runs::blocking, Remote::yes, no_args, [](State& s) -> Reply {
        auto h = live(s);
        if (!h) return std::unexpected(h.error());
        (*h)->prune();
        return nullptr;
      }),
      command("get_settings", Runs::worker, Remote::yes, no_args, [](State& s) -> Reply {
        auto h = live(s);
        if (!h) return std::unexpected(h.error());
        return hub::settings_json((*h)->settings());
      }),
      command("set_settings", Runs::blocking, Remote::yes, args<hub::Settings>("settings"),
              [](State& s, hub::Settings settings) -> Reply {
                auto h = live(s);
                if (!h) return std::unexpected(h.error());
                // Applied either way; a write that failed is said, so the page does not show it as saved.
                if (auto saved = (*h)->set_settings(settings); !saved)
                  return fail("settings applied but not saved: " + saved.error().message);
                return nullptr;
              }),
      command("tape_snapshot", Runs::worker, Remote::yes, args<std::string, uint64_t>("symbol", "n"),
              [](State& s, std::string symbol, uint64_t n) -> Reply {
                auto h = live(s);
                if (!h) return std::unexpected(h.error());
                // n is converted to size_t for the tape lookup. Each tape entry becomes one
                // hub::tape_record, and a tape with no entries answers an empty array.
                nlohmann::json out = nlohmann::json::array();
                for (const auto& t : (*h)->tape(symbol, static_cast<size_t>(n))) out.push_back(hub::tape_record(t));
                return out;
              }),
  };
}

}  // namespace tw::app
