// The trainer's process-wide state, made once by `init` at start and kept until exit: the trainer
// database (its path and the shared, mutex-guarded main connection), the history clients, the
// CoinGecko client, where the trainer's events go, the replay sessions and the small run-time state
// the trainer's commands coordinate through (the shared cancel signal, the prefetch flag, the pack
// job and the recorder slots).
//
// Lock order: where one synchronous section holds two of these locks it takes `sessions_mutex`
// before the database's, and the database's before `pack_progress`'s; no lock is ever held across a
// co_await.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "bt/history/binance.h"
#include "bt/history/clients.h"
#include "bt/history/coingecko.h"
#include "bt/history/emit.h"
#include "bt/history/ingest.h"
#include "bt/history/universe.h"
#include "bt/session/market_context.h"
#include "bt/session/session.h"
#include "bt/store/conn.h"
#include "net/watch.h"

namespace tw::net {
class Runtime;
}

namespace tw::bt {

struct AppState {
  std::filesystem::path db_path;
  db::Handle db;         // null when the database could not be opened
  std::string db_error;  // why it could not, then
  std::string clients_error;  // why the history clients could not be made, when they could not
  // The sessions' Binance client; the ingest and the coin universe's small coins use `feeds`.
  std::shared_ptr<binance::Binance> binance;
  feeds::Feeds feeds;
  // The same clients as the trader waits on them (starts, steps, decisions, panel loads, coin
  // lists): a network failure ends the call within seconds instead of after a minute of retries;
  // the background (prefetch, pack download, recorder) keeps the full retries. Null where a test
  // does not set them: the clients above serve then.
  std::shared_ptr<binance::Binance> trader_binance_client;
  feeds::Feeds trader_feeds_clients;
  std::shared_ptr<coingecko::Coingecko> coingecko;
  Emitter emitter;
  net::Runtime* runtime = nullptr;
  base::Clock* clock = &base::system_clock();
  std::string coingecko_base;  // empty: the "coingecko" endpoint (tests point it at a fake)

  // The recorder slot: the stop flag of the snapshot recorder this process started, if any.
  std::mutex recorder_mutex;
  std::optional<std::shared_ptr<std::atomic<bool>>> recorder;
  // The shared cancel signal: every firing makes a new version (bt::cancellable).
  net::Watch<uint64_t> load_cancel{0};
  std::shared_ptr<std::atomic<bool>> prefetch_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::mutex> pack_progress_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<PackProgress> pack_progress = std::make_shared<PackProgress>();
  // The pack-job slot: the cancel flag of the latest pack download.
  std::mutex pack_job_mutex;
  std::optional<std::shared_ptr<std::atomic<bool>>> pack_job;
  std::mutex sessions_mutex;
  std::map<uint64_t, replay::Session> sessions;
  std::atomic<uint64_t> next_id{1};
  // What the market context of a small coin's decision is gathered through; empty until the
  // trainer's market context fills it at start.
  MarketContext market_context;

  std::shared_ptr<binance::Binance> trader_binance() const;
  feeds::Feeds trader_feeds() const;
  // What the ingest needs of this state: for a command the trader waits on, and for background work.
  ingest::Env ingest_env() const;
  ingest::Env background_ingest_env() const;
  // What the coin universe needs.
  universe::Env universe_env() const;
  // Why the trainer cannot serve a command: its database or history clients are missing.
  std::optional<Error> unavailable() const;
};

// How long a command the trader waits on keeps retrying a venue it cannot reach.
inline constexpr int64_t kTraderGiveUpMs = 5'000;

// The legacy trainer database: replay.sqlite in the earlier product's folder beside the data folder.
inline constexpr const char* kLegacyFolder = "dev.pellum.fernquill";
inline constexpr const char* kLegacyDbName = "replay.sqlite";

// True when TARNWICK_BT_DB is unset (null or empty) and the legacy database exists as a file: the
// trainer then keeps using it in place, and the data-folder wipe must spare its folder.
bool uses_trainer_db(const std::filesystem::path& data_dir, const char* env_value);

// Where the trainer database lives: the path in TARNWICK_BT_DB when that is set and not empty, else
// the legacy database when uses_trainer_db, else backtest.sqlite in the data folder.
std::filesystem::path db_path(const std::filesystem::path& data_dir, const char* env_value);

struct InitConfig {
  std::filesystem::path data_dir;
  const char* env_db_path = nullptr;  // the value of TARNWICK_BT_DB, null when unset
  Emitter emitter;
  net::Runtime* runtime = nullptr;
};

// Opens and migrates the trainer database, turns the offline switch on when the stored setting
// "offline" is true, and makes the history clients. A database that cannot be opened is logged and
// leaves the trainer without one; it never fails the start of the live side.
// The recorder sits above this state, so its caller starts a recorder left enabled (see
// start_saved_recorder) once init has made the clients (`clients_error` empty).
std::shared_ptr<AppState> init(const InitConfig& config);

}  // namespace tw::bt
