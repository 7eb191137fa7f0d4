/*
 * Runs the trade writer thread declared in writer.h. `push` and `push_many` append to a
 * mutex-guarded inbox and count into `pushed_`. `run` waits for `release`, swaps the inbox out,
 * and moves trades into `batch_`. `write_batch` calls `try_write` until it commits, fails or gives
 * up, then adds the rows to `settled_`. Queue depth is always `pushed_` minus `settled_`. `stop`
 * closes the inbox and joins, so every push accepted before it is written or counted as dropped.
 */
#include "store/writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/log.h"
#include "base/thread_name.h"
#include "store/sqlite_util.h"
#include "store/trade_row.h"

namespace tw::store::detail {

namespace {

// Both inserts list the columns in the order `insert_row` binds them, so one binder serves both
// tables.
constexpr const char* kInsertTrade = "INSERT INTO trades(ts,src,sym,px,sz,side,id) VALUES(?,?,?,?,?,?,?)";
constexpr const char* kInsertBig = "INSERT INTO bigtrades(ts,src,sym,px,sz,side,id) VALUES(?,?,?,?,?,?,?)";
// Trades a hand-over vector keeps room for between bursts (about 1.3 MB).
constexpr size_t kWriterKeptCommands = 16'384;

// Monotonic time, used for batch ages and waits so that clock changes cannot stretch or cut them.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wall time, used only for `stuck_since_ms_`, which callers read as a moment.
int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Binds one row and runs it; returns the step's result code.
int insert_row(SQLite::Statement& stmt, const types::NormalizedTrade& t) {
  stmt.bind(1, t.ts);
  stmt.bind(2, static_cast<int64_t>(t.src()));
  // The text is not copied, so `t` must stay unchanged until the step and reset below have run; it
  // does, since it sits in `batch_`.
  stmt.bindNoCopy(3, t.symbol);
  stmt.bind(4, t.price);
  stmt.bind(5, t.size);
  stmt.bind(6, side_of(t));
  stmt.bind(7, t.id);
  // The try variants return a code instead of throwing, so the caller can tell busy from a row's
  // own failure.
  const int rc = stmt.tryExecuteStep();
  // The reset happens whatever the outcome, so the statement can take the next row.
  stmt.tryReset();
  return rc;
}

}  // namespace

TradeWriter::TradeWriter(std::unique_ptr<SQLite::Database> conn, const DbOptions& options)
    : options_(options), conn_(std::move(conn)) {
  // Room for a full batch, and never less than 4096 rows, so filling a batch does not reallocate.
  batch_.reserve(std::max<size_t>(4096, options_.writer_batch_rows));
}

TradeWriter::~TradeWriter() { stop(); }

Result<void> TradeWriter::start() {
  try {
    thread_ = std::thread([this] {
      base::name_this_thread("tw-writer");
      run();
    });
  } catch (const std::system_error& e) {
    // `std::thread` throws `std::system_error` when no thread can be created.
    return fail(std::string("could not start the trade writer thread: ") + e.what());
  }
  return {};
}

void TradeWriter::release() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the predicate wait in `run` cannot miss it.
    released_ = true;
  }
  wake_.notify_all();
}

void TradeWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // A writer stopped before it was released still leaves its first wait, writes what was pushed
    // and exits.
    released_ = true;
  }
  wake_.notify_all();
  // Joining waits for `run` to finish its last batch, which under a busy database ends after at
  // most `shutdown_retry_ms` of retries.
  if (thread_.joinable()) thread_.join();
}

bool TradeWriter::must_wake_locked(size_t before, size_t added) const {
  if (before == 0 && waiting_for_rows_) return true;
  const size_t full = options_.writer_batch_rows;
  // Only the push that crosses the full mark wakes the thread. With 1000-row batches, 990 held and
  // 5 in the inbox, adding 10 gives 995 < 1000 ≤ 1005, so it wakes; later pushes do not.
  return held_rows_ + before < full && held_rows_ + before + added >= full;
}

