/*
 * Checks the database path rule, that `init` opens a fresh database at schema version 9, and that
 * a database which cannot be opened leaves the trainer without one but with the error and the path
 * recorded.
 */
#include "bt/state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bt/test_support.h"

namespace tw::bt {
namespace {

using testing::scalar;
using testing::TempDir;

TEST(TrainerState, PathRule) {
  EXPECT_EQ(db_path("/data", nullptr), std::filesystem::path("/data/backtest.sqlite"));
  EXPECT_EQ(db_path("/data", ""), std::filesystem::path("/data/backtest.sqlite"));
  EXPECT_EQ(db_path("/data", "/elsewhere/bt.db"), std::filesystem::path("/elsewhere/bt.db"));
}

TEST(TrainerState, InitOpensTheDatabaseAtVersion9) {
  TempDir dir;
  auto state = init({.data_dir = dir.path(), .env_db_path = nullptr});
  ASSERT_TRUE(state->db);
  EXPECT_EQ(state->db_path, dir.file("backtest.sqlite"));
  // The connection is shared, so the query runs under its mutex.
  std::lock_guard lock(state->db->mutex);
  EXPECT_EQ(scalar(state->db->conn, "PRAGMA user_version"), 9);
}

TEST(TrainerState, UnopenableDatabaseLeavesTheTrainerWithout) {
  TempDir dir;
  // A plain file stands where a folder is expected, so the database path below it cannot be
  // created.
  std::ofstream(dir.file("not-a-folder")) << "x";
  const std::string path = (dir.path() / "not-a-folder" / "bt.sqlite").string();
  auto state = init({.data_dir = dir.path(), .env_db_path = path.c_str()});
  EXPECT_FALSE(state->db);
  EXPECT_FALSE(state->db_error.empty());
  EXPECT_EQ(state->db_path, std::filesystem::path(path));
}

}  // namespace
}  // namespace tw::bt
