// A process killed while it writes trades: every batch it saw committed is there on reopen and
// the file is sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <random>

#include "store/db.h"
#include "store/test_support.h"

namespace tw::store {
namespace {

using testing::count;
using testing::raw;
using testing::TempDir;

// The child: continues the id sequence where the file ends, pushes trades without pause and
// reports the committed count after every flush. Never returns.
[[noreturn]] void write_until_killed(const std::filesystem::path& path, int report_fd) {
  DbOptions options;
  options.writer_idle_ms = 5;
  options.writer_batch_rows = 250;
  auto opened = Db::open(path, options);
  if (!opened) _exit(2);
  auto& db = *opened;
  int64_t next = 0;
  if (auto last = db->last_trade_before("BTCUSDT", 0, std::numeric_limits<int64_t>::max())) next = last->id + 1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    for (int i = 0; i < 400; ++i, ++next) db->push_trade(testing::trade(1'000 + next, 100, 1, next));
    db->flush();
    const uint64_t committed = db->writer_stats().committed;
    if (write(report_fd, &committed, sizeof committed) != sizeof committed) _exit(4);
  }
  _exit(3);
}

TEST(KillSafety, CommittedBatchesSurviveSigkill) {
  TempDir dir;
  const auto path = dir.file();
  std::mt19937 rng(7);
  int64_t stored_before = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      write_until_killed(path, fds[1]);
    }
    close(fds[1]);
    uint64_t committed = 0;
    for (int reports = 0; reports < 5; ++reports) {
      ASSERT_EQ(read(fds[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
    }
    // Kill at a random moment of the next batches, most likely inside a transaction.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with status " << status;

    const int64_t stored = count(path, "SELECT COUNT(*) FROM trades");
    EXPECT_GE(stored, stored_before + static_cast<int64_t>(committed));
    // Batches land whole and in order: the ids are exactly 0 .. stored-1.
    EXPECT_EQ(count(path, "SELECT COUNT(DISTINCT id) FROM trades"), stored);
    EXPECT_EQ(count(path, "SELECT MIN(id) FROM trades"), 0);
    EXPECT_EQ(count(path, "SELECT MAX(id) FROM trades"), stored - 1);
    auto c = raw(path);
    SQLite::Statement check(c, "PRAGMA integrity_check");
    ASSERT_TRUE(check.executeStep());
    EXPECT_EQ(check.getColumn(0).getString(), "ok");
    stored_before = stored;
  }
}

}  // namespace
}  // namespace tw::store