void TradeWriter::push(types::NormalizedTrade&& trade) {
  const uint64_t settled = settled_.load(std::memory_order_acquire);
  const uint64_t pushed = pushed_.fetch_add(1, std::memory_order_acq_rel) + 1;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      // A push after close is dropped, and its count is taken back so the queue depth stays right;
      // `dropped_` does not count it.
      pushed_.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
    wake = must_wake_locked(inbox_.size(), 1);
    inbox_.emplace_back(std::move(trade));
  }
  if (wake) wake_.notify_one();
  // The counters are read outside the mutex, so the difference is clamped at zero rather than
  // allowed to wrap.
  note_depth(pushed > settled ? pushed - settled : 0);
}

void TradeWriter::push_many(std::vector<types::NormalizedTrade>& trades) {
  if (trades.empty()) return;
  const uint64_t n = trades.size();
  const uint64_t settled = settled_.load(std::memory_order_acquire);
  const uint64_t pushed = pushed_.fetch_add(n, std::memory_order_acq_rel) + n;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      pushed_.fetch_sub(n, std::memory_order_acq_rel);
      // The vector is emptied on this path too, so the caller always gets it back empty.
      trades.clear();
      return;
    }
    wake = must_wake_locked(inbox_.size(), trades.size());
    for (auto& t : trades) inbox_.emplace_back(std::move(t));
  }
  trades.clear();
  if (wake) wake_.notify_one();
  note_depth(pushed > settled ? pushed - settled : 0);
}

void TradeWriter::note_depth(uint64_t depth) {
  uint64_t peak = peak_depth_.load(std::memory_order_relaxed);
  // On failure, compare_exchange_weak reloads `peak`; the loop ends once another thread stored a
  // larger peak or this store succeeds.
  while (depth > peak && !peak_depth_.compare_exchange_weak(peak, depth, std::memory_order_relaxed)) {
  }
  if (depth >= options_.queue_high_water && !high_water_warned_.load(std::memory_order_relaxed) &&
      !high_water_warned_.exchange(true)) {
    TW_LOG_WARN(kLogTarget, "trade writer falling behind: {} trades waiting to be stored", depth);
  }
}

Result<void> TradeWriter::flush() {
  // The promise is shared, so a flush that times out still leaves the writer a live promise to set
  // later.
  auto ack = std::make_shared<std::promise<void>>();
  auto done = ack->get_future();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the trade writer has stopped");
    inbox_.emplace_back(FlushCmd{std::move(ack)});
    // This makes `ready_locked` true, so the thread stops waiting for more rows and handles the
    // flush at once.
    flush_waiting_ = true;
  }
  wake_.notify_one();
  if (done.wait_for(std::chrono::milliseconds(options_.flush_wait_ms)) == std::future_status::ready) return {};
  // On timeout the flush command stays queued; the message only reports how many trades are still
  // waiting.
  return fail("database busy: " + std::to_string(stats().queue_depth) + " trades waiting to be stored");
}

WriterStats TradeWriter::stats() const {
  WriterStats s;
  const uint64_t settled = settled_.load(std::memory_order_acquire);
  const uint64_t pushed = pushed_.load(std::memory_order_acquire);
  s.queue_depth = pushed > settled ? pushed - settled : 0;
  s.peak_depth = peak_depth_.load(std::memory_order_relaxed);
  s.committed = committed_.load(std::memory_order_relaxed);
  s.dropped = dropped_.load(std::memory_order_relaxed);
  s.busy_retries = busy_retries_.load(std::memory_order_relaxed);
  s.stuck_since_ms = stuck_since_ms_.load(std::memory_order_relaxed);
  return s;
}

