/*
 * Tests of BackfillQueue scheduling, the covers rule and AdapterSource's request mapping. The
 * queue scenarios are table-driven: each step either submits a job and checks whether it starts at
 * once, or finishes a key and checks which parked jobs are released. AdapterSource runs against a
 * RecordingVenue on a net::Runtime.
 */
#include "streams/backfill.h"

#include "adapters/test_support.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

namespace tw::streams {
namespace {

using types::ExchangeId;
using types::Market;

// Every job built here keeps the default Perp market, and to_ts is set 1000 after from_ts.
BackfillJob job(const char* symbol, int64_t from_id, int64_t from_ts, int64_t to_id, bool exclusive = false,
                ExchangeId venue = ExchangeId::Binance) {
  BackfillJob j;
  j.symbol = symbol;
  j.from_id = from_id;
  j.from_ts = from_ts;
  j.to_id = to_id;
  j.to_ts = from_ts + 1000;
  j.exclusive = exclusive;
  j.venue = venue;
  return j;
}

// Formats each job as "symbol:from_id-to_id", for example "A:20-0".
std::vector<std::string> names(const std::vector<BackfillJob>& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j.symbol + ":" + std::to_string(j.from_id) + "-" + std::to_string(j.to_id));
  return out;
}

TEST(BackfillQueue, Scenarios) {
  struct Step {
    enum { submit, finish } op;
    // A finish step uses the job only for its venue, market and symbol.
    BackfillJob job;  // submit: the job; finish: its key
    bool starts = false;                 // submit: returned at once
    std::vector<std::string> released;   // finish: what may start now
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t waiting_after;
  };
  // In the first case, step 3's A:10-0 is dropped by the running job, step 4's A:20-0 is parked
  // because its start differs, step 5 is dropped by that parked job, and the finish releases only
  // A:20-0.
  const Case cases[] = {
      {"an open-ended job covers a second one of the same hole, running or waiting",
       {{Step::submit, job("A", 10, 100, 0), true},
        {Step::submit, job("A", 10, 100, 50)},
        {Step::submit, job("A", 10, 100, 0)},
        {Step::submit, job("A", 20, 200, 0)},  // another hole: parked
        {Step::submit, job("A", 20, 200, 0)},  // covered by the parked one
        {Step::finish, job("A", 0, 0, 0), false, {"A:20-0"}}},
       0},
      {"a job of a running key with another start waits for it",
       {{Step::submit, job("A", 10, 100, 0), true},
        {Step::submit, job("A", 10, 150, 0)},
        {Step::finish, job("A", 0, 0, 0), false, {"A:10-0"}}},
       0},
      {"one exclusive job per venue; a plain job of that venue starts at once",
       {{Step::submit, job("A", 1, 1, 0, true), true},
        {Step::submit, job("B", 1, 1, 0, true)},
        {Step::submit, job("C", 1, 1, 0, false), true},
        {Step::submit, job("D", 1, 1, 0, true, ExchangeId::Bybit), true}},
       1},
      {"the first parked exclusive job takes the venue; the one behind it stays",
       {{Step::submit, job("A", 1, 1, 0, true), true},
        {Step::submit, job("B", 1, 1, 0, true)},
        {Step::submit, job("C", 1, 1, 0, true)},
        {Step::finish, job("A", 0, 0, 0), false, {"B:1-0"}}},
       1},
      {"jobs within a running hole are dropped; wider ones wait and run in order",
       {{Step::submit, job("A", 10, 100, 500), true},
        {Step::submit, job("A", 10, 100, 400)},  // covered by the running one: dropped
        {Step::submit, job("A", 10, 100, 600)},
        {Step::submit, job("A", 10, 100, 0)},
        {Step::finish, job("A", 0, 0, 0), false, {"A:10-600"}}},
       1},
      {"a finish for a key that is not running still releases what can start",
       {{Step::submit, job("A", 1, 1, 0, true), true},
        {Step::submit, job("B", 1, 1, 0, true)},
        {Step::finish, job("Z", 0, 0, 0), false, {}},
        {Step::finish, job("A", 0, 0, 0), false, {"B:1-0"}}},
       0},
  };
  // Each case starts from an empty queue.
  for (const auto& c : cases) {
    BackfillQueue q;
    int n = 0;
    for (const Step& s : c.steps) {
      ++n;
      if (s.op == Step::submit) {
        EXPECT_EQ(q.submit(s.job).has_value(), s.starts) << c.name << " step " << n;
      } else {
        EXPECT_EQ(names(q.finish(s.job.venue, s.job.market, s.job.symbol)), s.released) << c.name << " step " << n;
      }
    }
    EXPECT_EQ(q.waiting(), c.waiting_after) << c.name;
  }
}

TEST(BackfillQueue, ParkedJobsOfAKeyStartOneAtATimeInArrivalOrder) {
  BackfillQueue q;
  // Trace: A:11-400 is parked because its start differs. A:10-0 is parked because an end of 500
  // does not cover an open end. A:10-600 is dropped because the parked open-ended job covers it.
  // The first finish starts A:11-400, which blocks A:10-0 on the same key. The second finish then
  // starts A:10-0.
  ASSERT_TRUE(q.submit(job("A", 10, 100, 500)));
  q.submit(job("A", 11, 100, 400));  // another start: parked
  q.submit(job("A", 10, 100, 0));    // wider than the running one: parked
  q.submit(job("A", 10, 100, 600));  // covered by the parked open-ended one: dropped
  EXPECT_EQ(q.waiting(), 2u);
  EXPECT_EQ(names(q.finish(ExchangeId::Binance, Market::Perp, "A")), (std::vector<std::string>{"A:11-400"}));
  EXPECT_EQ(names(q.finish(ExchangeId::Binance, Market::Perp, "A")), (std::vector<std::string>{"A:10-0"}));
  EXPECT_EQ(q.waiting(), 0u);
  EXPECT_EQ(q.running(), 1u);
}

TEST(Covers, SameStartAndAnEndAtLeastAsFar) {
  // A matching start with an open end covers every end, while a finite end never covers an open
  // one.
  EXPECT_TRUE(covers(1, 2, 0, job("A", 1, 2, 0)));
  EXPECT_TRUE(covers(1, 2, 0, job("A", 1, 2, 9)));
  EXPECT_TRUE(covers(1, 2, 9, job("A", 1, 2, 9)));
  EXPECT_FALSE(covers(1, 2, 9, job("A", 1, 2, 0)));
  EXPECT_FALSE(covers(1, 2, 8, job("A", 1, 2, 9)));
  // A different from_ts alone is enough to fail the match.
  EXPECT_FALSE(covers(1, 3, 0, job("A", 1, 2, 0)));
}

// Records what the backfill asks the venue.
class RecordingVenue final : public adapters::testing::RefusingVenue {
 public:
  struct Call {
    Market market;
    std::string symbol;
    int64_t after_id, since_ms;
  };
  std::vector<Call> calls;
  // Each call is recorded with the arguments the venue received.
  adapters::Async<adapters::Trades> recent_trades(Market m, std::string s, int64_t after, int64_t since,
                                                  reliability::Prio) override {
    calls.push_back({m, s, after, since});
    types::NormalizedTrade t;
    t.id = 1'000'000;  // beyond any end id: the default ignores it
    co_return adapters::Trades{t};
  }
};

TEST(AdapterSource, AsksTheVenueByTimeWhenThereIsNoStartId) {
  net::Runtime rt;
  auto venue = std::make_shared<RecordingVenue>();
  AdapterSource source(venue, Market::Spot, "ETHUSDT");
  // A from id of 0 must reach the venue as after id 0, with since 1234 passed through unchanged.
  auto got = rt.block_on(source.fetch(0, 1234, 55, reliability::Prio::backfill));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  ASSERT_EQ(venue->calls.size(), 1u);
  EXPECT_EQ(venue->calls[0].market, Market::Spot);
  EXPECT_EQ(venue->calls[0].symbol, "ETHUSDT");
  EXPECT_EQ(venue->calls[0].after_id, 0);
  EXPECT_EQ(venue->calls[0].since_ms, 1234);

  AdapterSource missing(std::make_shared<adapters::testing::UnsupportedVenue>(ExchangeId::Gate), Market::Perp,
                        "BTCUSDT");
  // An error from the adapter must reach the caller with its message intact.
  EXPECT_EQ(rt.block_on(missing.fetch(5, 0, 0, reliability::Prio::backfill)).error().message,
            "gate: not supported on this venue");
}

}  // namespace
}  // namespace tw::streams
