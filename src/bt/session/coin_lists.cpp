/*
 * Serves the trainer's coin-list commands. Each async function first returns the reason from
 * `unavailable()`, if there is one, then awaits one universe loader. It passes the loader's error
 * through unchanged, or turns its value into JSON. `set_majors_override` is synchronous and writes
 * or deletes the `majors_override` setting while it holds the database mutex.
 */
#include "bt/session/coin_lists.h"

#include <mutex>

#include "bt/history/resolve.h"
#include "bt/session/state.h"
#include "bt/store/settings.h"

namespace tw::bt {

nlohmann::ordered_json to_json(const MajorsReply& reply) {
  nlohmann::ordered_json out;
  out["majors"] = nlohmann::ordered_json::array();
  for (const auto& major : reply.majors)
    out["majors"].push_back(nlohmann::ordered_json::parse(universe::to_json(major).dump()));
  // With no note, the key is still written, with a JSON null value.
  out["note"] = reply.note ? nlohmann::ordered_json(*reply.note) : nlohmann::ordered_json(nullptr);
  return out;
}

net::Task<Result<MajorsReply>> get_majors(std::shared_ptr<AppState> state) {
  using Out = Result<MajorsReply>;
  if (auto why = state->unavailable()) co_return Out(std::unexpected(*why));
  auto load = universe::majors(state->universe_env(), state->trader_binance());
  auto majors = co_await std::move(load);
  if (!majors) co_return Out(std::unexpected(majors.error()));
  co_return Out(MajorsReply{std::move(majors->list), std::move(majors->note)});
}

Result<void> set_majors_override(AppState& state, const std::optional<std::vector<std::string>>& tickers) {
  if (auto why = state.unavailable()) return std::unexpected(*why);
  std::lock_guard lock(state.db->mutex);
  // Only a missing list deletes the setting. An empty vector counts as present and is stored as an
  // empty JSON array.
  if (!tickers) return db::delete_setting(state.db->conn, "majors_override");
  return db::set_setting(state.db->conn, "majors_override", nlohmann::json(*tickers));
}

net::Task<Result<nlohmann::json>> list_small_coins(std::shared_ptr<AppState> state) {
  using Out = Result<nlohmann::json>;
  if (auto why = state->unavailable()) co_return Out(std::unexpected(*why));
  auto load = universe::small_coins(state->universe_env(), state->trader_feeds());
  auto coins = co_await std::move(load);
  if (!coins) co_return Out(std::unexpected(coins.error()));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& coin : *coins) out.push_back(universe::to_json(coin));
  co_return Out(std::move(out));
}

net::Task<Result<nlohmann::json>> resolve_symbol(std::shared_ptr<AppState> state, std::string ticker) {
  using Out = Result<nlohmann::json>;
  if (auto why = state->unavailable()) co_return Out(std::unexpected(*why));
  auto load = universe::perps_cached(state->universe_env(), state->trader_binance());
  auto perps = co_await std::move(load);
  if (!perps) co_return Out(std::unexpected(perps.error()));
  auto perp = universe::resolve(*perps, ticker);
  // No matching perpetual is a success carrying JSON null, not an error.
  if (!perp) co_return Out(nlohmann::json(nullptr));
  co_return Out(universe::to_json(*perp));
}

}  // namespace tw::bt
