#include "store/rebuild.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "store/sqlite_util.h"

namespace tw::store::detail {

namespace {

// Runs one statement, waiting out a busy database a bounded number of times. The writer is not
// running yet, but the shared connection may hold the write lock for one of its statements.
bool run_with_retry(const std::function<void()>& step, const DbOptions& options, const std::atomic<bool>& stop) {
  int64_t backoff = std::max<int64_t>(1, options.retry_initial_ms);
  for (int attempt = 0; attempt < 8; ++attempt) {
    try {
      step();
      return true;
    } catch (const SQLite::Exception& e) {
      if (!is_busy(e) || stop.load()) return false;
    } catch (const std::exception&) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(backoff));
    backoff = std::min(backoff * 2, std::max<int64_t>(1, options.retry_max_ms));
  }
  return false;
}

}  // namespace

bool rebuild_big_trades(const std::filesystem::path& path, const DbOptions& options, const std::atomic<bool>& stop) {
  auto conn = open_connection(path, options.busy_timeout_ms);
  if (!conn) return false;
  SQLite::Database& db = **conn;

  // The writer has not stored anything yet, so every trade row that exists now is below this id
  // and no new row can appear until the rebuild ends.
  int64_t first_rowid = 0;
  int64_t last_rowid = -1;
  const bool cleared = run_with_retry(
      [&] {
        db.exec("DELETE FROM bigtrades");
        SQLite::Statement q(db, "SELECT min(rowid), max(rowid) FROM trades");
        if (q.executeStep() && !q.getColumn(0).isNull()) {
          first_rowid = q.getColumn(0).getInt64();
          last_rowid = q.getColumn(1).getInt64();
        }
      },
      options, stop);
  if (!cleared) return false;

  const int64_t chunk = std::max<int64_t>(1, options.rebuild_chunk_rows);
  const std::string copy =
      "INSERT INTO bigtrades SELECT ts,src,sym,px,sz,side,id FROM trades WHERE rowid>=? AND rowid<=? AND px*sz>=" +
      std::to_string(static_cast<int64_t>(kBigTradeNotional));
  // Row ids [lo, hi] per transaction; written so that no sum leaves the 64-bit range.
  for (int64_t lo = first_rowid; lo <= last_rowid;) {
    if (stop.load()) return false;
    const bool last_chunk = static_cast<uint64_t>(last_rowid) - static_cast<uint64_t>(lo) < static_cast<uint64_t>(chunk);
    const int64_t hi = last_chunk ? last_rowid : lo + (chunk - 1);
    const bool copied = run_with_retry(
        [&] {
          SQLite::Statement q(db, copy);
          q.bind(1, lo);
          q.bind(2, hi);
          q.exec();
        },
        options, stop);
    if (!copied) return false;
    if (hi == last_rowid) break;
    lo = hi + 1;
  }

  return run_with_retry([&] { db.exec("INSERT OR REPLACE INTO kv VALUES('bigtrades_v','1')"); }, options, stop);
}

}  // namespace tw::store::detail
