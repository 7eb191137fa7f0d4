/*
 * Tests the first-in-first-out and level-priority service of Semaphore, and how it treats aborted
 * waiters, on a Runtime with several workers. queue_up spawns waiters one at a time and confirms
 * each one is parked, through waiting(), before spawning the next, so arrival order is fixed. Log
 * records the order in which tasks actually held a permit. WorkerHog keeps every worker busy so
 * that a test can add permits or abort tasks while no parked coroutine can resume, which shows
 * that a permit is handed over when it is added and not when the waiter runs.
 */
#include "net/semaphore.h"

#include "net/runtime.h"
#include "net/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace tw::net {
namespace {

using testing::eventually;

// Guarded by a mutex because take_one appends from worker threads while the test thread reads.
struct Log {
  std::mutex mutex;
  std::vector<std::string> order;
  void add(std::string name) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(name));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return order;
  }
};

// Takes a permit, notes the name, gives the permit back.
Task<void> take_one(Semaphore sem, Log& log, std::string name) {
  // The permit is destroyed only after log.add, so the next waiter cannot run before this name is
  // logged, and the log order is the service order.
  auto permit = co_await sem.acquire();
  log.add(std::move(name));
}

// Starts the tasks one by one, each parked before the next starts, so arrival order is known.
std::vector<TaskHandle> queue_up(Runtime& rt, Semaphore& sem, Log& log, const std::vector<std::string>& names) {
  std::vector<TaskHandle> tasks;
  for (const auto& name : names) {
    tasks.push_back(rt.spawn(take_one(sem, log, name)));
    // Spawning the next task before this one is counted could let the two park in either order.
    EXPECT_TRUE(eventually([&] { return sem.waiting() == tasks.size(); }));
  }
  return tasks;
}

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  Runtime rt({.workers = 4});
  Semaphore sem(0);
  Log log;
  auto tasks = queue_up(rt, sem, log, {"a", "b", "c", "d"});
  // One permit serves all four tasks: each returns it when it finishes, so it passes a, b, c, d in
  // turn and ends free again (available 1).
  sem.add_permits(1);
  for (auto& task : tasks) EXPECT_TRUE(rt.block_on(task.join()).has_value());
  EXPECT_EQ(log.get(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(sem.available(), 1u);
}

Task<void> take_at(Semaphore sem, unsigned level, Log& log, std::string name) {
  auto permit = co_await sem.acquire(level);
  log.add(std::move(name));
}

TEST(Semaphore, TheMoreUrgentLevelIsServedFirstAndEachLevelInOrder) {
  Runtime rt({.workers = 4});
  Semaphore sem(0, 2);
  Log log;
  std::vector<TaskHandle> tasks;
  // Both level-1 tasks arrive before the level-0 ones, so the expected order high1, high2, low1,
  // low2 shows that level outranks arrival.
  for (auto [level, name] : std::vector<std::pair<unsigned, std::string>>{{1, "low1"}, {1, "low2"}, {0, "high1"}, {0, "high2"}}) {
    tasks.push_back(rt.spawn(take_at(sem, level, log, name)));
    EXPECT_TRUE(eventually([&] { return sem.waiting() == tasks.size(); }));
  }
  EXPECT_FALSE(sem.try_acquire());
  sem.add_permits(1);
  for (auto& task : tasks) EXPECT_TRUE(rt.block_on(task.join()).has_value());
  EXPECT_EQ(log.get(), (std::vector<std::string>{"high1", "high2", "low1", "low2"}));
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, AbortedWaiterLeavesWithoutLosingAPermit) {
  Runtime rt({.workers = 2});
  Semaphore sem(0);
  Log log;
  auto tasks = queue_up(rt, sem, log, {"a", "b", "c"});
  // The middle waiter leaves the queue, so the count drops from 3 to 2.
  tasks[1].abort();
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 2; }));
  sem.add_permits(1);
  EXPECT_TRUE(rt.block_on(tasks[0].join()).has_value());
  EXPECT_TRUE(rt.block_on(tasks[2].join()).has_value());
  EXPECT_EQ(rt.block_on(tasks[1].join()).error().message, "task aborted");
  EXPECT_EQ(log.get(), (std::vector<std::string>{"a", "c"}));
  // The single permit went a to c and came back, so the abort neither consumed one nor left one
  // stranded.
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, ANewcomerNeverOvertakesAWaiter) {
  Runtime rt({.workers = 2});
  Semaphore sem(0);
  Log log;
  auto tasks = queue_up(rt, sem, log, {"a"});
  // Keep the workers busy so that "a" cannot resume until the check below is done.
  testing::WorkerHog hog(rt);
  ASSERT_TRUE(hog.ready());
  sem.add_permits(1);
  // The permit went to "a" the moment it was added, before "a" even resumed.
  EXPECT_FALSE(sem.try_acquire().has_value());
  // Zero waiting means "a" left the queue inside add_permits, while it is still unable to run.
  EXPECT_EQ(sem.waiting(), 0u);
  hog.release();
  EXPECT_TRUE(rt.block_on(tasks[0].join()).has_value());
  auto permit = sem.try_acquire();
  ASSERT_TRUE(permit.has_value());
  EXPECT_EQ(sem.available(), 0u);
  permit->release();
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, APermitHandedToAWaiterBeingAbortedIsGivenBack) {
  Runtime rt({.workers = 2});
  Semaphore sem(0);
  Log log;
  auto tasks = queue_up(rt, sem, log, {"a"});
  {
    // The abort is queued first, the hand-off second; the waiter sees both when it next runs.
    testing::WorkerHog hog(rt);
    ASSERT_TRUE(hog.ready());
    tasks[0].abort();
    sem.add_permits(1);
    // The permit already belongs to "a" despite the pending abort; it returns only when "a" runs,
    // sees it was cancelled and gives the permit back.
    EXPECT_EQ(sem.available(), 0u);
  }
  EXPECT_EQ(rt.block_on(tasks[0].join()).error().message, "task aborted");
  EXPECT_TRUE(log.get().empty());
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace tw::net
