// Helpers of the store's tests: a temporary folder, a raw second connection, trade builders and
// a log capture.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "base/log.h"
#include "store/db.h"

namespace tw::store::testing {

// A temporary folder, the same class the hub's tests use.
using TempDir = fakes::TempDir;

// Options with the long waits shortened for tests.
inline DbOptions quick_options() {
  DbOptions o;
  o.writer_idle_ms = 50;
  o.retry_initial_ms = 5;
  o.retry_max_ms = 50;
  return o;
}

inline std::shared_ptr<Db> open_db(const std::filesystem::path& path, const DbOptions& options = quick_options()) {
  auto db = Db::open(path, options);
  if (!db) ADD_FAILURE() << "open failed: " << db.error().message;
  return db ? *db : nullptr;
}

// A second connection on the file, as another process would hold one.
inline SQLite::Database raw(const std::filesystem::path& path) {
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
  return db;
}

inline int64_t count(const std::filesystem::path& path, const std::string& sql) {
  auto db = raw(path);
  SQLite::Statement q(db, sql);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

inline types::NormalizedTrade trade(int64_t ts, double px = 100, double sz = 1, int64_t id = 0,
                                   types::ExchangeId ex = types::ExchangeId::Binance,
                                   types::Market m = types::Market::Perp, bool buyer_maker = false,
                                   std::string sym = "BTCUSDT") {
  types::NormalizedTrade t;
  t.symbol = std::move(sym);
  t.price = px;
  t.size = sz;
  t.ts = ts;
  t.id = id;
  t.market = m;
  t.is_buyer_maker = buyer_maker;
  t.exchange = ex;
  return t;
}

// Polls (with a generous limit for slow sanitizer builds) until `done` holds.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Collects log records of the process; installed once, cleared per test.
class LogCapture : public log::Backend {
 public:
  static LogCapture& get() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture();
      log::set_backend(c);
      return c;
    }();
    return *capture;
  }
  bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::info; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(message));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count_containing(std::string_view text) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tw::store::testing
