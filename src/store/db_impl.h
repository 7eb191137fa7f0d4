// The handle's insides, shared by the source files of each table group.
#pragma once

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "store/db.h"
#include "store/sqlite_util.h"
#include "store/writer.h"

namespace tw::store {

struct Db::Impl {
  DbOptions options;
  std::filesystem::path path;  // for the private replay connections

  // The shared connection: schema, every read, every write other than trade rows.
  std::mutex mutex;
  std::unique_ptr<SQLite::Database> conn;

  std::unique_ptr<detail::TradeWriter> writer;

  std::atomic<bool> stop_rebuild{false};
  std::thread rebuild;

  ~Impl();
};

}  // namespace tw::store

namespace tw::store::detail {

// Runs `body` on the shared connection under the handle's mutex. Any failure gives `fallback`
// and leaves no transaction open.
template <class T, class F>
T guarded(Db::Impl& impl, T fallback, F&& body) {
  std::lock_guard lock(impl.mutex);
  try {
    return body(*impl.conn);
  } catch (const std::exception&) {
    rollback_quietly(*impl.conn);
    return fallback;
  }
}

// The same for writes whose failure is dropped.
template <class F>
void guarded_write(Db::Impl& impl, F&& body) {
  std::lock_guard lock(impl.mutex);
  try {
    body(*impl.conn);
  } catch (const std::exception&) {
    rollback_quietly(*impl.conn);
  }
}

}  // namespace tw::store::detail
