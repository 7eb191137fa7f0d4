#include "store/schema.h"

#include <optional>
#include <string>

#include "store/sqlite_util.h"

namespace tw::store::detail {

namespace {

constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS trades(
  ts INTEGER NOT NULL, src INTEGER NOT NULL, sym TEXT NOT NULL,
  px REAL, sz REAL, side INTEGER, id INTEGER);
CREATE INDEX IF NOT EXISTS trades_sym_ts ON trades(sym, ts);
CREATE INDEX IF NOT EXISTS trades_ts ON trades(ts);
CREATE TABLE IF NOT EXISTS bigtrades(
  ts INTEGER NOT NULL, src INTEGER NOT NULL, sym TEXT NOT NULL,
  px REAL, sz REAL, side INTEGER, id INTEGER);
CREATE INDEX IF NOT EXISTS bigtrades_sym_ts ON bigtrades(sym, ts);
CREATE TABLE IF NOT EXISTS oi(
  ts INTEGER NOT NULL, ex INTEGER NOT NULL, sym TEXT NOT NULL, usd REAL, base REAL,
  PRIMARY KEY(sym, ex, ts));
CREATE TABLE IF NOT EXISTS funding(
  ts INTEGER NOT NULL, ex INTEGER NOT NULL, sym TEXT NOT NULL,
  rate REAL, next_ts INTEGER, pred REAL, interval_h REAL, mark REAL,
  PRIMARY KEY(sym, ex, ts));
CREATE TABLE IF NOT EXISTS positioning(
  ts INTEGER NOT NULL, sym TEXT NOT NULL, gls REAL, tpl REAL, tal REAL, taker REAL,
  PRIMARY KEY(sym, ts));
CREATE TABLE IF NOT EXISTS candles(
  sym TEXT NOT NULL, ivl TEXT NOT NULL, t INTEGER NOT NULL,
  o REAL, h REAL, l REAL, c REAL, v REAL, tb REAL DEFAULT 0,
  PRIMARY KEY(sym, ivl, t));
CREATE TABLE IF NOT EXISTS candle_ranges(
  sym TEXT NOT NULL, ivl TEXT NOT NULL, a INTEGER NOT NULL, b INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS candle_meta(
  sym TEXT NOT NULL, ivl TEXT NOT NULL, listing_start INTEGER,
  PRIMARY KEY(sym, ivl));
CREATE TABLE IF NOT EXISTS liqs(
  ts INTEGER NOT NULL, sym TEXT NOT NULL, side INTEGER, px REAL, qty REAL, usd REAL, ex INTEGER DEFAULT 0);
CREATE INDEX IF NOT EXISTS liqs_sym_ts ON liqs(sym, ts);
CREATE TABLE IF NOT EXISTS kv(k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS feed(
  ts INTEGER NOT NULL, kind TEXT NOT NULL, sym TEXT NOT NULL DEFAULT '', data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS feed_kind_ts ON feed(kind, ts);
CREATE INDEX IF NOT EXISTS feed_kind_sym ON feed(kind, sym, ts);
)sql";

// A key of this Part's own bookkeeping; NULL counts as absent. Values of another type read as
// their text form rather than failing the opening.
Result<std::optional<std::string>> read_marker(SQLite::Database& db, const char* key) {
  try {
    SQLite::Statement q(db, "SELECT v FROM kv WHERE k=?");
    q.bind(1, key);
    if (!q.executeStep()) return std::optional<std::string>{};
    auto col = q.getColumn(0);
    if (col.isNull()) return std::optional<std::string>{};
    return std::optional<std::string>{col.getString()};
  } catch (const std::exception& e) {
    return fail(error_text(e));
  }
}

}  // namespace

Result<bool> migrate(SQLite::Database& db) {
  try {
    db.exec(kSchema);
  } catch (const std::exception& e) {
    return fail(error_text(e));
  }

  // Files from before the taker-buy column; fails (harmlessly) wherever the column exists.
  db.tryExec("ALTER TABLE candles ADD COLUMN tb REAL DEFAULT 0");

  auto schema_v = read_marker(db, "schema_v");
  if (!schema_v) return std::unexpected(schema_v.error());

  // Binance open interest off the 5-minute grid and non-positive samples are noise from older
  // pollers; cleaned at every opening.
  db.tryExec("DELETE FROM oi WHERE ex=0 AND ts % 300000 != 0");
  db.tryExec("DELETE FROM oi WHERE NOT (usd>0 AND base>0)");

  if (*schema_v != std::optional<std::string>{"2"}) {
    // Candles of earlier versions are stored in another form: fetch them again.
    try {
      db.exec(
          "DELETE FROM candles; DELETE FROM candle_ranges; DELETE FROM candle_meta; "
          "INSERT OR REPLACE INTO kv VALUES('schema_v','2');");
    } catch (const std::exception& e) {
      rollback_quietly(db);
      return fail(error_text(e));
    }
  }

  // OKX candles were once stored with their volume in contracts: they are fetched again in coins.
  auto okx_candles_v = read_marker(db, "okx_candles_v");
  if (!okx_candles_v) return std::unexpected(okx_candles_v.error());
  if (!okx_candles_v->has_value()) {
    try {
      db.exec(
          "DELETE FROM candles WHERE sym LIKE 'okx:%'; DELETE FROM candle_ranges WHERE sym LIKE 'okx:%'; "
          "DELETE FROM candle_meta WHERE sym LIKE 'okx:%'; INSERT OR REPLACE INTO kv VALUES('okx_candles_v','1');");
    } catch (const std::exception& e) {
      rollback_quietly(db);
      return fail(error_text(e));
    }
  }

  auto bigtrades_v = read_marker(db, "bigtrades_v");
  if (!bigtrades_v) return std::unexpected(bigtrades_v.error());
  return !bigtrades_v->has_value();
}

}  // namespace tw::store::detail
