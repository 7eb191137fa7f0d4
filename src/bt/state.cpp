/*
 * Builds the trainer's process-wide state once. It picks the database path, opens the database
 * into a shared handle or records why it could not, switches on offline mode from the stored
 * setting, and makes the history clients. It also hands the ingest and the coin universe the
 * narrower environments they take. A database failure is logged and does not stop the clients from
 * being made.
 */
#include "bt/state.h"

#include "base/log.h"
#include "bt/feeds.h"
#include "bt/schema.h"
#include "bt/settings.h"

namespace tw::bt {

namespace {
constexpr const char* kLog = "tarnwick::bt";
}

// The environment value wins only when it is non-null and non-empty; the test shows "" falls back
// to the default.
std::filesystem::path db_path(const std::filesystem::path& data_dir, const char* env_value) {
  if (env_value && *env_value) return std::filesystem::path(env_value);
  return data_dir / "backtest.sqlite";
}

// Copies the shared handles, so the environment shares the same database and clients; only the
// ingest gets `feeds`.
ingest::Env AppState::ingest_env() const {
  ingest::Env env;
  env.db = db;
  env.feeds = feeds;
  env.runtime = runtime;
  return env;
}

universe::Env AppState::universe_env() const {
  universe::Env env;
  env.db = db;
  env.runtime = runtime;
  return env;
}

std::shared_ptr<AppState> init(const InitConfig& config) {
  auto state = std::make_shared<AppState>();
  state->emitter = config.emitter;
  state->runtime = config.runtime;
  state->db_path = db_path(config.data_dir, config.env_db_path);
  auto conn = db::open(state->db_path);
  // On failure `db` stays null, and `init` still goes on to make the clients.
  if (!conn) {
    state->db_error = conn.error().message;
    TW_LOG_ERROR(kLog, "trainer database {} could not be opened: {}; the trainer runs without it",
                 state->db_path.string(), state->db_error);
  } else {
    state->db = std::make_shared<db::Shared>(std::move(*conn));
    TW_LOG_INFO(kLog, "trainer database: {}", state->db_path.string());
    auto offline = db::get_setting(state->db->conn, "offline");
    // Offline mode turns on only when the read succeeded, the setting exists, and it equals JSON
    // true.
    if (offline && *offline && **offline == nlohmann::json(true)) {
      feeds::OFFLINE.store(true);
      TW_LOG_INFO(kLog, "trainer offline mode is on");
    }
  }
  // Two Binance clients: one for the sessions and one inside `feeds`.
  auto binance = binance::Binance::make();
  auto feed_binance = binance::Binance::make();
  auto bitunix = bitunix::Bitunix::make();
  auto coingecko = coingecko::Coingecko::make();
  // If any client fails, the state is returned without clients but keeps the database.
  if (!binance || !feed_binance || !bitunix || !coingecko) {
    TW_LOG_ERROR(kLog, "the trainer's history clients could not be made: http client");
    return state;
  }
  state->binance = std::move(*binance);
  state->feeds = {std::move(*feed_binance), std::move(*bitunix)};
  state->coingecko = std::move(*coingecko);
  return state;
}

}  // namespace tw::bt
