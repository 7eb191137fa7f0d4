/*
 * Tests Limiter in two layers. try_admit is a single admission pass, checked by its exact wait
 * values on a virtual clock that moves only when the test advances it. acquire runs as tasks on a
 * two-worker runtime while the test advances the clock and counts the registered sleeps. The two
 * spec helpers fix the numbers used throughout: binance has 600 tokens refilled at 30 per second
 * and an 1800-weight window, and bybit has 16 tokens at 8 per second and no window. Each case
 * builds its own clock and limiter, so a throttled mark or a window count from one case cannot
 * reach the next.
 */
#include "reliability/limiter_budget.h"

#include "reliability/limiter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace tw::reliability {
namespace {

using testing::eventually;
using testing::LogCapture;
using testing::sleepers;
using testing::start;

// 1,700,000,000,000 ms lies 20,000 ms into its minute.
constexpr int64_t kStart = 1'700'000'000'000;
// From kStart, a window wait therefore ends 60,050 - 20,000 = 40,050 ms later: the 40,000 ms left
// in the minute plus window_wake_past_ms.
constexpr int64_t kIntoMinute = 20'000;

// With the reserve shares, this holds back 60 tokens and 180 weight for user, 120 and 360 for
// backfill and heal, and 150 and 450 for scan.
BudgetSpec binance() { return {"binance", 600, 30, 1800, true}; }
// A weight limit of 0 means no window, so only the bucket and pauses apply; refilling from empty
// takes 16 / 8 = 2 s.
BudgetSpec bybit() { return {"bybit", 16, 8, 0, true}; }

// Empties the bucket without touching the weight window's reserve logic.
void drain(Limiter& l) {
  // Foreground has a reserve share of 0, so it can take every token in one pass; a failed ASSERT
  // here returns only from this helper, not from the calling test.
  ASSERT_TRUE(l.try_admit(l.capacity(), Prio::foreground).granted());
  ASSERT_LT(l.tokens_now(), 1e-9);
}

TEST(LimiterBudget, FreshBucketServesItsCapacityThenReservesHoldBack) {
  base::VirtualClock clock(kStart);
  Limiter l(binance(), clock);
  // 600 live requests of weight 1 empty the bucket and put 600 into the window, well under 1800.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(l.try_admit(1, Prio::live).granted()) << i;
  // Empty bucket at 30 tokens/s: live needs 1 token, user 1 + 60, scan 1 + 150.
  EXPECT_EQ(l.try_admit(1, Prio::live).wait_ms, 35);
  // The user needs 61 tokens: 61 / 30 per s = 2033.3 ms, rounded up to 2034, plus 1 = 2035. Live
  // and scan are derived the same way, giving 34 + 1 and 5034 + 1.
  EXPECT_EQ(l.try_admit(1, Prio::user).wait_ms, 2035);
  const Admission scan = l.try_admit(1, Prio::scan);
  EXPECT_EQ(scan.wait_ms, 5035);
  EXPECT_EQ(scan.reason, WaitReason::token_bucket);
  // Waiting requests charge no weight.
  EXPECT_EQ(l.weight_used_now(), 600);

  // After 2035 ms the bucket holds 61.05 tokens, enough for the user's 61 but not for the scan's
  // 151.
  clock.advance(2035);
  EXPECT_FALSE(l.try_admit(1, Prio::scan).granted());
  EXPECT_TRUE(l.try_admit(1, Prio::user).granted());
}

TEST(LimiterBudget, RequestHeavierThanTheBucketWaitsForAFullBucket) {
  base::VirtualClock clock(kStart);
  Limiter l(bybit(), clock);
  ASSERT_TRUE(l.try_admit(1, Prio::live).granted());
  // 15 tokens left, 50 asked: it takes the whole bucket, so it waits for the missing token.
  EXPECT_EQ(l.try_admit(50, Prio::live).wait_ms, 126);
  // 126 ms at 8 per s refills 1.008 tokens, but the bucket stops at its capacity of 16, and the
  // heavy grant takes all of it.
  clock.advance(126);
  EXPECT_TRUE(l.try_admit(50, Prio::live).granted());
  EXPECT_LT(l.tokens_now(), 0.01);
}

TEST(LimiterBudget, LongBucketWaitOfAnUnreservedRequestMarksTheBudgetThrottled) {
  struct Case {
    double weight;
    Prio prio;
    int64_t wait;
    bool marks;
  };
  // One token per second: a deficit of w tokens waits ceil(w x 1000) + 1 ms.
  const Case cases[] = {
      {0.75, Prio::live, 751, true},
      {0.748046875, Prio::live, 750, false},
      {0.75, Prio::foreground, 751, true},
      {0.75, Prio::backfill, 0, false},  // its reserve tokens keep it from marking
      {0.75, Prio::user, 1751, true},    // a trader's request marks despite its reserve (1 token)
  };
  for (const auto& c : cases) {
    base::VirtualClock clock(kStart);
    // The bucket holds 10 tokens at 1 per s, so backfill keeps 2 tokens in reserve and user keeps
    // 1; the user's deficit of 1.75 tokens waits 1751 ms. In the 0.748046875 case the wait is 749
    // + 1 = 750 ms, which is not above bucket_strain_after_ms, so no mark is set.
    Limiter l({"slow", 10, 1, 0, true}, clock);
    drain(l);
    const Admission a = l.try_admit(c.weight, c.prio);
    if (c.wait) {
      EXPECT_EQ(a.wait_ms, c.wait) << c.weight;
    }
    EXPECT_EQ(l.throttled(), c.marks) << c.weight << " " << prio_label(c.prio);
    if (c.marks) {
      // The mark runs to the wake-up plus bucket_strain_extra_ms of 2000.
      EXPECT_EQ(l.throttled_until_ms(), kStart + c.wait + 2000);
    }
  }
}

TEST(LimiterBudget, WeightWindowLeavesEachPrioritysReserve) {
  struct Case {
    Prio prio;
    int64_t used;
    double weight;
    bool passes;
  };
  const Case cases[] = {
      {Prio::backfill, 1420, 20, true},   // 1440 = 1800 - 360
      {Prio::backfill, 1421, 20, false},
      {Prio::heal, 1421, 20, false},
      {Prio::scan, 1349, 1, true},        // 1350 = 1800 - 450
      {Prio::scan, 1350, 1, false},
      {Prio::user, 1619, 1, true},        // 1620 = 1800 - 180
      {Prio::user, 1620, 1, false},
      {Prio::live, 1799, 1, true},
      {Prio::live, 1800, 1, false},
      {Prio::scan, 0, 1500, true},        // alone in an empty minute, heavier than its share
      {Prio::live, 0, 2500, true},
      {Prio::backfill, 1400, 20.9, true}, // the window counts the whole part: 20
  };
  for (const auto& c : cases) {
    base::VirtualClock clock(kStart);
    Limiter l(binance(), clock);
    if (c.used) l.note_used_weight(c.used);
    // On a fresh limiter, note_used_weight sets the window count. A request passes while used +
    // weight stays within the limit minus its reserve, for example backfill 1420 + 20 = 1440. A
    // request in an empty window passes even when it is past its share or past the whole limit.
    const Admission a = l.try_admit(c.weight, c.prio);
    EXPECT_EQ(a.granted(), c.passes) << prio_label(c.prio) << " used " << c.used;
    if (c.passes) {
      // The window adds only the truncated weight, so 20.9 counts as 20.
      EXPECT_EQ(l.weight_used_now(), c.used + static_cast<int64_t>(c.weight));
    } else {
      EXPECT_EQ(a.reason, WaitReason::weight_window);
      // A refused request waits the 40,050 ms to 50 ms past the next minute and adds nothing to
      // the count.
      EXPECT_EQ(a.wait_ms, 60'050 - kIntoMinute);
      EXPECT_EQ(l.weight_used_now(), c.used);
    }
  }
}

TEST(LimiterBudget, WeightWindowWaitEndsFiftyMillisecondsIntoTheNextMinute) {
  // At 59,990 ms into the minute, the wait is 10 ms to the minute's end plus 50 ms past it, 60 ms
  // in all.
  base::VirtualClock clock(kStart - kIntoMinute + 59'990);  // 12:00:59.990
  Limiter l(binance(), clock);
  l.note_used_weight(1800);
  EXPECT_EQ(l.try_admit(1, Prio::live).wait_ms, 60);
}

TEST(LimiterBudget, WeightWindowWaitMarksThrottledOnlyWithoutAWeightReserveOrForAUser) {
  base::VirtualClock clock(kStart);
  Limiter l(binance(), clock);
  l.note_used_weight(1800);
  // Backfill keeps a 360-weight reserve, so its window wait sets no mark; foreground has no
  // reserve and marks for its wait plus window_strain_extra_ms of 1000.
  EXPECT_FALSE(l.try_admit(1, Prio::backfill).granted());
  EXPECT_FALSE(l.throttled());
  const Admission a = l.try_admit(1, Prio::foreground);
  EXPECT_EQ(l.throttled_until_ms(), kStart + a.wait_ms + 1000);
  // A separate limiter on the same clock, so the first limiter's mark cannot hide whether the user
  // request sets one of its own.
  Limiter user(binance(), clock);
  user.note_used_weight(1620);  // the user's share of the window is used up
  const Admission u = user.try_admit(1, Prio::user);
  EXPECT_FALSE(u.granted());
  EXPECT_EQ(user.throttled_until_ms(), kStart + u.wait_ms + 1000);
}

TEST(LimiterBudget, BucketWaitGivesTheChargedWeightBack) {
  base::VirtualClock clock(kStart);
  Limiter l(binance(), clock);
  drain(l);
  const int64_t before = l.weight_used_now();
  // The window is checked before the bucket, so a request stopped by the bucket must not leave its
  // 5 weight in the window count.
  EXPECT_EQ(l.try_admit(5, Prio::live).reason, WaitReason::token_bucket);
  EXPECT_EQ(l.weight_used_now(), before);
}

TEST(LimiterBudget, PenaltiesGrowTheBackOffAndSuccessHalvesIt) {
  struct Case {
    std::string name;
    std::vector<int> steps;  // 429, 418, or 200 for a success
    std::vector<int64_t> pauses;
  };
  const Case cases[] = {
      {"429s", {429, 429, 429, 429, 429, 429, 429, 429, 429, 429},
       {2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000}},
      {"418s", {418, 418, 418}, {120000, 240000, 300000}},
      {"success halves", {429, 200, 429}, {2000, 2000}},
  };
  // Without Retry-After, each 429 doubles the step from 2000 until max_backoff_ms caps it at
  // 300,000, and a 418 starts at 120,000. In the third case the success halves 2000 to 1000, and
  // the next 429 doubles it back to 2000.
  for (const auto& c : cases) {
    base::VirtualClock clock(kStart);
    Limiter l(bybit(), clock);
    std::vector<int64_t> pauses;
    for (int s : c.steps) {
      if (s == 200) {
        l.note_success();
        continue;
      }
      l.penalize(false, 0, s == 418);
      pauses.push_back(l.pause_until_ms() - clock.now_ms());
      // Each penalty marks the budget throttled for exactly the length of the pause.
      EXPECT_EQ(l.throttled_until_ms(), l.pause_until_ms());
    }
    EXPECT_EQ(pauses, c.pauses) << c.name;
  }
}

TEST(LimiterBudget, RetryAfterSetsThePauseWithinItsBounds) {
  struct Case {
    int64_t retry_after_ms;
    int64_t pause;
  };
  const Case cases[] = {
      {0, 1000},
      {-5000, 1000},
      {7000, 7000},
      {3'600'000, 3'600'000},
      {3'600'001, 3'600'000},
      {std::numeric_limits<int64_t>::max(), 3'600'000},  // a saturated "99999999999999999" seconds
  };
  // Zero and negative values are raised to min_retry_after_ms, and anything above max_pause_ms,
  // including the int64 maximum, is cut to one hour.
  for (const auto& c : cases) {
    base::VirtualClock clock(kStart);
    Limiter l(bybit(), clock);
    l.penalize(true, c.retry_after_ms, false);
    EXPECT_EQ(l.pause_until_ms() - clock.now_ms(), c.pause) << c.retry_after_ms;
    // The back-off step still grows to its first 2000 even when Retry-After sets the pause.
    EXPECT_EQ(l.backoff_ms(), 2000);
  }
}

TEST(LimiterBudget, PenaltyLogLinesNameTheStatusNotTheVenue) {
  auto& logs = LogCapture::install();
  base::VirtualClock clock(kStart);
  Limiter l(binance(), clock);
  // A 429 logs at warn and a 418 at error; with Retry-After 5000, the ban line reports 5000 and
  // not the 120,000 step.
  l.penalize(false, 0, false);
  l.penalize(true, 5000, true);
  EXPECT_TRUE(logs.has(log::Level::warn, "rate limited (HTTP 429): all requests to this venue paused for 2000 ms"));
  EXPECT_TRUE(logs.has(log::Level::error, "IP BANNED (HTTP 418): no requests to this venue for 5000 ms"));
}

TEST(LimiterBudget, ReportedWeightRaisesTheCountAndStaysFreshForAMinute) {
  base::VirtualClock clock(kStart);
  Limiter l(binance(), clock);
  ASSERT_TRUE(l.try_admit(30, Prio::live).granted());
  l.note_used_weight(10);  // lower than the local count: kept
  EXPECT_EQ(l.weight_used_now(), 30);
  l.note_used_weight(1500);
  EXPECT_EQ(l.weight_used_now(), 1500);
  EXPECT_EQ(l.reported_weight(), 1500);

  clock.advance(60'000);  // a new minute, exactly a minute after the report
  EXPECT_EQ(l.reported_weight(), 1500);
  EXPECT_EQ(l.weight_used_now(), 0);
  // One more ms makes the report older than reported_weight_fresh_ms, so reported_weight returns
  // 0, while the count already reset when the minute turned.
  clock.advance(1);
  EXPECT_EQ(l.reported_weight(), 0);
  l.note_used_weight(-4);  // first report of a minute sets the count, never below 0
  EXPECT_EQ(l.weight_used_now(), 0);
}

TEST(LimiterBudget, WeightLeftFraction) {
  base::VirtualClock clock(kStart);
  Limiter l(binance(), clock);
  EXPECT_DOUBLE_EQ(l.weight_left_frac(), 1.0);
  // 1350 of 1800 used leaves 450, which is a quarter; the 5000 below goes past the limit and the
  // fraction is clamped to 0.
  l.note_used_weight(1350);
  EXPECT_DOUBLE_EQ(l.weight_left_frac(), 0.25);
  l.note_used_weight(1351);
  EXPECT_LT(l.weight_left_frac(), 0.25);
  l.note_used_weight(5000);
  EXPECT_DOUBLE_EQ(l.weight_left_frac(), 0.0);
  Limiter no_window(bybit(), clock);
  EXPECT_DOUBLE_EQ(no_window.weight_left_frac(), 1.0);
}

// --- acquire: the waiting side, on a runtime while the test moves the clock ---

net::Task<int> acquire_then_count(Limiter& l, double weight, Prio prio, std::atomic<int>& order) {
  // order returns 0, 1, 2 and so on in the order acquisitions complete, so a test can tell which
  // request got through first.
  co_await l.acquire(weight, prio);
  co_return order.fetch_add(1);
}

class LimiterAcquire : public ::testing::Test {
 protected:
  base::VirtualClock clock{kStart};
  // Declared before rt, so rt is destroyed first and no task can outlive the limiter it waits on.
  std::deque<std::unique_ptr<Limiter>> limiters;  // outlive the runtime's tasks
  net::Runtime rt{{.workers = 2}};
  std::atomic<int> order{0};

  Limiter& make(BudgetSpec spec) {
    limiters.push_back(std::make_unique<Limiter>(std::move(spec), clock));
    return *limiters.back();
  }

  // Moves time in steps, letting the woken tasks run before each next step, until `done` holds.
  void run_until(const std::function<bool()>& done, int64_t step_ms, int64_t limit_ms) {
    for (int64_t t = 0; !done() && t < limit_ms; t += step_ms) {
      clock.advance(step_ms);
      // A real 2 ms pause lets the workers run the woken tasks and register their next sleeps
      // before the clock moves again.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(eventually(done));
  }
};

TEST_F(LimiterAcquire, OverTheWeightWindowWaitsUntilJustPastTheNextMinute) {
  Limiter& l = make(binance());
  // 1421 + 20 is over backfill's 1440, so the request sleeps 40,050 ms; one ms short of that, it
  // is still pending.
  l.note_used_weight(1421);
  auto r = start(rt, acquire_then_count(l, 20, Prio::backfill, order));
  ASSERT_TRUE(sleepers(clock, 1));
  clock.advance(60'050 - kIntoMinute - 1);
  EXPECT_EQ(clock.pending(), 1u);
  EXPECT_FALSE(r->done.load());
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return r->done.load(); }));
  // In the new minute the old 1421 no longer counts, so only the request's own 20 remains.
  EXPECT_EQ(l.weight_used_now(), 20);
}

TEST_F(LimiterAcquire, PausedVenueLogsTheWaitWithItsReason) {
  auto& logs = LogCapture::install();
  Limiter& l = make(binance());
  // The request sleeps through the whole 7000 ms pause, and because that exceeds slow_wait_log_ms
  // it is logged with the pause as its reason.
  l.penalize(true, 7000, false);
  auto r = start(rt, acquire_then_count(l, 10, Prio::live, order));
  ASSERT_TRUE(sleepers(clock, 1));
  clock.advance(7000);
  ASSERT_TRUE(eventually([&] { return r->done.load(); }));
  EXPECT_TRUE(logs.has(log::Level::info,
                       "limiter wait: binance live request (10 weight) waited 7000 ms (venue paused (429/418))"));
}

TEST_F(LimiterAcquire, WeightZeroWaitsOutAPauseAndTouchesNothing) {
  auto& logs = LogCapture::install();
  Limiter& l = make(binance());
  l.penalize(false, 0, false);
  const double tokens = l.tokens_now();
  // The 2000 ms pause comes from the first 429 step; a weight-0 request waits it out, takes no
  // token or window weight, and writes no wait line.
  auto r = start(rt, acquire_then_count(l, 0, Prio::live, order));
  ASSERT_TRUE(sleepers(clock, 1));
  clock.advance(1999);
  EXPECT_FALSE(r->done.load());
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return r->done.load(); }));
  EXPECT_EQ(l.tokens_now(), tokens);
  EXPECT_EQ(l.weight_used_now(), 0);
  EXPECT_EQ(logs.count_containing("limiter wait"), 0u);
}

