// The trainer's process-wide state, made once by `init` at start and kept until exit: the trainer
// database (its path and the shared, mutex-guarded main connection), the history clients, the
// CoinGecko client and where the trainer's events go. The trainer's sessions fill in the rest.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bt/binance.h"
#include "bt/clients.h"
#include "bt/coingecko.h"
#include "bt/conn.h"
#include "bt/emit.h"
#include "bt/ingest.h"
#include "bt/universe.h"

namespace tw::net {
class Runtime;
}

namespace tw::bt {

struct AppState {
  std::filesystem::path db_path;
  db::Handle db;         // null when the database could not be opened
  std::string db_error;  // why it could not, then
  // The sessions' Binance client; the ingest and the coin universe's small coins use `feeds`.
  std::shared_ptr<binance::Binance> binance;
  feeds::Feeds feeds;
  std::shared_ptr<coingecko::Coingecko> coingecko;
  Emitter emitter;
  net::Runtime* runtime = nullptr;

  // What the ingest and the coin universe need of this state.
  ingest::Env ingest_env() const;
  universe::Env universe_env() const;
};

// Where the trainer database lives: the path in TARNWICK_BT_DB when that is set and not empty,
// else backtest.sqlite in the data folder.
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
std::shared_ptr<AppState> init(const InitConfig& config);

}  // namespace tw::bt
