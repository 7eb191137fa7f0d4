/*
 * Runs the alerts task on a real Runtime with a virtual clock and checks that a funding rule fires
 * through the sink once per period. Because the task and its writes run on other threads, each
 * check polls with eventually().
 */
#include "alerts/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "alerts/test_support.h"
#include "base/clock.h"

namespace tw::alerts {
namespace {

using nlohmann::json;
using testing::rule;

// Polls every 1 ms for up to 5 s of real time, returning false on timeout so the caller's ASSERT
// reports it.
template <class F>
bool eventually(F&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AlertsTask, TicksEveryPeriodAndFiresThroughTheSinkOffTheTask) {
  testing::TempDb tmp;
  base::VirtualClock clock;
  testing::Events events;
  auto live = std::make_shared<testing::FakeLive>();
  live->feed({});
  live->fundings = {{types::ExchangeId::Binance, 0.001, 8, 1e6}};
  Engine engine(tmp.db, clock);
  engine.save(rule("f", "funding_above", {{"rate", 0.05}}, 1));

  net::Runtime rt;
  net::ScopedTask task = rt.spawn(run(rt, engine, live, events.sink(), clock, 2000));
  // One pending timer means the task is asleep on the virtual clock; advancing before then could
  // miss the sleep.
  ASSERT_TRUE(eventually([&] { return clock.pending() == 1; }));
  clock.advance(1999);
  EXPECT_TRUE(events.messages().empty());
  // Binance rate 0.001 with an 8 h interval gives 0.1% per 8 h, which passes the rule's 0.05
  // threshold.
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return events.messages().size() == 1; }));
  EXPECT_EQ(events.messages()[0], "BTCUSDT OI-weighted funding 0.1000%/8h");
  // The log is written by the background job on the blocking pool, so it can appear after the
  // emit.
  EXPECT_TRUE(eventually([&] { return tmp.kv("alertlog") != "<absent>"; }));
  EXPECT_EQ(json::parse(tmp.kv("alertlog")).size(), 1u);

  // The next tick comes one period after the previous one ended.
  ASSERT_TRUE(eventually([&] { return clock.pending() == 1; }));
  clock.advance(2000);
  ASSERT_TRUE(eventually([&] { return events.messages().size() == 2; }));
  // The task handle is emptied while the runtime, engine and sink it refers to are all still
  // alive.
  task = net::ScopedTask();
}

}  // namespace
}  // namespace tw::alerts
