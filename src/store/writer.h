// The trade writer: a thread of its own that collects pushed trades and stores them in batches,
// one transaction per batch, on a connection only it uses.
//
// A batch is written once it holds writer_batch_rows rows, once no trade came for writer_idle_ms,
// and at the latest once its oldest row waited writer_max_age_ms (under a steady flow the idle rule
// never fires, so this bounds what a crash can lose).
//
// A push wakes the thread only when it brings the first row after a quiet spell (which starts the
// age clock) or fills a batch; otherwise the thread takes what came on its own timer, at most every
// writer_idle_ms. A calm market then costs a few wake-ups a second, not one per hand-over; the idle
// rule reads "nothing came between two looks", so a batch may wait up to twice writer_idle_ms after
// its last trade, never longer than the age rule allows.
//
// A batch that finds the database busy or locked (another connection, the big-trades rebuild) is
// kept and retried with a bounded back-off; it is never dropped for that reason. While it retries,
// stats() says since when the writer is stuck.
#pragma once

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "base/error.h"
#include "store/db.h"
#include "types/market.h"

namespace tw::store::detail {

struct FlushCmd {
  std::shared_ptr<std::promise<void>> ack;
};

// The message on the writer channel.
using WriteCmd = std::variant<types::NormalizedTrade, FlushCmd>;

class TradeWriter {
 public:
  TradeWriter(std::unique_ptr<SQLite::Database> conn, const DbOptions& options);
  // Closes the channel and waits until everything pushed before is written (or given up).
  ~TradeWriter();
  TradeWriter(const TradeWriter&) = delete;
  TradeWriter& operator=(const TradeWriter&) = delete;

  // Starts the thread; it takes no batch before `release` is called (the big-trades rebuild
  // runs first). Returns an error when the thread cannot be created.
  Result<void> start();
  // Lets the thread begin writing.
  void release();
  // Closes the channel and waits until everything pushed before is written (or given up); later
  // pushes are dropped and flushes fail. The destructor does the same.
  void stop();

  void push(types::NormalizedTrade&& trade);
  // push() for many trades under one lock; the vector is left empty.
  void push_many(std::vector<types::NormalizedTrade>& trades);
  Result<void> flush();
  WriterStats stats() const;

 private:
  enum class Outcome { committed, busy, failed };

  void run();
  void write_batch();
  Outcome try_write(std::string& error);
  void prepare_statements();
  void note_settled(uint64_t rows);
  void note_depth(uint64_t depth);  // the peak and the one falling-behind warning
  // Whether a push of `added` commands onto an inbox of `before` must wake the thread (under mutex_).
  bool must_wake_locked(size_t before, size_t added) const;
  // A full batch or a flush waits in the inbox (under mutex_).
  bool ready_locked() const { return flush_waiting_ || held_rows_ + inbox_.size() >= options_.writer_batch_rows; }

  const DbOptions options_;
  std::unique_ptr<SQLite::Database> conn_;  // used by the writer thread only
  std::unique_ptr<SQLite::Statement> insert_trade_;
  std::unique_ptr<SQLite::Statement> insert_big_;
  std::vector<types::NormalizedTrade> batch_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<WriteCmd> inbox_;
  bool closed_ = false;
  bool released_ = false;
  bool flush_waiting_ = false;  // a flush command is in the inbox
  bool waiting_for_rows_ = false;  // the thread sleeps holding nothing, until a row comes
  size_t held_rows_ = 0;  // rows of the batch in hand while the thread waits for more

  std::atomic<uint64_t> pushed_{0};
  std::atomic<uint64_t> settled_{0};  // committed + dropped
  std::atomic<uint64_t> committed_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> busy_retries_{0};
  std::atomic<uint64_t> peak_depth_{0};
  std::atomic<int64_t> stuck_since_ms_{0};
  std::atomic<bool> high_water_warned_{false};

  std::thread thread_;
};

}  // namespace tw::store::detail
