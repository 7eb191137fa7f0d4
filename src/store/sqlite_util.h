// Connection opening and small SQLite helpers shared by the store's source files (not part of
// the module's contract; SQLiteCpp stays out of db.h).
#pragma once

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::store::detail {

inline constexpr const char* kLogTarget = "tarnwick::store::db";

// Read-write, created when missing, the library's mutexes off (each connection is used by one
// thread at a time), extended result codes on, the given busy wait.
Result<std::unique_ptr<SQLite::Database>> open_connection(const std::filesystem::path& path, int busy_timeout_ms);

// SQLITE_BUSY or SQLITE_LOCKED, with or without an extended code.
bool is_busy_code(int code);
bool is_busy(const SQLite::Exception& e);

// Text of a failure for an error value: the database's message.
std::string error_text(const std::exception& e);

// Ends an open transaction if one is left (after a failed statement); never throws.
void rollback_quietly(SQLite::Database& db);

// Column readers that follow the strict typing the readers expect: an integer column must hold
// an integer, a real column a real or an integer, a text column text. Anything else (NULL
// included) reads as nothing and the row is skipped by the caller.
std::optional<int64_t> col_i64(const SQLite::Column& c);
std::optional<double> col_f64(const SQLite::Column& c);
std::optional<std::string> col_text(const SQLite::Column& c);

inline void bind_text(SQLite::Statement& s, int index, std::string_view text) { s.bind(index, std::string(text)); }

}  // namespace tw::store::detail

namespace tw::store::detail {

// Calls `row` for each result row; a failure while stepping ends the walk with the rows seen so
// far (list reads return what they have).
template <class F>
void each_row(SQLite::Statement& q, F&& row) {
  for (;;) {
    bool has_row = false;
    try {
      has_row = q.executeStep();
    } catch (const std::exception&) {
      return;
    }
    if (!has_row) return;
    row(q);
  }
}

}  // namespace tw::store::detail
