// One connection to the trainer database and the small pieces every table file of the trainer
// shares: the connection's cache of prepared statements, transactions that roll back on the first
// error, and strict column readers.
//
// A connection does no locking of its own (SQLite's no-mutex mode). Each owner serialises every use
// with its own mutex; the trainer's main connection lives in `Shared` behind such a mutex, and every
// storage operation takes the connection by reference while its caller holds that lock.
#pragma once

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace tw::bt::db {

class Conn;

// A cached statement in use: bindings cleared on the way in, reset on the way out, so a statement
// left half-stepped never keeps a read transaction open.
class Prepared {
 public:
  explicit Prepared(SQLite::Statement& statement);
  ~Prepared();
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  SQLite::Statement* operator->() { return &statement_; }
  SQLite::Statement& operator*() { return statement_; }

 private:
  SQLite::Statement& statement_;
};

class Conn {
 public:
  Conn(std::unique_ptr<SQLite::Database> db, std::filesystem::path path);
  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = default;
  ~Conn();

  SQLite::Database& raw() { return *db_; }
  const std::filesystem::path& path() const { return path_; }

  // The statement for `sql`, prepared on first use and kept for the life of the connection.
  Prepared prepared(const std::string& sql);

  // True while a transaction is open on this connection.
  bool in_transaction() const;

 private:
  std::unique_ptr<SQLite::Database> db_;
  std::filesystem::path path_;
  // Declared after db_ so the statements are finalised before the connection closes.
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

// The trainer's main connection as the trainer state holds it: shared and mutex-guarded.
struct Shared {
  explicit Shared(Conn c) : conn(std::move(c)) {}
  std::mutex mutex;
  Conn conn;
};
using Handle = std::shared_ptr<Shared>;

// Leaves no transaction open after a failure; never throws.
void rollback_quietly(Conn& conn);

// Runs `body` (returning Result<T>) and turns any exception it throws into an error value with the
// exception's text.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Undoes and closes the savepoint opened last; never throws.
void drop_savepoint_quietly(Conn& conn);

// Runs `body` inside one transaction opened with `begin` ("BEGIN DEFERRED", "BEGIN IMMEDIATE"):
// committed when it returns a value, rolled back on an error value or an exception, so a call
// stores all of its records or none; the first error is returned.
//
// Inside a transaction already open on `conn`, `body` runs in a savepoint of it instead, so steps
// that each store their records whole join into one transaction with one commit: an error undoes
// that step's records only and is returned; the outer transaction, whose `begin` decides the
// locking, commits or rolls back.
template <class F>
auto in_transaction(Conn& conn, const char* begin, F&& body) -> decltype(body()) {
  const bool nested = conn.in_transaction();
  bool opened = false;
  try {
    conn.raw().exec(nested ? "SAVEPOINT tw_step" : begin);
    opened = true;
    auto out = body();
    if (!out) {
      if (nested) drop_savepoint_quietly(conn);
      else rollback_quietly(conn);
      return out;
    }
    conn.raw().exec(nested ? "RELEASE tw_step" : "COMMIT");
    return out;
  } catch (const std::exception& e) {
    // A savepoint that never opened has nothing to undo, and one of the same name further out is
    // not ours to touch.
    if (!nested) rollback_quietly(conn);
    else if (opened) drop_savepoint_quietly(conn);
    return fail(e.what());
  }
}

// Strict column readers: an integer column must hold an integer, a real column a real or an
// integer (widened), a text column text. Anything else, NULL included, throws with a message
// naming the column, which the guards above turn into the operation's error.
int64_t col_i64(const SQLite::Column& c);
double col_f64(const SQLite::Column& c);
std::string col_text(const SQLite::Column& c);
// NULL reads as nothing; any other value as col_i64 / col_f64 / col_text would read it.
std::optional<int64_t> col_opt_i64(const SQLite::Column& c);
std::optional<double> col_opt_f64(const SQLite::Column& c);
std::optional<std::string> col_opt_text(const SQLite::Column& c);

inline void bind_text(SQLite::Statement& s, int index, std::string_view text) { s.bind(index, std::string(text)); }

}  // namespace tw::bt::db
