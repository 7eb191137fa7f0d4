/*
 * Opens the store's connections and provides small SQLite helpers. An open failure becomes an
 * error value instead of an exception. Busy checks compare only the primary code, so extended
 * codes match too. The column readers yield nothing unless the stored type is the one expected.
 */
#include "store/sqlite_util.h"

#include <sqlite3.h>

namespace tw::store::detail {

Result<std::unique_ptr<SQLite::Database>> open_connection(const std::filesystem::path& path, int busy_timeout_ms) {
  const std::string name = path.string();
  // The C API reads the path up to the first NUL, so such a path is refused up front.
  if (name.find('\0') != std::string::npos) return fail("database path contains a NUL byte");
  try {
    auto db = std::make_unique<SQLite::Database>(
        name, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, busy_timeout_ms);
    sqlite3_extended_result_codes(db->getHandle(), 1);
    return db;
  } catch (const std::exception& e) {
    return fail(error_text(e));
  }
}

bool is_busy_code(int code) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT (517) & 0xff gives
  // 5, which is SQLITE_BUSY.
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool is_busy(const SQLite::Exception& e) { return is_busy_code(e.getErrorCode()) || is_busy_code(e.getExtendedErrorCode()); }

std::string error_text(const std::exception& e) { return e.what(); }

void rollback_quietly(SQLite::Database& db) {
  // Autocommit 0 means a transaction is still open. tryExec reports failure without throwing.
  if (sqlite3_get_autocommit(db.getHandle()) == 0) db.tryExec("ROLLBACK");
}

std::optional<int64_t> col_i64(const SQLite::Column& c) {
  if (c.getType() != SQLITE_INTEGER) return std::nullopt;
  return c.getInt64();
}

std::optional<double> col_f64(const SQLite::Column& c) {
  const int type = c.getType();
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return c.getDouble();
}

std::optional<std::string> col_text(const SQLite::Column& c) {
  if (c.getType() != SQLITE_TEXT) return std::nullopt;
  return c.getString();
}

}  // namespace tw::store::detail
