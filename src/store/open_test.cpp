/*
 * Checks how Db opens files. A new file gets every table, index and version marker in WAL mode.
 * Older files are migrated: candles are reset or OKX candles dropped according to the stored
 * markers, open-interest noise is removed and bigtrades is rebuilt in the background. A second
 * opening changes nothing, and bad paths come back as errors. The helpers read through a separate
 * raw connection, so they see what is committed in the file rather than what Db reports.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "store/db.h"
#include "store/test_support.h"

namespace tw::store {
namespace {

using testing::count;
using testing::open_db;
using testing::raw;
using testing::TempDir;
using testing::wait_until;

// Reads a kv value directly, or nullopt when the key has no row.
std::optional<std::string> kv(const std::filesystem::path& path, const std::string& key) {
  auto db = raw(path);
  SQLite::Statement q(db, "SELECT v FROM kv WHERE k=?");
  q.bind(1, key);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getString();
}

std::set<std::string> columns(const std::filesystem::path& path, const std::string& table) {
  auto db = raw(path);
  SQLite::Statement q(db, "SELECT name FROM pragma_table_info(?)");
  q.bind(1, table);
  std::set<std::string> out;
  while (q.executeStep()) out.insert(q.getColumn(0).getString());
  return out;
}

// The rebuild runs on its own thread, so this polls until bigtrades_v reads "1". The result tells
// whether that happened.
bool rebuilt(const std::filesystem::path& path) {
  return wait_until([&] { return kv(path, "bigtrades_v") == std::optional<std::string>("1"); });
}

TEST(DbOpen, NewFileGetsEveryTableIndexAndMarker) {
  TempDir dir;
  auto db = open_db(dir.file());
  ASSERT_TRUE(db);

  std::set<std::string> names;
  {
    auto c = raw(dir.file());
    // Names starting with sqlite_ belong to SQLite itself, such as the automatic indexes behind
    // primary keys, and are left out.
    SQLite::Statement q(c, "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%'");
    while (q.executeStep()) names.insert(q.getColumn(0).getString());
    SQLite::Statement mode(c, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.executeStep());
    EXPECT_EQ(mode.getColumn(0).getString(), "wal");
  }
  const std::set<std::string> expected = {"trades",  "trades_sym_ts", "trades_ts",     "bigtrades", "bigtrades_sym_ts",
                                          "oi",      "funding",       "positioning",   "candles",   "candle_ranges",
                                          "candle_meta", "liqs",      "liqs_sym_ts",   "kv",        "feed",
                                          "feed_kind_ts", "feed_kind_sym"};
  // Comparing the whole set means an unexpected extra table or index fails the test too.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(columns(dir.file(), "candles"),
            (std::set<std::string>{"sym", "ivl", "t", "o", "h", "l", "c", "v", "tb"}));
  EXPECT_EQ(kv(dir.file(), "schema_v"), "2");
  // A new file has no bigtrades_v marker, so even an empty trades table goes through the rebuild,
  // which then sets it.
  EXPECT_TRUE(rebuilt(dir.file()));
}

// A file of an earlier version: no big-trades table, candles without the taker-buy column,
// candle storage version 1, open-interest noise.
void write_old_file(const std::filesystem::path& path, const char* schema_v) {
  auto c = raw(path);
  // Trade notionals are 100 × 600 = 60,000, 100 × 1 = 100 and 2500 × 20 = 50,000. Of the oi rows,
  // 1700000000000 lies 200,000 ms off the 5-minute grid, 1700000100000 and 1700000400000 lie on
  // it, and the last has usd 0.
  c.exec(R"sql(
    CREATE TABLE trades(ts INTEGER NOT NULL, src INTEGER NOT NULL, sym TEXT NOT NULL,
                        px REAL, sz REAL, side INTEGER, id INTEGER);
    CREATE TABLE oi(ts INTEGER NOT NULL, ex INTEGER NOT NULL, sym TEXT NOT NULL, usd REAL, base REAL,
                    PRIMARY KEY(sym, ex, ts));
    CREATE TABLE candles(sym TEXT NOT NULL, ivl TEXT NOT NULL, t INTEGER NOT NULL,
                         o REAL, h REAL, l REAL, c REAL, v REAL, PRIMARY KEY(sym, ivl, t));
    CREATE TABLE candle_ranges(sym TEXT NOT NULL, ivl TEXT NOT NULL, a INTEGER NOT NULL, b INTEGER NOT NULL);
    CREATE TABLE kv(k TEXT PRIMARY KEY, v TEXT NOT NULL);
    INSERT INTO trades VALUES(1000, 0, 'BTCUSDT', 100, 600, 1, 1);
    INSERT INTO trades VALUES(2000, 0, 'BTCUSDT', 100, 1, 0, 2);
    INSERT INTO trades VALUES(3000, 5, 'ETHUSDT', 2500, 20, 1, 3);
    INSERT INTO oi VALUES(1700000000000, 0, 'BTCUSDT', 10, 1);
    INSERT INTO oi VALUES(1700000000000, 1, 'BTCUSDT', 10, 1);
    INSERT INTO oi VALUES(1700000100000, 0, 'BTCUSDT', 10, 1);
    INSERT INTO oi VALUES(1700000400000, 0, 'BTCUSDT', 0, 5);
    INSERT INTO candles VALUES('BTCUSDT', '1m', 60000, 1, 2, 0.5, 1.5, 10);
    INSERT INTO candle_ranges VALUES('BTCUSDT', '1m', 0, 60000);
  )sql");
  // A null schema_v leaves the marker absent.
  if (schema_v) {
    SQLite::Statement q(c, "INSERT INTO kv VALUES('schema_v', ?)");
    q.bind(1, schema_v);
    q.exec();
  }
}

TEST(DbOpen, OlderFileIsMigratedAndKeepsItsTrades) {
  TempDir dir;
  write_old_file(dir.file(), "1");
  auto db = open_db(dir.file());
  ASSERT_TRUE(db);
  ASSERT_TRUE(rebuilt(dir.file()));

  // All three trades survive the migration.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 3);
  // The two trades of 50,000 or more are copied into the new big-trades table.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM bigtrades"), 2);
  // Trade 2, of notional 100, is not copied.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM bigtrades WHERE id=2"), 0);
  EXPECT_TRUE(columns(dir.file(), "candles").contains("tb"));
  // Stored version "1" differs from "2", so candles and their ranges are cleared and the marker is
  // rewritten.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM candles"), 0);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM candle_ranges"), 0);
  EXPECT_EQ(kv(dir.file(), "schema_v"), "2");
  // Binance off the 5-minute grid and the non-positive sample are gone; the rest stays.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM oi"), 2);
  // The off-grid row goes only for ex 0; ex 1 at the same time stays.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM oi WHERE ex=1 AND ts=1700000000000"), 1);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM oi WHERE ex=0 AND ts=1700000100000"), 1);

  // Only the BTCUSDT big trade, id 1, comes back; the ETHUSDT one is another symbol.
  auto big = db->big_trades("BTCUSDT", 0, 10'000, ~0u, 100, 50'000);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 1u);
  EXPECT_EQ((*big)[0].id, 1);
}

// OKX candles were stored with their volume in contracts: dropped once (to be fetched again in coins),
// the other venues' kept, and a later OKX candle stays.
TEST(DbOpen, OkxCandlesStoredInContractsAreDroppedOnce) {
  TempDir dir;
  // Version "2" skips the general candle reset, so only the absent okx_candles_v marker removes
  // the OKX rows.
  write_old_file(dir.file(), "2");
  {
    auto c = raw(dir.file());
    c.exec("CREATE TABLE candle_meta(sym TEXT NOT NULL, ivl TEXT NOT NULL, listing_start INTEGER, PRIMARY KEY(sym, ivl));"
           "INSERT INTO candles VALUES('okx:BTCUSDT', '1m', 60000, 1, 2, 0.5, 1.5, 984);"
           "INSERT INTO candle_ranges VALUES('okx:BTCUSDT', '1m', 0, 60000);"
           "INSERT INTO candle_meta VALUES('okx:BTCUSDT', '1m', 0);");
  }
  ASSERT_TRUE(open_db(dir.file()));
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM candles WHERE sym='okx:BTCUSDT'"), 0);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM candle_ranges WHERE sym='okx:BTCUSDT'"), 0);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM candle_meta WHERE sym='okx:BTCUSDT'"), 0);
  // Rows whose symbol does not start with okx: are kept.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM candles WHERE sym='BTCUSDT'"), 1);
  // Nine values now, since the first opening added tb. The okx_candles_v marker set then makes the
  // next opening keep this row.
  raw(dir.file()).exec("INSERT INTO candles VALUES('okx:BTCUSDT', '1m', 60000, 1, 2, 0.5, 1.5, 9.84, 0);");
  ASSERT_TRUE(open_db(dir.file()));
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM candles WHERE sym='okx:BTCUSDT'"), 1);
}

TEST(DbOpen, CandlesAreResetUnlessTheVersionIsExactlyTwo) {
  struct Case {
    const char* stored;
    int64_t candles_left;
  };
  // The version is compared as exact text: "02", "2 " and an absent marker all count as old.
  for (const Case& c : {Case{"1", 0}, Case{"02", 0}, Case{"2 ", 0}, Case{nullptr, 0}, Case{"2", 1}}) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    TempDir dir;
    write_old_file(dir.file(), c.stored);
    auto db = open_db(dir.file());
    ASSERT_TRUE(db);
    EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM candles"), c.candles_left);
    EXPECT_EQ(kv(dir.file(), "schema_v"), "2");
    if (c.candles_left) {
      // The row from before the taker-buy column reads 0 there.
      auto candles = db->get_candles("BTCUSDT", "1m", 0, 120'000);
      ASSERT_EQ(candles.size(), 1u);
      // tb takes its column default of 0, and the two spot fields of the shared candle read back
      // as 0.
      EXPECT_EQ(candles[0], (Candle{60'000, 1, 2, 0.5, 1.5, 10, 0, 0, 0}));
    }
  }
}

TEST(DbOpen, AnyBigTradesMarkerMeansNoRebuild) {
  TempDir dir;
  write_old_file(dir.file(), "2");
  {
    auto c = raw(dir.file());
    // Any value counts as present, even "0", so opening starts no rebuild.
    c.exec("INSERT INTO kv VALUES('bigtrades_v','0')");
  }
  auto db = open_db(dir.file());
  ASSERT_TRUE(db);
  db->flush();
  // The file's two big trades are therefore never copied, and the marker is left as it was.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM bigtrades"), 0);
  EXPECT_EQ(kv(dir.file(), "bigtrades_v"), "0");
}

TEST(DbOpen, RebuildInChunksBeforeTheWriterStoresNewTrades) {
  TempDir dir;
  write_old_file(dir.file(), "2");
  {
    auto c = raw(dir.file());
    c.exec("DELETE FROM trades");
    SQLite::Statement q(c, "INSERT INTO trades VALUES(?, 0, 'BTCUSDT', 100, ?, 1, ?)");
    for (int i = 0; i < 103; ++i) {
      q.reset();
      q.bind(1, int64_t{1000 + i});
      // Rows i = 0, 3, ..., 102 are the 35 big ones. With 4 row ids per chunk the copy takes 26
      // transactions.
      q.bind(2, i % 3 == 0 ? 600.0 : 1.0);  // 35 big trades
      q.bind(3, int64_t{i});
      q.exec();
    }
  }
  auto options = testing::quick_options();
  options.rebuild_chunk_rows = 4;
  auto db = open_db(dir.file(), options);
  ASSERT_TRUE(db);
  // Pushed while the rebuild may still run: stored once, after it.
  db->push_trade(testing::trade(5000, 100, 700, 1000));
  db->push_trade(testing::trade(5001, 100, 700, 1001));
  ASSERT_TRUE(rebuilt(dir.file()));
  db->flush();
  // The 103 rows from the file plus the two pushed.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 105);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM bigtrades"), 37);
  // A distinct count equal to the total shows that neither pushed trade was stored twice. The
  // rebuild copies only row ids present when it began, and the writer stores new trades after it.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(DISTINCT id) FROM bigtrades"), 37);
}

TEST(DbOpen, SecondOpeningChangesNothing) {
  TempDir dir;
  {
    auto db = open_db(dir.file());
    ASSERT_TRUE(db);
    ASSERT_TRUE(rebuilt(dir.file()));
    db->push_trade(testing::trade(1000, 100, 600, 1));
    db->put_candles("BTCUSDT", "1m", std::vector<Candle>{Candle{60'000, 1, 2, 0.5, 1.5, 10, 4}});
    // This point lies on the 5-minute grid with positive usd and base, so the cleaning at the
    // second opening keeps it.
    db->put_oi(types::OiPoint{1'700'000'100'000, types::ExchangeId::Binance, "BTCUSDT", 10, 1});
    db->kv_set("settings", "{}");
  }
  auto db = open_db(dir.file());
  ASSERT_TRUE(db);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 1);
  // The marker set after the first opening blocks a second rebuild, so the big trade is not copied
  // again.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM bigtrades"), 1);
  EXPECT_EQ(db->get_candles("BTCUSDT", "1m", 0, 120'000).size(), 1u);
  EXPECT_EQ(db->get_oi_raw("BTCUSDT", 0).size(), 1u);
  EXPECT_EQ(db->kv_get("settings"), "{}");
}

TEST(DbOpen, UnusablePathsAreErrorsWithTheDatabaseMessage) {
  TempDir dir;
  // The error of a failed opening carries the database's message text.
  auto missing = Db::open(dir.file("no/such/folder/terminal.db"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("unable to open"), std::string::npos) << missing.error().message;

  // The explicit length of 12 keeps the embedded NUL in the path, and such a path must fail to
  // open.
  auto nul = Db::open(std::string("terminal\0.db", 12));
  ASSERT_FALSE(nul);

  {
    std::ofstream junk(dir.file("junk.db"), std::ios::binary);
    // 8192 bytes of text are not a database file, so opening fails with a non-empty message.
    junk << std::string(8192, 'x');
  }
  auto corrupt = Db::open(dir.file("junk.db"));
  ASSERT_FALSE(corrupt);
  EXPECT_FALSE(corrupt.error().message.empty());
}

}  // namespace
}  // namespace tw::store
