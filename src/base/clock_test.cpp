/*
 * Checks the virtual clock's scheduling: the order and time of wake-ups within one advance,
 * cancellation, counting of wake-ups due soon, and immediate firing of a deadline already past.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <vector>

using tw::base::VirtualClock;

TEST(VirtualClock, FiresWakeUpsInDeadlineOrderAtTheirOwnTime) {
  VirtualClock clock(1000);
  std::vector<std::pair<int, int64_t>> fired;
  // Registered first but due last, so firing follows deadlines, not registration order.
  clock.call_at(1300, [&] { fired.push_back({3, clock.now_ms()}); });
  clock.call_at(1100, [&] {
    fired.push_back({1, clock.now_ms()});
    // A wake-up registered while the clock moves is honoured within the same step.
    clock.call_at(1200, [&] { fired.push_back({2, clock.now_ms()}); });
  });
  clock.advance(500);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0], std::make_pair(1, int64_t{1100}));
  EXPECT_EQ(fired[1], std::make_pair(2, int64_t{1200}));
  EXPECT_EQ(fired[2], std::make_pair(3, int64_t{1300}));
  // After the last wake-up at 1300, time still moves on to the 1500 target.
  EXPECT_EQ(clock.now_ms(), 1500);
}

TEST(VirtualClock, CancelledWakeUpNeverFires) {
  VirtualClock clock(0);
  bool fired = false;
  auto token = clock.call_at(10, [&] { fired = true; });
  EXPECT_EQ(clock.pending(), 1u);
  EXPECT_TRUE(clock.cancel(token));
  clock.advance(100);
  EXPECT_FALSE(fired);
  // A second cancel fails because the wake-up is already gone.
  EXPECT_FALSE(clock.cancel(token));
}

TEST(VirtualClock, PendingWithinCountsTheWakeUpsDueSoon) {
  VirtualClock clock(1000);
  clock.call_at(1500, [] {});
  clock.call_at(1'000'000, [] {});
  EXPECT_EQ(clock.pending_within(499), 0u);
  EXPECT_EQ(clock.pending_within(500), 1u);
  EXPECT_EQ(clock.pending(), 2u);
  clock.advance(500);
  // The wake-up at 1500 fired during the advance; the one left is due far beyond 60 seconds.
  EXPECT_EQ(clock.pending_within(60'000), 0u);
}

TEST(VirtualClock, PastDeadlineWakesAtOnce) {
  VirtualClock clock(100);
  bool fired = false;
  clock.call_at(50, [&] { fired = true; });
  EXPECT_TRUE(fired);
}