void TradeWriter::run() {
  {
    std::unique_lock lock(mutex_);
    // Nothing is written until `release` or `stop` sets `released_`.
    wake_.wait(lock, [&] { return released_; });
  }
  std::vector<WriteCmd> work;
  // Both limits are kept at 1 ms or more, so a zero option can neither spin nor disable the age
  // rule.
  const int64_t idle_ms = std::max<int64_t>(1, options_.writer_idle_ms);
  const int64_t max_age_ms = std::max<int64_t>(1, options_.writer_max_age_ms);
  int64_t oldest_ms = 0;  // steady time the batch in hand got its first row (or shortly before)
  // Since when the inbox has been gathering: the rows taken next came no earlier.
  int64_t gathering_since = steady_ms();
  for (;;) {
    bool closed = false;
    {
      std::unique_lock lock(mutex_);
      if (inbox_.empty() && batch_.empty() && !closed_) {
        waiting_for_rows_ = true;
        wake_.wait(lock, [&] { return !inbox_.empty() || closed_; });
        waiting_for_rows_ = false;
        gathering_since = steady_ms();
      }
      // Published so that pushes count the rows in hand toward a full batch when deciding to wake
      // the thread.
      held_rows_ = batch_.size();
      if (!ready_locked() && !closed_) {
        // Rows in hand wait for the age rule; rows only in the inbox started their age when it began gathering.
        const int64_t first_row = batch_.empty() ? gathering_since : oldest_ms;
        // Example with 500 ms max age and 200 ms idle: first row at 1000, now 1400 gives 100 ms;
        // now 1600 gives 0, so the thread does not wait.
        const int64_t wait_ms = std::clamp<int64_t>(first_row + max_age_ms - steady_ms(), 0, idle_ms);
        wake_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return ready_locked() || closed_; });
      }
      // The swap hands over the inbox and leaves last round's emptied vector as the new inbox,
      // reusing its capacity.
      work.swap(inbox_);
      flush_waiting_ = false;
      // From here on, pushes measure fullness against the inbox alone, since `batch_` is being
      // worked on.
      held_rows_ = 0;
      closed = closed_;
    }
    const int64_t taken_since = std::exchange(gathering_since, steady_ms());
    if (work.empty()) {
      // Idle for the whole wait, the batch reached its age, or closed with nothing left to receive.
      write_batch();
      if (closed) break;
      continue;
    }
    for (auto& cmd : work) {
      if (auto* trade = std::get_if<types::NormalizedTrade>(&cmd)) {
        // The age clock starts when the rows now taken began gathering, which may overstate a
        // batch's age but never understates it.
        if (batch_.empty()) oldest_ms = taken_since;
        batch_.push_back(std::move(*trade));
        // A full batch is written in the middle of the work, so `batch_` never grows past
        // `writer_batch_rows`.
        if (batch_.size() >= options_.writer_batch_rows) write_batch();
      } else {
        // Everything pushed before the flush is written, or given up, before the flush is
        // answered.
        write_batch();
        std::get<FlushCmd>(cmd).ack->set_value();
      }
    }
    work.clear();
    // A burst leaves the hand-over vectors as large as its backlog was (both, as they trade places):
    // what is beyond a busy moment's needs goes back once that backlog is written.
    if (work.capacity() > kWriterKeptCommands) work = std::vector<WriteCmd>();
    // Rows left in hand after the work are written once their age limit is reached.
    if (!batch_.empty() && steady_ms() - oldest_ms >= max_age_ms) write_batch();
  }
  // The statements are released before the connection they were prepared on.
  insert_trade_.reset();
  insert_big_.reset();
  conn_.reset();
}

// Statements are prepared lazily on the first write. A busy error is rethrown so the attempt is
// retried; any other error leaves the pointer null, and `try_write` then skips that table.
void TradeWriter::prepare_statements() {
  if (!insert_trade_) {
    try {
      insert_trade_ = std::make_unique<SQLite::Statement>(*conn_, kInsertTrade);
    } catch (const SQLite::Exception& e) {
      if (is_busy(e)) throw;
    }
  }
  if (!insert_big_) {
    try {
      insert_big_ = std::make_unique<SQLite::Statement>(*conn_, kInsertBig);
    } catch (const SQLite::Exception& e) {
      if (is_busy(e)) throw;
    }
  }
}

