/*
 * Checks how the trainer picks and opens its database: the path rule between TARNWICK_BT_DB, the
 * legacy file and the data folder, the schema version after init, a database that cannot be
 * opened, and the stored offline setting. Each test works in its own TempDir, so the files init
 * makes never meet. The offline test writes the process-wide feeds::OFFLINE flag and sets it back
 * itself.
 */
#include "bt/session/state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bt/history/feeds.h"
#include "bt/store/settings.h"
#include "bt/store/test_support.h"

namespace tw::bt {
namespace {

using testing::scalar;
using testing::TempDir;

TEST(TrainerState, PathRule) {
  TempDir dir;
  const auto data = dir.path() / "tarnwick";
  const auto legacy = dir.path() / kLegacyFolder / kLegacyDbName;
  EXPECT_EQ(db_path(data, nullptr), data / "backtest.sqlite");
  EXPECT_EQ(db_path(data, ""), data / "backtest.sqlite");
  // A folder of that name is no database.
  std::filesystem::create_directories(legacy);
  EXPECT_FALSE(uses_trainer_db(data, nullptr));
  EXPECT_EQ(db_path(data, nullptr), data / "backtest.sqlite");
  std::filesystem::remove(legacy);
  // Once a regular file stands at the legacy path, the rule switches to it, also when the data
  // folder is given with a trailing separator.
  std::ofstream(legacy) << "db";
  EXPECT_TRUE(uses_trainer_db(data, nullptr));
  EXPECT_TRUE(uses_trainer_db(data / "", nullptr));
  EXPECT_EQ(db_path(data, nullptr), legacy);
  // The variable wins, unchanged, and init creates nothing else.
  EXPECT_FALSE(uses_trainer_db(data, "/elsewhere/bt.db"));
  EXPECT_EQ(db_path(data, "/elsewhere/bt.db"), std::filesystem::path("/elsewhere/bt.db"));
  const std::string named = dir.file("named.sqlite").string();
  auto state = init({.data_dir = data, .env_db_path = named.c_str()});
  ASSERT_TRUE(state->db);
  EXPECT_EQ(state->db_path, std::filesystem::path(named));
  EXPECT_FALSE(std::filesystem::exists(data));
  EXPECT_FALSE(uses_trainer_db("/", nullptr));
}

TEST(TrainerState, InitOpensTheDatabaseAtVersion10) {
  TempDir dir;
  auto state = init({.data_dir = dir.path(), .env_db_path = nullptr});
  ASSERT_TRUE(state->db);
  EXPECT_EQ(state->db_path, dir.file("backtest.sqlite"));
  // The connection is read under its mutex, as the shared handle requires of every user.
  std::lock_guard lock(state->db->mutex);
  EXPECT_EQ(scalar(state->db->conn, "PRAGMA user_version"), 10);
}

TEST(TrainerState, UnopenableDatabaseLeavesTheTrainerWithout) {
  TempDir dir;
  std::ofstream(dir.file("not-a-folder")) << "x";
  // The parent of this path is a regular file, so no database can be created there. The state
  // still records the path it tried.
  const std::string path = (dir.path() / "not-a-folder" / "bt.sqlite").string();
  auto state = init({.data_dir = dir.path(), .env_db_path = path.c_str()});
  EXPECT_FALSE(state->db);
  EXPECT_FALSE(state->db_error.empty());
  EXPECT_EQ(state->db_path, std::filesystem::path(path));
}

TEST(TrainerState, StoredOfflineSettingTurnsTheSwitchOnAndTheClientsAreMade) {
  TempDir dir;
  {
    auto conn = testing::open_fresh(dir);
    ASSERT_TRUE(db::set_setting(conn, "offline", true));
  }
  // feeds::OFFLINE is process-wide, so it is cleared before init and again after the check,
  // leaving the other tests unaffected.
  feeds::OFFLINE = false;
  auto state = init({.data_dir = dir.path(), .env_db_path = nullptr});
  EXPECT_TRUE(feeds::OFFLINE.load());
  feeds::OFFLINE = false;
  ASSERT_TRUE(state->binance && state->feeds.binance && state->feeds.bitunix && state->coingecko);
  // The ingest's Binance client paces itself apart from the sessions' one.
  EXPECT_NE(state->binance, state->feeds.binance);
  EXPECT_EQ(state->ingest_env().db, state->db);

  // Any other stored value leaves it off.
  TempDir other;
  {
    auto conn = testing::open_fresh(other);
    // Stored as the JSON string "true" rather than a boolean.
    ASSERT_TRUE(db::set_setting(conn, "offline", "true"));
  }
  init({.data_dir = other.path(), .env_db_path = nullptr});
  EXPECT_FALSE(feeds::OFFLINE.load());
}

}  // namespace
}  // namespace tw::bt
