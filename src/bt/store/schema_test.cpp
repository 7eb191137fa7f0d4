#include <gtest/gtest.h>

#include <set>

#include "bt/store/schema.h"
#include "bt/store/settings.h"
#include "bt/store/test_support.h"

namespace tw::bt::db {
namespace {

using testing::open_fresh;
using testing::scalar;
using testing::TempDir;

std::set<std::string> names(Conn& conn, const std::string& type) {
  // The NOT LIKE filter leaves out SQLite's own objects, such as the automatic indexes of keys,
  // whose names start with "sqlite_". Only named tables and indexes are counted.
  SQLite::Statement q(conn.raw(), "SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%'");
  q.bind(1, type);
  std::set<std::string> out;
  while (q.executeStep()) out.insert(q.getColumn(0).getString());
  return out;
}

std::vector<std::string> columns(Conn& conn, const std::string& table) {
  SQLite::Statement q(conn.raw(), "SELECT name FROM pragma_table_info(?)");
  q.bind(1, table);
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

// Turns a current file back into one written by an older build: the later steps' tables and
// columns removed and the version set back.
void strip_to(Conn& conn, int version) {
  // The steps are undone from newest to oldest. For example, below 6 the origin column is dropped
  // before its table candles_tf, because dropping the table first would make the column drop fail.
  // strip_to(conn, 7) runs only the first three lines.
  if (version < 10) conn.raw().exec("DROP TABLE snapshot_counts");
  if (version < 9) conn.raw().exec("ALTER TABLE sessions DROP COLUMN context_json");
  if (version < 8) conn.raw().exec("ALTER TABLE candles_tf DROP COLUMN origin");
  if (version < 7) conn.raw().exec("DROP TABLE cases");
  if (version < 6) conn.raw().exec("DROP TABLE candles_tf");
  if (version < 5) conn.raw().exec("DROP TABLE snapshots; DROP TABLE snapshot_ranges");
  // Only the version is set here, with no migration. The later steps run when a test reopens the
  // file or calls `migrate`.
  conn.raw().exec("PRAGMA user_version = " + std::to_string(version));
}

TEST(TrainerSchema, NewFileHasEveryTableAndIndexAtVersion10) {
  TempDir dir;
  auto conn = open_fresh(dir);
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 10);
  const std::set<std::string> tables = {"candles_1m",   "candle_coverage", "settings",   "funding_history", "sessions",
                                        "trades",       "candles_1d",      "futures_data", "price_1m",      "cg_cache",
                                        "snapshots",    "snapshot_ranges", "candles_tf", "cases", "snapshot_counts"};
  EXPECT_EQ(names(conn, "table"), tables);
  EXPECT_EQ(names(conn, "index"), (std::set<std::string>{"snapshots_ts", "cases_mode"}));
  SQLite::Statement mode(conn.raw(), "PRAGMA journal_mode");
  ASSERT_TRUE(mode.executeStep());
  EXPECT_EQ(mode.getColumn(0).getString(), "wal");
  EXPECT_EQ(columns(conn, "candles_tf").back(), "origin");
  EXPECT_EQ(columns(conn, "sessions").back(), "context_json");
  EXPECT_EQ(columns(conn, "trades").size(), 34u);
  // The history tables are clustered on their keys.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%WITHOUT ROWID%'"), 10);
}

TEST(TrainerSchema, Version4FileGetsOnlyTheLaterStepsAndKeepsItsRows) {
  TempDir dir;
  {
    auto conn = open_fresh(dir);
    // Rows are written at version 4 into tables that no later step touches. Closing this scope
    // closes the connection, and the reopen below runs steps 5 to 10.
    strip_to(conn, 4);
    conn.raw().exec("INSERT INTO candles_1m VALUES ('BTCUSDT','binance',60000,1,2,0.5,1.5,10,15,4,6,7)");
    conn.raw().exec("INSERT INTO settings VALUES ('offline','true')");
  }
  auto conn = open_fresh(dir);
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 10);
  // The last of the twelve inserted values is the trades column. Reading back 7 shows the row
  // survived the later steps.
  EXPECT_EQ(scalar(conn, "SELECT trades FROM candles_1m WHERE symbol='BTCUSDT'"), 7);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(names(conn, "table").size(), 15u);
}

TEST(TrainerSchema, Version7FileGetsOriginAndContextColumns) {
  TempDir dir;
  {
    auto conn = open_fresh(dir);
    strip_to(conn, 7);
    // Thirteen values fill candles_tf as it stood before step 8 added origin.
    conn.raw().exec("INSERT INTO candles_tf VALUES ('BTCUSDT','binance',3600000,0,1,2,0.5,1.5,10,15,4,6,7)");
    conn.raw().exec(
        "INSERT INTO sessions(created_ms,mode,symbol,source,start_ms,plan_tf,blind,price_scale,time_offset_s,decision,"
        "decision_bars) VALUES (1,'manual','BTCUSDT','binance',0,'1h',0,1.0,0,'long',3)");
  }
  auto conn = open_fresh(dir);
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 10);
  // Step 8 gives existing rows origin 0, and step 9 leaves context_json NULL.
  EXPECT_EQ(scalar(conn, "SELECT origin FROM candles_tf"), 0);
  EXPECT_EQ(scalar(conn, "SELECT context_json IS NULL FROM sessions"), 1);
}

