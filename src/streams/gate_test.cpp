/*
 * Tests of StartupGate using a VirtualClock and a channel that is drained with try_recv. They
 * check that held jobs are released with viewed symbols first, that jobs pass straight through
 * after opening, that a second open is ignored and logged only once, and that a closed channel
 * discards jobs. Another test checks that the first view opens the gate exactly 3 s later on the
 * virtual clock, and a last one that wait_open wakes on opening.
 */
#include "streams/gate.h"

#include "streams/test_log.h"
#include "streams/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tw::streams {
namespace {

using testing::CapturedLog;
using testing::eventually;

// from_ts is non-zero, and the symbol is the only field the tests read back.
BackfillJob job(const char* symbol) {
  BackfillJob j;
  j.symbol = symbol;
  j.from_ts = 1;
  return j;
}

// Takes everything queued so far without blocking and returns the symbols in queue order.
std::vector<std::string> drain(const net::UnboundedChannel<BackfillJob>& jobs) {
  std::vector<std::string> out;
  while (auto j = jobs.try_recv()) out.push_back(j->symbol);
  return out;
}

struct GateTest : ::testing::Test {
  // The log capture is shared, so each test clears it before counting messages.
  GateTest() { CapturedLog::get().clear(); }
  base::VirtualClock clock;
  net::UnboundedChannel<BackfillJob> jobs;
  std::shared_ptr<StartupGate> gate = StartupGate::create(jobs, clock);
};

TEST_F(GateTest, HeldJobsAreReleasedViewedFirstInSubmissionOrder) {
  for (const char* s : {"A", "B", "C", "D"}) gate->submit(job(s));
  gate->note_view("C");
  gate->note_view("D");
  EXPECT_TRUE(drain(jobs).empty());
  EXPECT_EQ(gate->held(), 4u);
  gate->open();
  EXPECT_EQ(drain(jobs), (std::vector<std::string>{"C", "D", "A", "B"}));
  EXPECT_EQ(CapturedLog::get().matching("tarnwick::reliability::gate startup catch-up released (4 backfills queued)").size(), 1u);
}

TEST_F(GateTest, AfterOpeningJobsPassStraightThroughAndASecondOpenDoesNothing) {
  gate->submit(job("A"));
  gate->open();
  EXPECT_EQ(drain(jobs), (std::vector<std::string>{"A"}));
  gate->submit(job("B"));
  EXPECT_EQ(drain(jobs), (std::vector<std::string>{"B"}));
  gate->open();
  EXPECT_TRUE(drain(jobs).empty());
  EXPECT_EQ(CapturedLog::get().matching("startup catch-up released").size(), 1u);
}

TEST_F(GateTest, AClosedBackfillChannelDropsJobs) {
  jobs.close();
  gate->submit(job("A"));
  gate->open();
  gate->submit(job("B"));
  // Jobs sent to the closed channel are not kept as held either.
  EXPECT_EQ(gate->held(), 0u);
}

TEST_F(GateTest, FirstViewOpensTheGateThreeSecondsLaterAndOnlyOnce) {
  net::Runtime rt;
  gate->submit(job("A"));
  clock.advance(4'000);  // the first view comes 4 s after start
  gate->note_view("A");
  EXPECT_TRUE(gate->schedule_open_soon(rt));
  EXPECT_FALSE(gate->schedule_open_soon(rt));  // a second view schedules nothing more
  // Waits until open_soon has registered its sleep, so the advances below act on it.
  ASSERT_TRUE(eventually([&] { return clock.pending() == 1; }));
  // At 6.999 s the 3 s delay has not yet passed.
  clock.advance(2'999);
  EXPECT_FALSE(gate->is_open());
  // The last millisecond completes the 3 s after the view at 4 s.
  clock.advance(1);  // 7 s after start
  ASSERT_TRUE(eventually([&] { return gate->is_open(); }));
  EXPECT_EQ(drain(jobs), (std::vector<std::string>{"A"}));
  // Once the gate is open, scheduling is refused.
  EXPECT_FALSE(gate->schedule_open_soon(rt));
}

TEST_F(GateTest, WaitOpenReturnsOnOpeningOrAtOnceWhenOpen) {
  net::Runtime rt;
  std::atomic<bool> woke{false};
  rt.spawn([](std::shared_ptr<StartupGate> g, std::atomic<bool>& flag) -> net::Task<void> {
    co_await g->wait_open();
    flag = true;
  }(gate, woke));
  // Gives the spawned task time to reach its wait, so the check below shows that it is really
  // blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  gate->open();
  EXPECT_TRUE(eventually([&] { return woke.load(); }));
  rt.block_on(gate->wait_open());  // already open: returns at once
}

}  // namespace
}  // namespace tw::streams
