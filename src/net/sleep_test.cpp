/*
 * Tests sleep_for and Interval on a VirtualClock that the test advances by hand, and sleep_for
 * with abort on the process clock. Before any test advances virtual time, it first waits until the
 * sleeper's wake-up is registered (clock.pending()); otherwise advance() could run before the
 * deadline is computed and the sleep would measure from the later time. Interval tests log each
 * tick's returned scheduled time in a mutex-guarded Ticks, which shows the grid the ticks follow
 * rather than when each tick was actually observed.
 */
#include "net/sleep.h"

#include "base/clock.h"
#include "net/channel.h"
#include "net/runtime.h"
#include "net/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tw::net {
namespace {

using testing::eventually;

TEST(Sleep, VirtualSleepEndsWhenTheClockReachesTheDeadline) {
  base::VirtualClock clock;
  Runtime rt({.workers = 2});
  std::atomic<bool> woke{false};
  TaskHandle task = rt.spawn([](base::Clock& c, std::atomic<bool>& w) -> Task<void> {
    co_await sleep_for(c, 1000);
    w = true;
  }(clock, woke));
  ASSERT_TRUE(eventually([&] { return clock.pending() == 1; }));
  // One millisecond short of the deadline: the wake-up stays registered and the task stays asleep.
  clock.advance(999);
  EXPECT_EQ(clock.pending(), 1u);
  EXPECT_FALSE(woke);
  // Reaching the deadline exactly is enough to fire it.
  clock.advance(1);
  EXPECT_TRUE(rt.block_on(task.join()).has_value());
  EXPECT_TRUE(woke);
}

TEST(Sleep, RealSleepWaitsItsDuration) {
  Runtime rt({.workers = 2});
  const auto start = std::chrono::steady_clock::now();
  rt.block_on(sleep_for(base::system_clock(), 20));
  // Only a lower bound: a real timer may fire late under load but never early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Sleep, AbortedRealSleepEndsAtOnce) {
  Runtime rt({.workers = 2});
  std::atomic<bool> sleeping{false};
  TaskHandle task = rt.spawn([](std::atomic<bool>& s) -> Task<void> {
    s = true;
    co_await sleep_for(base::system_clock(), 60'000);
  }(sleeping));
  ASSERT_TRUE(eventually([&] { return sleeping.load(); }));
  const auto start = std::chrono::steady_clock::now();
  task.abort();
  EXPECT_EQ(rt.block_on(task.join()).error().message, "task aborted");
  // Two seconds is far below the 60-second sleep, so passing shows the abort ended it rather than
  // the timer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

struct Ticks {
  std::mutex mutex;
  std::vector<int64_t> at;
  size_t count() {
    std::lock_guard lock(mutex);
    return at.size();
  }
  std::vector<int64_t> get() {
    std::lock_guard lock(mutex);
    return at;
  }
};

Task<void> tick_forever(base::Clock& clock, int64_t period, Ticks& ticks) {
  Interval interval(clock, period);
  for (;;) {
    int64_t at = co_await interval.tick();
    std::lock_guard lock(ticks.mutex);
    ticks.at.push_back(at);
  }
}

TEST(Interval, FirstTickIsImmediateThenEveryPeriod) {
  base::VirtualClock clock;
  const int64_t start = clock.steady_ms();
  Runtime rt({.workers = 2});
  Ticks ticks;
  ScopedTask task = rt.spawn(tick_forever(clock, 1000, ticks));
  // No time has passed and the first tick is there.
  ASSERT_TRUE(eventually([&] { return ticks.count() == 1 && clock.pending() == 1; }));
  clock.advance(999);
  EXPECT_EQ(ticks.count(), 1u);
  clock.advance(1);
  // Waiting for the next wake-up to be armed before advancing again keeps the advance from landing
  // before tick() sets its deadline.
  ASSERT_TRUE(eventually([&] { return ticks.count() == 2 && clock.pending() == 1; }));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return ticks.count() == 3; }));
  EXPECT_EQ(ticks.get(), (std::vector<int64_t>{start, start + 1000, start + 2000}));
}

TEST(Interval, ALateTickFiresOnceAndMissedOnesAreSkipped) {
  base::VirtualClock clock;
  const int64_t start = clock.steady_ms();
  Runtime rt({.workers = 2});
  Ticks ticks;
  BoundedChannel<int> resume(1);
  // After the first tick the task blocks on the channel, standing in for an owner that is not
  // calling tick() while time moves on.
  ScopedTask task = rt.spawn([](base::Clock& c, Ticks& t, BoundedChannel<int> go) -> Task<void> {
    Interval interval(c, 1000);
    for (int n = 0;; ++n) {
      int64_t at = co_await interval.tick();
      {
        std::lock_guard lock(t.mutex);
        t.at.push_back(at);
      }
      if (n == 0) co_await go.recv();  // the owner is busy elsewhere for a while
    }
  }(clock, ticks, resume));
  // Time is advanced only once the task is parked on recv, outside tick().
  ASSERT_TRUE(eventually([&] { return ticks.count() == 1 && resume.receivers_waiting() == 1; }));
  // Now is start+3500. The tick due at start+1000 passes at once; then next is start+2000, behind
  // now by 1500, so it moves forward by (1500/1000+1)*1000 = 2000 to start+4000.
  clock.advance(3500);
  resume.try_send(1);
  // The overdue tick comes at once; the next waits for the next grid point.
  ASSERT_TRUE(eventually([&] { return ticks.count() == 2 && clock.pending() == 1; }));
  // Brings now to start+3999, one short of the next grid point.
  clock.advance(499);
  EXPECT_EQ(ticks.count(), 2u);
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return ticks.count() == 3; }));
  // The grid points start+2000 and start+3000 were skipped, not delivered in a burst.
  EXPECT_EQ(ticks.get(), (std::vector<int64_t>{start, start + 1000, start + 4000}));
}

}  // namespace
}  // namespace tw::net
