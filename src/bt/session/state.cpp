/*
 * Builds the trainer's shared state at start-up and supplies the clients and environments its
 * commands use. `init` chooses the database path (an environment value, else a legacy database
 * beside the data folder, else one inside it), opens it or records why it could not, frees pack
 * reservations from an earlier run and restores the offline switch, then makes the HTTP clients
 * and their impatient copies for the trader. The trader getters use those copies when present and
 * fall back to the background clients; `unavailable` reports a missing database before missing
 * clients.
 */
#include "bt/session/state.h"

#include "base/log.h"
#include "bt/history/feeds.h"
#include "bt/session/pack_store.h"
#include "bt/store/schema.h"
#include "bt/store/settings.h"

namespace tw::bt {

namespace {
constexpr const char* kLog = "tarnwick::bt";
}

namespace {

// The legacy database's place: beside the data folder (taken absolute, without "." or ".." parts);
// none for a data folder that has no parent.
std::optional<std::filesystem::path> legacy_db(const std::filesystem::path& data_dir) {
  // The error_code forms keep path failures from throwing; a failure here means no legacy path.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(data_dir, ec).lexically_normal();
  if (ec) return std::nullopt;
  // "/data/" normalises with an empty file name; stepping to "/data" makes the parent below the
  // folder above it.
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  // A root such as "/" has no parent folder, so there is no legacy path.
  if (!dir.has_relative_path()) return std::nullopt;
  return dir.parent_path() / kLegacyFolder / kLegacyDbName;
}

}  // namespace

// A non-empty environment value wins outright; otherwise the legacy database counts only as an
// existing regular file, and an error while checking counts as absent.
bool uses_trainer_db(const std::filesystem::path& data_dir, const char* env_value) {
  if (env_value && *env_value) return false;
  auto legacy = legacy_db(data_dir);
  std::error_code ec;
  return legacy && std::filesystem::is_regular_file(*legacy, ec);
}

std::filesystem::path db_path(const std::filesystem::path& data_dir, const char* env_value) {
  if (env_value && *env_value) return std::filesystem::path(env_value);
  // Dereferenced only after uses_trainer_db found the legacy path resolved to an existing file.
  if (uses_trainer_db(data_dir, env_value)) return *legacy_db(data_dir);
  return data_dir / "backtest.sqlite";
}

std::optional<Error> AppState::unavailable() const {
  if (!db) return Error("trainer database unavailable: " + db_error);
  if (!binance || !feeds.binance || !feeds.bitunix || !coingecko)
    return Error("trainer history clients unavailable: " + clients_error);
  return std::nullopt;
}

std::shared_ptr<binance::Binance> AppState::trader_binance() const {
  // Without the impatient copy, which init leaves empty when a client could not be made, the
  // background client is used.
  return trader_binance_client ? trader_binance_client : binance;
}

feeds::Feeds AppState::trader_feeds() const {
  return {trader_feeds_clients.binance ? trader_feeds_clients.binance : feeds.binance,
          trader_feeds_clients.bitunix ? trader_feeds_clients.bitunix : feeds.bitunix};
}

ingest::Env AppState::ingest_env() const {
  // Same database, runtime and clock as the background environment; only the feeds switch to the
  // trader's copies.
  ingest::Env env = background_ingest_env();
  env.feeds = trader_feeds();
  return env;
}

ingest::Env AppState::background_ingest_env() const {
  ingest::Env env;
  env.db = db;
  env.feeds = feeds;
  env.runtime = runtime;
  env.clock = clock;
  return env;
}

universe::Env AppState::universe_env() const {
  universe::Env env;
  env.db = db;
  env.runtime = runtime;
  env.clock = clock;
  env.coingecko_base = coingecko_base;
  return env;
}

std::shared_ptr<AppState> init(const InitConfig& config) {
  auto state = std::make_shared<AppState>();
  state->emitter = config.emitter;
  state->runtime = config.runtime;
  state->db_path = db_path(config.data_dir, config.env_db_path);
  auto conn = db::open(state->db_path);
  // The trainer keeps running without a database; db stays null and unavailable() reports
  // db_error.
  if (!conn) {
    state->db_error = conn.error().message;
    TW_LOG_ERROR(kLog, "trainer database {} could not be opened: {}; the trainer runs without it",
                 state->db_path.string(), state->db_error);
  } else {
    state->db = std::make_shared<db::Shared>(std::move(*conn));
    TW_LOG_INFO(kLog, "trainer database: {}", state->db_path.string());
    // Pack cases held by the sessions of an earlier run are free again: those sessions are gone.
    if (auto released = pack::release_reservations(state->db->conn); !released)
      TW_LOG_WARN(kLog, "pack case reservations could not be released: {}", released.error().message);
    auto offline = db::get_setting(state->db->conn, "offline");
    // Only a stored JSON true turns the switch on; a read error or any other value leaves it as it
    // was.
    if (offline && *offline && **offline == nlohmann::json(true)) {
      feeds::OFFLINE.store(true);
      TW_LOG_INFO(kLog, "trainer offline mode is on");
    }
  }
  auto binance = binance::Binance::make();
  auto feed_binance = binance::Binance::make();
  auto bitunix = bitunix::Bitunix::make();
  auto coingecko = coingecko::Coingecko::make();
  // On any failure the state is returned with the database but no clients, and unavailable() then
  // answers with clients_error.
  if (!binance || !feed_binance || !bitunix || !coingecko) {
    state->clients_error = "http client";
    TW_LOG_ERROR(kLog, "the trainer's history clients could not be made: http client");
    return state;
  }
  state->binance = std::move(*binance);
  state->feeds = {std::move(*feed_binance), std::move(*bitunix)};
  state->coingecko = std::move(*coingecko);
  // Copies made with kTraderGiveUpMs serve the trader-facing getters, while background loads keep
  // the plain clients.
  state->trader_binance_client = state->binance->impatient(kTraderGiveUpMs);
  state->trader_feeds_clients = {state->feeds.binance->impatient(kTraderGiveUpMs),
                                 state->feeds.bitunix->impatient(kTraderGiveUpMs)};
  return state;
}

}  // namespace tw::bt
