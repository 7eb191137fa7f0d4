/*
 * Backs the connection with one cached statement per SQL text, handed out as a Prepared wrapper
 * that unbinds on entry and resets on exit, plus quiet rollback helpers and strict column readers
 * whose type errors throw for guarded to report.
 */
#include "bt/store/conn.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tw::bt::db {

Prepared::Prepared(SQLite::Statement& statement) : statement_(statement) {
  // A reset before clearing bindings lets a statement left mid-step by an earlier use start fresh,
  // with no stale parameter.
  statement_.tryReset();
  statement_.clearBindings();
}

Prepared::~Prepared() { statement_.tryReset(); }

Conn::Conn(std::unique_ptr<SQLite::Database> db, std::filesystem::path path)
    : db_(std::move(db)), path_(std::move(path)) {}

Conn::~Conn() { statements_.clear(); }

// Keyed by the exact text: a second prepared() of the same text while the first is in use resets
// and clears the same statement.
Prepared Conn::prepared(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end())
    found = statements_.emplace(sql, std::make_unique<SQLite::Statement>(*db_, sql)).first;
  return Prepared(*found->second);
}

// SQLite leaves autocommit mode exactly while a transaction or savepoint is open.
bool Conn::in_transaction() const { return sqlite3_get_autocommit(db_->getHandle()) == 0; }

void rollback_quietly(Conn& conn) {
  if (conn.in_transaction()) conn.raw().tryExec("ROLLBACK");
}

void drop_savepoint_quietly(Conn& conn) {
  // ROLLBACK TO keeps the savepoint on the stack, so RELEASE removes it.
  conn.raw().tryExec("ROLLBACK TO tw_step");
  conn.raw().tryExec("RELEASE tw_step");
}

namespace {

[[noreturn]] void wrong_type(const SQLite::Column& c, const char* wanted) {
  const char* name = c.getName();
  throw std::runtime_error(std::string("column ") + (name ? name : "?") + ": expected " + wanted);
}

}  // namespace

int64_t col_i64(const SQLite::Column& c) {
  if (c.getType() != SQLITE_INTEGER) wrong_type(c, "an integer");
  return c.getInt64();
}

double col_f64(const SQLite::Column& c) {
  const int type = c.getType();
  // An integer is accepted and widened, so 100 reads as 100.0.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) wrong_type(c, "a number");
  return c.getDouble();
}

std::string col_text(const SQLite::Column& c) {
  if (c.getType() != SQLITE_TEXT) wrong_type(c, "a text");
  return c.getString();
}

std::optional<int64_t> col_opt_i64(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return col_i64(c);
}

std::optional<double> col_opt_f64(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return col_f64(c);
}

std::optional<std::string> col_opt_text(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return col_text(c);
}

}  // namespace tw::bt::db
