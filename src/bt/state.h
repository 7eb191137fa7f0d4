// The trainer's process-wide state, made once by `init` at start and kept until exit: the trainer
// database (its path and the shared, mutex-guarded main connection) and, as the trainer grows, its
// history clients and session state.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bt/conn.h"

namespace tw::bt {

struct AppState {
  std::filesystem::path db_path;
  db::Handle db;         // null when the database could not be opened
  std::string db_error;  // why it could not, then
};

// Where the trainer database lives: the path in TARNWICK_BT_DB when that is set and not empty,
// else backtest.sqlite in the data folder.
std::filesystem::path db_path(const std::filesystem::path& data_dir, const char* env_value);

struct InitConfig {
  std::filesystem::path data_dir;
  const char* env_db_path = nullptr;  // the value of TARNWICK_BT_DB, null when unset
};

// Opens and migrates the trainer database. A database that cannot be opened is logged and leaves
// the trainer without one; it never fails the start of the live side.
std::shared_ptr<AppState> init(const InitConfig& config);

}  // namespace tw::bt