TEST_F(LimiterAcquire, UserRequestOvertakesQueuedBackfills) {
  Limiter& l = make(bybit());
  drain(l);
  std::vector<std::shared_ptr<testing::Outcome<int>>> backfills;
  // On the drained bucket each backfill needs 1 token plus a 3.2 reserve, while the later user
  // needs 1 plus 1.6; since backfills also yield while a user waits, the user gets order 0.
  for (int i = 0; i < 3; ++i) backfills.push_back(start(rt, acquire_then_count(l, 1, Prio::backfill, order)));
  ASSERT_TRUE(sleepers(clock, 3));
  auto user = start(rt, acquire_then_count(l, 1, Prio::user, order));
  ASSERT_TRUE(sleepers(clock, 4));
  // The clock moves in 10 ms steps, for at most 10 s, until all four requests are through.
  run_until([&] { return user->done.load() && backfills[0]->done && backfills[1]->done && backfills[2]->done; }, 10,
            10'000);
  EXPECT_EQ(*user->value, 0);
}

TEST_F(LimiterAcquire, BackfillYieldsWhileAUserWaits) {
  Limiter& l = make(bybit());
  drain(l);
  auto user = start(rt, acquire_then_count(l, 16, Prio::user, order));  // a full bucket: 2001 ms
  ASSERT_TRUE(sleepers(clock, 1));
  // users_waiting counts the user while it sleeps, and backfill reads that count to decide whether
  // to step aside.
  ASSERT_EQ(l.users_waiting(), 1);
  // Weight 0 would pass at once, but it steps aside for the user first.
  auto backfill = start(rt, acquire_then_count(l, 0, Prio::backfill, order));
  ASSERT_TRUE(sleepers(clock, 2));
  // Twenty steps of 100 ms reach 2000 ms with both still asleep: the user's sleep ends at 2001,
  // and the backfill re-sleeps for each user_yield_poll_ms.
  for (int i = 0; i < 20; ++i) {
    clock.advance(100);
    ASSERT_TRUE(sleepers(clock, 2));
    ASSERT_FALSE(backfill->done.load()) << "at " << (i + 1) * 100 << " ms";
  }
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return user->done.load(); }));
  // With the user through, the count is back to 0, and the backfill's next poll at 2100 ms lets it
  // go.
  EXPECT_EQ(l.users_waiting(), 0);
  clock.advance(99);
  ASSERT_TRUE(eventually([&] { return backfill->done.load(); }));
}

