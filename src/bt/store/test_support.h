// What the trainer's database tests share: a fresh trainer file in a temporary folder and direct
// SQL on it.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>

#include "bt/store/schema.h"
#include "fakes/temp_dir.h"

namespace tw::bt::testing {

using fakes::TempDir;

inline db::Conn open_fresh(const TempDir& dir, const std::string& name = "backtest.sqlite") {
  auto conn = db::open(dir.file(name));
  if (!conn) throw std::runtime_error("open failed: " + conn.error().message);
  return std::move(*conn);
}

inline int64_t scalar(db::Conn& conn, const std::string& sql) {
  SQLite::Statement q(conn.raw(), sql);
  if (!q.executeStep()) throw std::runtime_error("no row: " + sql);
  return q.getColumn(0).getInt64();
}

}  // namespace tw::bt::testing
