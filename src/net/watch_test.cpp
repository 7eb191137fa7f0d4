/*
 * Tests that a Watch change wakes every parked receiver, that a receiver tracks the last version
 * it saw through get() and changed(), and that close() ends waits with false and freezes the
 * value.
 */
#include "net/watch.h"

#include "net/runtime.h"
#include "net/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tw::net {
namespace {

using testing::eventually;
using List = std::vector<std::string>;

Task<void> wait_and_read(WatchReceiver<List> rx, std::atomic<int>& size, std::atomic<int>& woken) {
  const bool changed = co_await rx.changed();
  if (changed) size = static_cast<int>(rx.get().size());
  ++woken;
}

TEST(Watch, EveryWaiterIsWokenByAChange) {
  Runtime rt({.workers = 2});
  Watch<List> watchlist(List{"BTCUSDT"});
  std::atomic<int> size_a{0}, size_b{0}, woken{0};
  rt.spawn(wait_and_read(watchlist.subscribe(), size_a, woken));
  rt.spawn(wait_and_read(watchlist.subscribe(), size_b, woken));
  // Both are parked: nothing changed since they subscribed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken, 0);
  // A single set wakes both parked receivers, and each then reads the new two-element list.
  watchlist.set(List{"BTCUSDT", "ETHUSDT"});
  ASSERT_TRUE(eventually([&] { return woken == 2; }));
  EXPECT_EQ(size_a, 2);
  EXPECT_EQ(size_b, 2);
}

TEST(Watch, ChangedReturnsAtOnceForAnUnseenVersionAndGetMarksItSeen) {
  Runtime rt({.workers = 2});
  Watch<int> value(1);
  auto rx = value.subscribe();
  EXPECT_FALSE(rx.has_changed());
  value.set(2);
  value.set(3);  // two changes, one wake-up: the receiver sees the latest
  EXPECT_TRUE(rx.has_changed());
  // Version 3 is unseen, so changed() returns true without parking and marks it seen.
  EXPECT_TRUE(rt.block_on(rx.changed()));
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.get(), 3);
  value.modify([](int& v) { v += 10; });
  // A modify() makes a new version; get() marks it seen, so nothing counts as changed afterwards.
  EXPECT_EQ(rx.get(), 13);
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, CloseWakesWaitersWithFalse) {
  Runtime rt({.workers = 2});
  Watch<int> value(0);
  std::atomic<int> result{-1};
  TaskHandle waiter = rt.spawn([](WatchReceiver<int> rx, std::atomic<int>& r) -> Task<void> {
    r = (co_await rx.changed()) ? 1 : 0;
  }(value.subscribe(), result));
  // Whether or not the waiter has parked by the time close() runs, changed() still answers false,
  // since nothing newer than its subscription exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  value.close();
  EXPECT_TRUE(rt.block_on(waiter.join()).has_value());
  EXPECT_EQ(result, 0);
  value.set(5);  // ignored once closed
  EXPECT_EQ(value.get(), 0);
}

}  // namespace
}  // namespace tw::net