TEST_F(LimiterAcquire, BackfillStopsYieldingAfterTwentySeconds) {
  Limiter& l = make(binance());
  drain(l);
  auto user = start(rt, acquire_then_count(l, 600, Prio::user, order));  // 20,001 ms for a full bucket
  ASSERT_TRUE(sleepers(clock, 1));
  auto heal = start(rt, acquire_then_count(l, 0, Prio::heal, order));
  ASSERT_TRUE(sleepers(clock, 2));
  // 199 steps reach 19,900 ms; the next step reaches user_yield_max_ms, after which heal stops
  // yielding and passes with weight 0 while the user waits until 20,001.
  for (int i = 0; i < 199; ++i) {
    clock.advance(100);
    ASSERT_TRUE(sleepers(clock, 2));
  }
  EXPECT_FALSE(heal->done.load());
  clock.advance(100);  // 20 s after it began to yield
  ASSERT_TRUE(eventually([&] { return heal->done.load(); }));
  EXPECT_FALSE(user->done.load());
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return user->done.load(); }));
}

TEST_F(LimiterAcquire, AbortedRequestGivesItsPlaceBack) {
  Limiter& l = make(bybit());
  drain(l);
  auto user = start(rt, acquire_then_count(l, 16, Prio::user, order));
  ASSERT_TRUE(sleepers(clock, 1));
  auto backfill = start(rt, acquire_then_count(l, 0, Prio::backfill, order));
  ASSERT_TRUE(sleepers(clock, 2));

  // Aborting the task ends its sleep and returns the place it held in users_waiting.
  user->task.abort();
  ASSERT_TRUE(eventually([&] { return user->task.done(); }));
  EXPECT_EQ(l.users_waiting(), 0);
  // The backfill no longer yields: its next look, 100 ms on, lets it through.
  clock.advance(100);
  ASSERT_TRUE(eventually([&] { return backfill->done.load(); }));
  EXPECT_FALSE(user->done.load());
  // The aborted request took nothing from the bucket.
  EXPECT_NEAR(l.tokens_now(), 0.8, 1e-9);

  // A request aborted on the weight window leaves the window's count as it was.
  Limiter& window = make(binance());
  window.note_used_weight(1800);
  auto waiting = start(rt, acquire_then_count(window, 20, Prio::live, order));
  ASSERT_TRUE(sleepers(clock, 1));
  waiting->task.abort();
  ASSERT_TRUE(eventually([&] { return waiting->task.done(); }));
  // No sleep stays registered after the abort, and the count stays 1800, so a new live request
  // still has to wait.
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_EQ(window.weight_used_now(), 1800);
  EXPECT_TRUE(window.try_admit(1, Prio::live).wait_ms > 0);
}

}  // namespace
}  // namespace tw::reliability