TEST(TrainerSchema, Version9FileGetsTheSnapshotCountsOfWhatItStores) {
  TempDir dir;
  {
    auto conn = open_fresh(dir);
    strip_to(conn, 9);
    // AUSDT has rows at 100 and 300, and BUSDT has one at 200. Step 10 counts them per symbol:
    // AUSDT gets first 100, last 300, rows 2, and BUSDT gets its single row, so two count rows in
    // all.
    conn.raw().exec("INSERT INTO snapshots VALUES ('AUSDT', 100, 0, ''), ('AUSDT', 300, 0, ''), ('BUSDT', 200, 0, '')");
  }
  auto conn = open_fresh(dir);
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 10);
  EXPECT_EQ(scalar(conn, "SELECT rows FROM snapshot_counts WHERE symbol='AUSDT' AND first_ts=100 AND last_ts=300"), 2);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM snapshot_counts"), 2);
}

TEST(TrainerSchema, NewerVersionIsLeftAsItIs) {
  TempDir dir;
  {
    auto conn = open_fresh(dir);
    // 12 is above kSchemaVersion (10). The reopen and `migrate` must both succeed without touching
    // it.
    conn.raw().exec("PRAGMA user_version = 12");
  }
  auto conn = open_fresh(dir);
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 12);
  EXPECT_TRUE(migrate(conn));
}

TEST(TrainerSchema, FailingStepKeepsTheLastGoodVersionAndAUsableConnection) {
  TempDir dir;
  auto conn = open_fresh(dir);
  strip_to(conn, 6);
  conn.raw().exec("CREATE TABLE cases (x INTEGER)");  // step 7 will find it in the way

  // `migrate` is called directly, so steps 7 to 10 run on this open connection. Step 7 meets the
  // table created above.
  auto migrated = migrate(conn);
  ASSERT_FALSE(migrated);
  EXPECT_NE(migrated.error().message.find("cases"), std::string::npos) << migrated.error().message;
  // The failed step's transaction was rolled back, not left open.
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 6);

  // Still usable: a write commits and a second connection sees it.
  ASSERT_TRUE(set_setting(conn, "horizon_days", 30));
  // A separate read-only connection sees the committed write. So no open transaction or pending
  // change from the failed step blocks other readers.
  SQLite::Database other(dir.file("backtest.sqlite").string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(other, "SELECT value FROM settings WHERE key='horizon_days'");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "30");

  // Opening the file fails the same way and leaves it at 6.
  auto reopened = open(dir.file("backtest.sqlite"));
  EXPECT_FALSE(reopened);
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), 6);
}

TEST(TrainerSchema, SecondConnectionOpensAtVersion10) {
  TempDir dir;
  auto first = open_fresh(dir);
  // The second connection finds the file already at version 10, so its migration has nothing to
  // do.
  auto second = open_fresh(dir);
  EXPECT_EQ(scalar(second, "PRAGMA user_version"), 10);
}

TEST(TrainerSchema, UnopenablePathIsAnError) {
  TempDir dir;
  // SQLite does not create the missing parent folder, so opening fails.
  EXPECT_FALSE(open(dir.path() / "missing-folder" / "backtest.sqlite"));
  // The length argument keeps the embedded NUL, giving an 8-byte name that cannot be a file path.
  EXPECT_FALSE(open(std::string("bad\0name", 8)));
}

}  // namespace
}  // namespace tw::bt::db
