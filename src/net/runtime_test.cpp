/*
 * Exercises Runtime through its public interface: worker clamping, block_on values and exceptions,
 * refusal on a worker, aborts at three moments (suspended, mid-step, not yet started), destruction
 * racing a spawn, detached versus scoped handles, join outcomes, blocking-pool placement and
 * current_runtime. Tasks run on other threads, so the tests poll with eventually before asserting.
 */
#include "net/runtime.h"
#include "net/current_runtime.h"

#include "base/clock.h"
#include "net/channel.h"
#include "net/sleep.h"
#include "net/test_support.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tw::net {
namespace {

using testing::eventually;

Task<int> answer() { co_return 42; }

// A closed or failed receive records -1 instead of a value.
Task<void> record_after_recv(BoundedChannel<int> channel, std::atomic<int>& got) {
  auto value = co_await channel.recv();
  got = value.value_or(-1);
}

Task<void> record_after_recv_forever(BoundedChannel<int> channel) { co_await channel.recv(); }

// Re-posts the coroutine to its own executor, so a looping task gives other handlers a turn
// between iterations.
Task<void> yield_now() {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

// workers is raised to the minimum of 2, while blocking_threads is used exactly as given.
TEST(Runtime, HasAtLeastTwoWorkers) {
  Runtime rt({.workers = 1, .blocking_threads = 1});
  EXPECT_EQ(rt.workers(), 2);
  EXPECT_EQ(rt.blocking_threads(), 1);
}

TEST(Runtime, BlockOnReturnsTheValueAndRethrows) {
  Runtime rt({.workers = 2});
  EXPECT_EQ(rt.block_on(answer()), 42);
  EXPECT_THROW(rt.block_on([]() -> Task<void> {
    throw std::runtime_error("boom");
    co_return;
  }()),
               std::runtime_error);
}

TEST(Runtime, BlockOnRefusesToRunOnAWorker) {
  Runtime rt({.workers = 2});
  // The inner block_on runs on a worker thread and throws logic_error, which the outer block_on
  // rethrows.
  EXPECT_THROW(rt.block_on([](Runtime& inner) -> Task<void> {
    inner.block_on(answer());
    co_return;
  }(rt)),
               std::logic_error);
}

TEST(Runtime, AbortedTaskStopsAtItsSleepAndDropsTheWakeUp) {
  base::VirtualClock clock;
  Runtime rt({.workers = 2});
  std::atomic<int> stage{0};
  TaskHandle task = rt.spawn([](base::Clock& c, std::atomic<int>& s) -> Task<void> {
    s = 1;
    co_await sleep_for(c, 60'000);
    s = 2;
  }(clock, stage));
  // One pending timer means the task is already suspended inside sleep_for before abort() is
  // called.
  ASSERT_TRUE(eventually([&] { return clock.pending() == 1; }));
  task.abort();
  auto outcome = rt.block_on(task.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "task aborted");
  EXPECT_TRUE(task.done());
  // The aborted sleep removed its timer, so advancing past 60000 afterwards cannot resume the
  // task, and stage stays 1.
  EXPECT_EQ(clock.pending(), 0u);
  clock.advance(120'000);
  EXPECT_EQ(stage, 1);
}

TEST(Runtime, TaskAbortedWhileRunningStopsAtItsNextAwait) {
  Runtime rt({.workers = 2});
  BoundedChannel<int> never(1);
  std::atomic<bool> started{false}, go{false}, after{false};
  TaskHandle task = rt.spawn(
      [](std::atomic<bool>& started, std::atomic<bool>& go, std::atomic<bool>& after,
         BoundedChannel<int> channel) -> Task<void> {
        started = true;
        while (!go) std::this_thread::yield();
        co_await channel.recv();
        after = true;
      }(started, go, after, never));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  task.abort();
  go = true;
  EXPECT_EQ(rt.block_on(task.join()).error().message, "task aborted");
  EXPECT_FALSE(after);
  // The cancelled recv removed its waiter from the channel.
  EXPECT_EQ(never.receivers_waiting(), 0u);
}

TEST(Runtime, TaskAbortedBeforeItStartsNeverRuns) {
  Runtime rt({.workers = 2});
  // Keep the workers busy so the new task cannot start before abort() is called.
  testing::WorkerHog hog(rt);
  ASSERT_TRUE(hog.ready());
  std::atomic<bool> ran{false};
  TaskHandle task = rt.spawn([](std::atomic<bool>& ran) -> Task<void> {
    ran = true;
    co_return;
  }(ran));
  task.abort();
  hog.release();
  EXPECT_EQ(rt.block_on(task.join()).error().message, "task aborted");
  EXPECT_FALSE(ran);
}

// A task spawned while the run time is being destroyed: the abort of the destructor can reach the
// new task before its first step, and the process must go on (it once ended in std::terminate).
TEST(Runtime, DestructionRacingASpawnEndsTheNewTask) {
  // The race is timing-dependent, so 200 rounds give it many chances to occur.
  for (int round = 0; round < 200; ++round) {
    auto rt = std::make_unique<Runtime>(RuntimeConfig{.workers = 4, .blocking_threads = 1});
    BoundedChannel<int> never(1);
    std::atomic<int> spawned{0};
    // Keeps spawning tasks parked forever on recv until the Runtime is destroyed; later spawns
    // meet the stopping flag.
    rt->spawn([](Runtime& rt, BoundedChannel<int> never, std::atomic<int>& spawned) -> Task<void> {
      for (;;) {
        rt.spawn(record_after_recv_forever(never));
        ++spawned;
        co_await yield_now();
      }
    }(*rt, never, spawned));
    // More than 20 spawns ensure the registry holds parked tasks when destruction starts.
    ASSERT_TRUE(eventually([&] { return spawned > 20; }));
    rt.reset();
  }
}

TEST(Runtime, DroppingTheHandleLeavesTheTaskRunning) {
  Runtime rt({.workers = 2});
  BoundedChannel<int> channel(1);
  std::atomic<int> got{0};
  rt.spawn(record_after_recv(channel, got));  // handle dropped at once
  ASSERT_TRUE(eventually([&] { return channel.receivers_waiting() == 1; }));
  // The dropped handle did not abort the task, so the send is taken by the still-parked receiver.
  EXPECT_EQ(channel.try_send(7), TrySend::sent);
  EXPECT_TRUE(eventually([&] { return got == 7; }));
}

TEST(Runtime, ScopedTaskAbortsWhenDestroyed) {
  Runtime rt({.workers = 2});
  BoundedChannel<int> channel(1);
  std::atomic<int> got{0};
  {
    ScopedTask task = rt.spawn(record_after_recv(channel, got));
    ASSERT_TRUE(eventually([&] { return channel.receivers_waiting() == 1; }));
  }
  // The scoped handle's abort is observed as the registry emptying.
  ASSERT_TRUE(eventually([&] { return rt.tasks_running() == 0; }));
  EXPECT_EQ(channel.receivers_waiting(), 0u);
  EXPECT_EQ(channel.try_send(7), TrySend::sent);
  // The value stays queued because the aborted task left no receiver.
  EXPECT_EQ(channel.size(), 1u);  // nobody took it
  EXPECT_EQ(got, 0);
}

TEST(Runtime, JoinReportsAnUncaughtException) {
  Runtime rt({.workers = 2});
  TaskHandle task = rt.spawn([]() -> Task<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  auto outcome = rt.block_on(task.join());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "task failed: boom");
  // Spawning and joining in one expression shows that a task which returns normally yields a
  // success outcome.
  auto ok = rt.block_on(rt.spawn([]() -> Task<void> { co_return; }()).join());
  EXPECT_TRUE(ok.has_value());
}

struct Threads {
  bool inside_on_worker;
  bool inside_on_blocking;
  bool after_on_worker;
  int value;
};

TEST(Runtime, BlockingRunsOffTheIoThreadsAndResumesOnOne) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  Threads seen = rt.block_on([](Runtime& rt) -> Task<Threads> {
    Threads t{};
    auto [worker, blocking] = co_await rt.blocking(
        [] { return std::pair{Runtime::in_worker_thread(), Runtime::in_blocking_thread()}; });
    t.inside_on_worker = worker;
    t.inside_on_blocking = blocking;
    // Read after the blocking section resumed the task through its posted handler.
    t.after_on_worker = Runtime::in_worker_thread();
    t.value = co_await rt.blocking([] { return 5; });
    co_return t;
  }(rt));
  EXPECT_FALSE(seen.inside_on_worker);
  EXPECT_TRUE(seen.inside_on_blocking);
  EXPECT_TRUE(seen.after_on_worker);
  EXPECT_EQ(seen.value, 5);
}

TEST(Runtime, CurrentIsTheRuntimeOfTheWorkerOnly) {
  Runtime rt({.workers = 2, .blocking_threads = 1});
  // The test thread is not a worker, so it has no current Runtime.
  EXPECT_EQ(current_runtime(), nullptr);
  auto seen = rt.block_on([](Runtime& rt) -> Task<std::pair<Runtime*, Runtime*>> {
    Runtime* in_blocking = co_await rt.blocking([] { return current_runtime(); });
    co_return std::pair{current_runtime(), in_blocking};
  }(rt));
  EXPECT_EQ(seen.first, &rt);
  // Blocking-pool threads never set t_runtime.
  EXPECT_EQ(seen.second, nullptr);
}

TEST(Runtime, BlockingRethrowsInTheTask) {
  Runtime rt({.workers = 2});
  EXPECT_THROW(rt.block_on([](Runtime& rt) -> Task<void> {
    co_await rt.blocking([] { throw std::runtime_error("disk"); });
  }(rt)),
               std::runtime_error);
}

TEST(Runtime, DestructionAbortsParkedTasks) {
  BoundedChannel<int> channel(1);
  std::atomic<int> got{0};
  const auto start = std::chrono::steady_clock::now();
  {
    Runtime rt({.workers = 2});
    rt.spawn(record_after_recv(channel, got));
    ASSERT_TRUE(eventually([&] { return channel.receivers_waiting() == 1; }));
  }
  // Finishing well under the 5000 ms grace shows the aborted task unwound rather than timing out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(channel.receivers_waiting(), 0u);
  EXPECT_EQ(got, 0);
}

}  // namespace
}  // namespace tw::net
