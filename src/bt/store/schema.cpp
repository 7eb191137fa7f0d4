#include "bt/store/schema.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <array>
#include <string>

namespace tw::bt::db {

namespace {

// The statements of each step, in order. Columns, types, constraints and their order are the
// stored format; older files were written with exactly these.
constexpr std::array<const char*, kSchemaVersion> kSteps = {
    // 1
    "CREATE TABLE candles_1m ("
    " symbol TEXT NOT NULL, source TEXT NOT NULL, open_time INTEGER NOT NULL,"
    " o REAL NOT NULL, h REAL NOT NULL, l REAL NOT NULL, c REAL NOT NULL,"
    " volume REAL NOT NULL, quote_volume REAL NOT NULL, taker_buy_base REAL NOT NULL, taker_buy_quote REAL NOT NULL,"
    " trades INTEGER NOT NULL,"
    " PRIMARY KEY(symbol, source, open_time)) WITHOUT ROWID;"
    "CREATE TABLE candle_coverage ("
    " symbol TEXT NOT NULL, source TEXT NOT NULL, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,"
    " PRIMARY KEY(symbol, source, start_ms)) WITHOUT ROWID;"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
    // 2
    "CREATE TABLE funding_history ("
    " symbol TEXT NOT NULL, funding_time INTEGER NOT NULL, rate REAL NOT NULL,"
    " PRIMARY KEY(symbol, funding_time)) WITHOUT ROWID;",
    // 3
    "CREATE TABLE sessions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, created_ms INTEGER NOT NULL, mode TEXT NOT NULL,"
    " symbol TEXT NOT NULL, source TEXT NOT NULL, start_ms INTEGER NOT NULL, plan_cursor_ms INTEGER,"
    " plan_tf TEXT NOT NULL, blind INTEGER NOT NULL, price_scale REAL NOT NULL, time_offset_s INTEGER NOT NULL,"
    " decision TEXT NOT NULL, decision_bars INTEGER NOT NULL, no_trade_json TEXT);"
    "CREATE TABLE trades ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL REFERENCES sessions(id),"
    " created_ms INTEGER NOT NULL, mode TEXT NOT NULL, symbol TEXT NOT NULL, side TEXT NOT NULL,"
    " tf TEXT NOT NULL, tag TEXT NOT NULL, note TEXT NOT NULL, plan_json TEXT NOT NULL,"
    " entry1_filled INTEGER NOT NULL, entry2_planned INTEGER NOT NULL, entry2_filled INTEGER NOT NULL,"
    " tp1_planned INTEGER NOT NULL, tp1_hit INTEGER NOT NULL, tp2_planned INTEGER NOT NULL, tp2_hit INTEGER NOT NULL,"
    " tp3_planned INTEGER NOT NULL, tp3_hit INTEGER NOT NULL,"
    " net_r REAL NOT NULL, net_usd REAL NOT NULL, pct_account REAL NOT NULL, gross_usd REAL NOT NULL,"
    " fees_usd REAL NOT NULL, funding_usd REAL NOT NULL, mfe_r REAL, mae_r REAL,"
    " close_reason TEXT NOT NULL, closed_ms INTEGER, stopped INTEGER NOT NULL, sl_then_tp1 INTEGER NOT NULL,"
    " r_without_entry2 REAL, decision_bars INTEGER NOT NULL, events_json TEXT NOT NULL);",
    // 4
    "CREATE TABLE candles_1d ("
    " symbol TEXT NOT NULL, source TEXT NOT NULL, open_time INTEGER NOT NULL,"
    " h REAL NOT NULL, l REAL NOT NULL, c REAL NOT NULL, qv REAL NOT NULL,"
    " PRIMARY KEY(symbol, source, open_time)) WITHOUT ROWID;"
    "CREATE TABLE futures_data ("
    " symbol TEXT NOT NULL, kind TEXT NOT NULL, ts INTEGER NOT NULL, v1 REAL NOT NULL, v2 REAL,"
    " PRIMARY KEY(symbol, kind, ts)) WITHOUT ROWID;"
    "CREATE TABLE price_1m ("
    " symbol TEXT NOT NULL, kind TEXT NOT NULL, open_time INTEGER NOT NULL, close REAL NOT NULL,"
    " PRIMARY KEY(symbol, kind, open_time)) WITHOUT ROWID;"
    "CREATE TABLE cg_cache (key TEXT PRIMARY KEY, fetched_ms INTEGER NOT NULL, json TEXT NOT NULL);",
    // 5
    "CREATE TABLE snapshots ("
    " symbol TEXT NOT NULL, ts INTEGER NOT NULL, mask INTEGER NOT NULL, data TEXT NOT NULL,"
    " PRIMARY KEY(symbol, ts)) WITHOUT ROWID;"
    "CREATE INDEX snapshots_ts ON snapshots(ts);"
    "CREATE TABLE snapshot_ranges ("
    " symbol TEXT NOT NULL, mask INTEGER NOT NULL, start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL,"
    " PRIMARY KEY(symbol, mask, start_ts)) WITHOUT ROWID;",
    // 6
    "CREATE TABLE candles_tf ("
    " symbol TEXT NOT NULL, source TEXT NOT NULL, tf INTEGER NOT NULL, open_time INTEGER NOT NULL,"
    " o REAL NOT NULL, h REAL NOT NULL, l REAL NOT NULL, c REAL NOT NULL,"
    " volume REAL NOT NULL, quote_volume REAL NOT NULL, taker_buy_base REAL NOT NULL, taker_buy_quote REAL NOT NULL,"
    " trades INTEGER NOT NULL,"
    " PRIMARY KEY(symbol, source, tf, open_time)) WITHOUT ROWID;",
    // 7
    "CREATE TABLE cases ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, mode TEXT NOT NULL, symbol TEXT NOT NULL, source TEXT NOT NULL,"
    " onboard_ms INTEGER NOT NULL, start_ms INTEGER NOT NULL, created_ms INTEGER NOT NULL, used_ms INTEGER);"
    "CREATE INDEX cases_mode ON cases(mode, used_ms);",
    // 8
    "ALTER TABLE candles_tf ADD COLUMN origin INTEGER NOT NULL DEFAULT 0;",
    // 9
    "ALTER TABLE sessions ADD COLUMN context_json TEXT;",
    // 10: the snapshot store's counts per symbol, kept as rows are stored and pruned, so that the
    // recorder's status never counts millions of rows; filled once from what is stored.
    "CREATE TABLE snapshot_counts ("
    " symbol TEXT PRIMARY KEY, rows INTEGER NOT NULL, first_ts INTEGER NOT NULL, last_ts INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "INSERT INTO snapshot_counts(symbol, rows, first_ts, last_ts)"
    " SELECT symbol, COUNT(*), MIN(ts), MAX(ts) FROM snapshots GROUP BY symbol;",
};

}  // namespace

// SQLite reports user_version as 0 for a newly created file, so a new database starts at step 1.
Result<int64_t> user_version(Conn& conn) {
  return guarded([&]() -> Result<int64_t> {
    SQLite::Statement q(conn.raw(), "PRAGMA user_version");
    if (!q.executeStep()) return fail("user_version unreadable");
    return q.getColumn(0).getInt64();
  });
}

Result<void> migrate(Conn& conn) {
  auto version = user_version(conn);
  if (!version) return std::unexpected(version.error());
  // A negative stored version is treated as 0, so the loop starts at step 1.
  const int64_t from = *version < 0 ? 0 : *version;
  // Runs only the steps after the stored version; a file already at kSchemaVersion or above runs
  // none.
  for (int64_t step = from + 1; step <= kSchemaVersion; ++step) {
    const std::string batch = std::string("BEGIN;") + kSteps[step - 1] +
                              "PRAGMA user_version = " + std::to_string(step) + ";COMMIT;";
    try {
      // exec runs every statement in the batch in order and throws on the first one that fails.
      conn.raw().exec(batch);
    } catch (const std::exception& e) {
      // The step's BEGIN is still open: end it so the connection stays usable at the last good step.
      rollback_quietly(conn);
      return fail(e.what());
    }
  }
  // Succeeds when every pending step has committed.
  return {};
}

Result<Conn> open(const std::filesystem::path& path) {
  const std::string name = path.string();
  // The path is later passed on as a C string, which stops at the first NUL, so a path with a NUL
  // would open a different, shorter path.
  if (name.find('\0') != std::string::npos) return fail("trainer database path contains a NUL character");
  return guarded([&]() -> Result<Conn> {
    auto raw = std::make_unique<SQLite::Database>(
        name, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    // WAL lets readers continue while a write is in progress.
    raw->exec("PRAGMA journal_mode=WAL");
    // In WAL mode, NORMAL syncs less often than FULL. A power loss may lose the newest commits but
    // leaves the file consistent.
    raw->exec("PRAGMA synchronous=NORMAL");
    // Lookups (snapshots, candles by key) read a few pages each at random places of a large file:
    // through a mapping and a larger page cache instead of a read call per page.
    raw->exec("PRAGMA mmap_size=268435456");
    // A negative cache_size is in KiB, so this is 16 MiB of page cache, next to the 256 MiB
    // mapping above.
    raw->exec("PRAGMA cache_size=-16384");
    // A connection that finds the database locked waits up to 15,000 ms before failing with a busy
    // error.
    raw->setBusyTimeout(15000);
    Conn conn(std::move(raw), path);
    // Migration runs before the connection is returned, so callers only ever get a database at
    // kSchemaVersion.
    if (auto migrated = migrate(conn); !migrated) return std::unexpected(migrated.error());
    return conn;
  });
}

}  // namespace tw::bt::db
