/*
 * Tests of the trade writer behind the handle that open_db returns. Trades go in through
 * push_trade or push_trades and are read back through a second raw connection, so the tests see
 * only rows the writer has committed. The tests cover the column mapping, the copy into bigtrades,
 * the four triggers that write a batch (idle time, oldest-row age, a full batch, flush or close),
 * and behaviour while that second connection holds the write lock. Each test uses its own TempDir
 * file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "store/db.h"
#include "store/test_support.h"

namespace tw::store {
namespace {

using testing::count;
using testing::LogCapture;
using testing::open_db;
using testing::quick_options;
using testing::raw;
using testing::TempDir;
using testing::trade;
using testing::wait_until;
using types::ExchangeId;
using types::Market;

// One stored row, with its fields in the column order of the SELECT in rows.
struct StoredRow {
  int64_t ts, src;
  std::string sym;
  double px, sz;
  int64_t side, id;
};

// Reads every row of `table` in rowid order, which is insertion order, through a fresh connection.
// The table name is pasted into the SQL, and callers here pass only "trades" or "bigtrades".
std::vector<StoredRow> rows(const std::filesystem::path& path, const std::string& table) {
  auto c = raw(path);
  SQLite::Statement q(c, "SELECT ts,src,sym,px,sz,side,id FROM " + table + " ORDER BY rowid");
  std::vector<StoredRow> out;
  while (q.executeStep()) {
    out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getString(),
                   q.getColumn(3).getDouble(), q.getColumn(4).getDouble(), q.getColumn(5).getInt64(),
                   q.getColumn(6).getInt64()});
  }
  return out;
}

// Each case pairs an input trade with the src and side numbers expected on disk. Bitget stores src
// 7, Binance 0 and Kucoin 15. The boolean argument false stores side 1 and true stores side 0.
TEST(TradeWriter, MapsEveryFieldOfATrade) {
  struct Case {
    types::NormalizedTrade in;
    int64_t src, side;
  };
  // The largest int64 id, and -5 in the second case, show that ids round-trip without being
  // clipped or made unsigned.
  const int64_t big_id = std::numeric_limits<int64_t>::max();
  const std::vector<Case> cases = {
      {trade(1000, 100, 1, 7, ExchangeId::Bitget, Market::Spot, false, "ETHUSDT"), 7, 1},
      {trade(1001, 100, 1, -5, ExchangeId::Binance, Market::Perp, true), 0, 0},
      {trade(1002, 100, 1, big_id, ExchangeId::Kucoin, Market::Spot, false), 15, 1},
  };
  TempDir dir;
  auto db = open_db(dir.file());
  ASSERT_TRUE(db);
  // All three trades go into one buffer, and flush writes them, so the rows come back in case
  // order.
  for (const auto& c : cases) db->push_trade(c.in);
  db->flush();
  auto stored = rows(dir.file(), "trades");
  ASSERT_EQ(stored.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stored[i].ts, cases[i].in.ts);
    EXPECT_EQ(stored[i].src, cases[i].src);
    EXPECT_EQ(stored[i].sym, cases[i].in.symbol);
    EXPECT_EQ(stored[i].px, cases[i].in.price);
    EXPECT_EQ(stored[i].sz, cases[i].in.size);
    EXPECT_EQ(stored[i].side, cases[i].side);
    EXPECT_EQ(stored[i].id, cases[i].in.id);
  }
}

// The bigtrades threshold is price times size of at least 50,000. For example, 100 × 500 = 50,000
// is copied, and 100 × 499.99 = 49,999 is not.
TEST(TradeWriter, CopiesTradesOfFiftyThousandOrMoreIntoBigTrades) {
  TempDir dir;
  auto db = open_db(dir.file());
  ASSERT_TRUE(db);
  db->push_trade(trade(1000, 100, 500, 1));     // exactly 50,000
  db->push_trade(trade(1001, 100, 499.99, 2));  // just below
  // A NaN price must keep the trade out of bigtrades even with a size of 1e9, while it is still
  // stored in trades.
  db->push_trade(trade(1002, std::nan(""), 1e9, 3));
  db->flush();
  EXPECT_EQ(rows(dir.file(), "trades").size(), 3u);
  auto big = rows(dir.file(), "bigtrades");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].id, 1);
}

TEST(TradeWriter, QuietMarketIsStoredInOneTransactionAfterTheIdleTime) {
  TempDir dir;
  auto options = quick_options();
  options.writer_idle_ms = 300;
  auto db = open_db(dir.file(), options);
  ASSERT_TRUE(db);
  // 3999 trades stay below the 4000-row batch, and the idle time has not passed yet, so nothing
  // may be on disk right after the pushes.
  for (int i = 0; i < 3999; ++i) db->push_trade(trade(1000 + i));
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 0);

  // Every count that polling observes is recorded. A set of exactly {0, 3999} means no partial
  // count was ever seen, which fits a single transaction.
  std::set<int64_t> seen;
  ASSERT_TRUE(wait_until([&] {
    seen.insert(count(dir.file(), "SELECT COUNT(*) FROM trades"));
    return seen.contains(3999);
  }));
  EXPECT_EQ(seen, (std::set<int64_t>{0, 3999}));
}

// Under a steady flow the idle time never passes; the batch is still written once its oldest row
// has waited the maximum age.
TEST(TradeWriter, SteadyFlowIsWrittenOnceTheOldestRowIsOldEnough) {
  TempDir dir;
  auto options = quick_options();
  // An idle time of 60 s never passes during the 1.5 s loop, so only the 200 ms maximum age can
  // trigger writes.
  options.writer_idle_ms = 60'000;
  options.writer_max_age_ms = 200;
  auto db = open_db(dir.file(), options);
  ASSERT_TRUE(db);
  // Writes out anything pending from opening before the loop starts timing.
  ASSERT_TRUE(db->flush());
  const auto began = std::chrono::steady_clock::now();
  int64_t stored_while_flowing = 0;
  // One trade about every 10 ms for 1.5 s makes roughly 150 trades, far fewer than a batch.
  for (int i = 0; std::chrono::steady_clock::now() - began < std::chrono::milliseconds(1500); ++i) {
    db->push_trade(trade(1000 + i, 100, 1, i));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stored_while_flowing = count(dir.file(), "SELECT COUNT(*) FROM trades");
  }
  EXPECT_GT(stored_while_flowing, 0);
  // The queue stays bounded because age-triggered writes keep draining it.
  EXPECT_LE(db->writer_stats().queue_depth, 200u);
}

// With both timers at 60 s, only reaching the 4000-row batch can trigger a write. Of 4001 trades,
// 4000 are stored and one stays queued until flush.
TEST(TradeWriter, FullBatchIsWrittenAtOnce) {
  TempDir dir;
  auto options = quick_options();
  options.writer_idle_ms = 60'000;
  options.writer_max_age_ms = 60'000;
  auto db = open_db(dir.file(), options);
  ASSERT_TRUE(db);
  for (int i = 0; i < 4001; ++i) db->push_trade(trade(1000 + i));
  ASSERT_TRUE(wait_until([&] { return count(dir.file(), "SELECT COUNT(*) FROM trades") == 4000; }));
  EXPECT_TRUE(wait_until([&] { return db->writer_stats().queue_depth == 1; }));
  db->flush();
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 4001);
}

// Pushes that neither start nor fill a batch do not wake the writer; the one that fills it does,
// whether it brings one trade or many.
TEST(TradeWriter, APushThatFillsTheBatchWakesTheWriter) {
  struct Case {
    size_t first, second;
  };
  // Three ways of reaching the batch: one short and then one more, an overshoot split across two
  // pushes, and a single trade followed by the rest.
  for (const Case c : {Case{3999, 1}, Case{3000, 2000}, Case{1, 3999}}) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
    TempDir dir;
    auto options = quick_options();
    options.writer_idle_ms = 60'000;
    options.writer_max_age_ms = 60'000;
    auto db = open_db(dir.file(), options);
    ASSERT_TRUE(db);
    int64_t ts = 1000;
    std::vector<types::NormalizedTrade> many;
    for (size_t i = 0; i < c.first; ++i) many.push_back(trade(ts++));
    db->push_trades(many);
    for (size_t i = 0; i < c.second; ++i) many.push_back(trade(ts++));
    db->push_trades(many);
    // With both timers at 60 s, rows can appear here only if a push woke the writer for a full
    // batch.
    EXPECT_TRUE(wait_until([&] { return count(dir.file(), "SELECT COUNT(*) FROM trades") >= 4000; }));
    db->flush();
    EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), static_cast<int64_t>(c.first + c.second));
  }
}

// The idle time is 60 s, so returning within 2 s shows that flush does not wait for the timer when
// nothing is buffered.
TEST(TradeWriter, FlushOfAnEmptyBufferReturnsAtOnce) {
  TempDir dir;
  auto options = quick_options();
  options.writer_idle_ms = 60'000;
  auto db = open_db(dir.file(), options);
  ASSERT_TRUE(db);
  const auto start = std::chrono::steady_clock::now();
  db->flush();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 0);
}

TEST(TradeWriter, ClosingTheHandleStoresWhatIsBuffered) {
  TempDir dir;
  auto options = quick_options();
  options.writer_idle_ms = 60'000;
  auto db = open_db(dir.file(), options);
  ASSERT_TRUE(db);
  for (int i = 0; i < 10; ++i) db->push_trade(trade(1000 + i));
  // Destroying the handle must store the ten buffered trades even though the idle time never
  // passed.
  db.reset();
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 10);
}

// Another connection holds the write lock far longer than the busy wait: the writer keeps its
// batch, retries, warns once, and loses nothing.
TEST(TradeWriter, BusyDatabaseDelaysButNeverDropsABatch) {
  auto& log = LogCapture::get();
  log.clear();
  TempDir dir;
  auto options = quick_options();
  // A 20 ms busy wait makes each attempt fail fast, batches of 1000 split 5000 trades into five,
  // and flush gives up after 100 ms.
  options.busy_timeout_ms = 20;
  options.writer_batch_rows = 1000;
  options.flush_wait_ms = 100;
  auto db = open_db(dir.file(), options);
  ASSERT_TRUE(db);
  db->flush();  // the rebuild of the new file is done

  // BEGIN IMMEDIATE plus a write takes and holds the database write lock on a second connection
  // until COMMIT.
  auto holder = raw(dir.file());
  holder.exec("BEGIN IMMEDIATE");
  holder.exec("INSERT INTO kv VALUES('holder','1')");
  for (int i = 0; i < 5000; ++i) db->push_trade(trade(1000 + i, 100, 1, i));
  // Three or more retries show that the writer keeps its batch and tries again instead of dropping
  // it.
  ASSERT_TRUE(wait_until([&] { return db->writer_stats().busy_retries >= 3; }));
  // Gives up after flush_wait_ms while the lock is held, and says so.
  auto gave_up = db->flush();
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().message, "database busy: 5000 trades waiting to be stored");
  auto stuck = db->writer_stats();
  // Nothing was committed while the lock was held, so all 5000 trades are still queued.
  EXPECT_EQ(stuck.queue_depth, 5000u);
  EXPECT_EQ(stuck.committed, 0u);
  EXPECT_GT(stuck.stuck_since_ms, 1'700'000'000'000);
  // Releasing the lock lets the writer's retries succeed.
  holder.exec("COMMIT");

  ASSERT_TRUE(wait_until([&] { return db->writer_stats().queue_depth == 0; }));
  EXPECT_TRUE(db->flush());
  // stuck_since_ms returns to 0 once the backlog clears.
  EXPECT_EQ(db->writer_stats().stuck_since_ms, 0);
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(*) FROM trades"), 5000);
  // The distinct-id count equals the row count, so the retries stored no batch twice.
  EXPECT_EQ(count(dir.file(), "SELECT COUNT(DISTINCT id) FROM trades"), 5000);
  auto stats = db->writer_stats();
  EXPECT_EQ(stats.committed, 5000u);
  EXPECT_EQ(stats.dropped, 0u);
  // The warning appears once, not once per retry.
  EXPECT_EQ(log.count_containing("terminal database busy"), 1u);
}

TEST(TradeWriter, QueueDepthIsVisibleAndWarnsOnceAtTheHighWaterMark) {
  auto& log = LogCapture::get();
  log.clear();
  TempDir dir;
  auto options = quick_options();
  options.busy_timeout_ms = 20;
  // A high-water mark of 100 is crossed ten times over by the 1000 pushes.
  options.queue_high_water = 100;
  auto db = open_db(dir.file(), options);
  ASSERT_TRUE(db);
  db->flush();

  auto holder = raw(dir.file());
  holder.exec("BEGIN IMMEDIATE");
  holder.exec("INSERT INTO kv VALUES('holder','1')");
  for (int i = 0; i < 1000; ++i) db->push_trade(trade(1000 + i));
  auto held = db->writer_stats();
  // Queue depth counts every pushed trade at once, and none could be committed while the lock was
  // held.
  EXPECT_EQ(held.queue_depth, 1000u);
  EXPECT_GE(held.peak_depth, 1000u);
  // Crossing the mark warns once, not once for each push above it.
  EXPECT_EQ(log.count_containing("trade writer falling behind"), 1u);
  // ROLLBACK releases the lock and discards the holder's kv row.
  holder.exec("ROLLBACK");

  ASSERT_TRUE(wait_until([&] { return db->writer_stats().queue_depth == 0; }));
  EXPECT_EQ(db->writer_stats().committed, 1000u);
  // Draining the queue and the commit afterwards add no second warning.
  EXPECT_EQ(log.count_containing("trade writer falling behind"), 1u);
}

}  // namespace
}  // namespace tw::store