TradeWriter::Outcome TradeWriter::try_write(std::string& error) {
  uint64_t stored = 0;
  try {
    // Clears any transaction an earlier failed attempt may have left open before a new one begins.
    rollback_quietly(*conn_);
    conn_->exec("BEGIN DEFERRED");
    prepare_statements();

    // A row that fails for a reason of its own is skipped; busy or locked aborts the attempt so
    // the whole batch can be retried.
    if (insert_trade_) {
      for (const auto& t : batch_) {
        const int rc = insert_row(*insert_trade_, t);
        if (rc == SQLITE_DONE) {
          ++stored;
        } else if (is_busy_code(rc)) {
          error = conn_->getErrorMsg();
          rollback_quietly(*conn_);
          return Outcome::busy;
        }
      }
    }
    if (insert_big_) {
      for (const auto& t : batch_) {
        if (!is_big(t.price, t.size)) continue;
        const int rc = insert_row(*insert_big_, t);
        // A big-trades row that fails for a reason of its own is skipped, as in `trades`, but is
        // not counted anywhere.
        if (rc != SQLITE_DONE && is_busy_code(rc)) {
          error = conn_->getErrorMsg();
          rollback_quietly(*conn_);
          return Outcome::busy;
        }
      }
    }
    conn_->exec("COMMIT");
  } catch (const SQLite::Exception& e) {
    error = e.what();
    rollback_quietly(*conn_);
    // Busy or locked from SQLite goes back to `write_batch` for another try; anything else loses
    // the batch.
    return is_busy(e) ? Outcome::busy : Outcome::failed;
  } catch (const std::exception& e) {
    error = e.what();
    rollback_quietly(*conn_);
    return Outcome::failed;
  }
  committed_.fetch_add(stored, std::memory_order_relaxed);
  // Only `trades` inserts decide the split: of 100 rows with 3 rejected, 97 are committed and 3
  // are dropped.
  dropped_.fetch_add(batch_.size() - stored, std::memory_order_relaxed);
  return Outcome::committed;
}

void TradeWriter::write_batch() {
  if (batch_.empty()) return;
  const uint64_t rows = batch_.size();
  // The back-off doubles up to `retry_max_ms`: with 10 and 1000 it sleeps 10, 20, 40, …, 640, then
  // 1000 each time.
  int64_t backoff = std::max<int64_t>(1, options_.retry_initial_ms);
  bool warned = false;
  int64_t closing_since = -1;
  for (;;) {
    std::string error;
    const Outcome outcome = try_write(error);
    if (outcome == Outcome::committed) break;
    if (outcome == Outcome::failed) {
      dropped_.fetch_add(rows, std::memory_order_relaxed);
      TW_LOG_WARN(kLogTarget, "trade batch of {} rows lost: {}", rows, error);
      break;
    }
    busy_retries_.fetch_add(1, std::memory_order_relaxed);
    // Only the first busy attempt of a stuck spell is stamped; the stamp is cleared once the batch
    // is settled.
    if (stuck_since_ms_.load(std::memory_order_relaxed) == 0) stuck_since_ms_.store(wall_ms(), std::memory_order_relaxed);
    if (!warned) {
      TW_LOG_WARN(kLogTarget, "terminal database busy ({}): keeping a batch of {} trades and retrying", error, rows);
      warned = true;
    }
    bool closing = false;
    {
      std::lock_guard lock(mutex_);
      // `closed_` is read under the mutex because `stop` writes it from another thread.
      closing = closed_;
    }
    if (closing) {
      // The process is closing the database: keep trying for a while, but never hang the exit.
      if (closing_since < 0) closing_since = steady_ms();
      // Once closing, the batch gets at most `shutdown_retry_ms` more of retries, so `stop` and
      // the destructor cannot block forever.
      if (steady_ms() - closing_since >= options_.shutdown_retry_ms) {
        dropped_.fetch_add(rows, std::memory_order_relaxed);
        TW_LOG_ERROR(kLogTarget, "terminal database still busy at close: {} trades not stored", rows);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(backoff));
    backoff = std::min(backoff * 2, std::max<int64_t>(1, options_.retry_max_ms));
  }
  batch_.clear();
  stuck_since_ms_.store(0, std::memory_order_relaxed);
  // Every path out of the loop settles the batch's rows, committed or dropped, so the queue depth
  // falls by exactly the batch size.
  note_settled(rows);
}

void TradeWriter::note_settled(uint64_t rows) {
  const uint64_t settled = settled_.fetch_add(rows, std::memory_order_acq_rel) + rows;
  if (high_water_warned_.load(std::memory_order_relaxed)) {
    const uint64_t pushed = pushed_.load(std::memory_order_acquire);
    const uint64_t depth = pushed > settled ? pushed - settled : 0;
    // Re-armed once the queue has drained well below the mark, so a later episode is seen too.
    if (depth < options_.queue_high_water / 2) high_water_warned_.store(false, std::memory_order_relaxed);
  }
}

}  // namespace tw::store::detail
