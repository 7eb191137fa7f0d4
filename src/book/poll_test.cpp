/*
 * Checks the poll operation against a rig whose hub knows a tick size of 0.1 for BTCUSDT only.
 * Most tests plant a book already marked running, write its sides, samples and tick under its
 * mutex, and then read either the reply or the state after one poll. One test instead lets the
 * first poll spawn the real task against the fake venue and checks that a second poll reuses it.
 */
#include "book/poll.h"

#include "book/test_support.h"
#include "json/json.h"

#include <gtest/gtest.h>

namespace tw::book {
namespace {

using testing::BookRig;
using testing::eventually;

// Every poll built here asks for 600 live levels per side, more than any book in these tests
// holds, so the live lists show every bucket.
PollArgs heat(int64_t bucket_ticks, double range_pct, int64_t since = 0) {
  PollArgs a;
  a.symbol = "BTCUSDT";
  a.bucket_ticks = bucket_ticks;
  a.range_pct = range_pct;
  a.since = since;
  a.live_levels = 600;
  return a;
}

// A book that already has its task (so polls start none) and a synced state.
std::shared_ptr<BookState> running_book(BookRig& rig) {
  // With running already true, polls find a task in place and spawn none, so the state changes
  // only by the test's own hand and by poll.
  auto state = rig.deps.books->get_or_create("BTCUSDT");
  std::lock_guard lock(state->mutex);
  state->running = true;
  state->tick = 0.1;
  return state;
}

void add_samples(BookState& s, std::initializer_list<int64_t> times) {
  std::lock_guard lock(s.mutex);
  // Each sample holds one level, bucket 19 with bid quantity 3.5 and no ask, and a mid of 100;
  // only its timestamp differs.
  for (int64_t t : times) s.samples.push_back(Snap{{{19, 3.5f, 0.f}}, t, 100.0});
}

TEST(BookPoll, SymbolWithoutTickSizeIsRefusedAndCreatesNothing) {
  BookRig rig;
  // None of these has a tick size in the rig: another symbol, a lower-case form with a slash, and
  // the empty name; the error must carry the name exactly as given.
  for (const char* symbol : {"ETHUSDT", "btc/usdt", ""}) {
    PollArgs a = heat(4, 0.01);
    a.symbol = symbol;
    auto r = poll(rig.deps, a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string(symbol) + ": no tick size");
    EXPECT_EQ(rig.deps.books->find(symbol), nullptr);
  }
}

TEST(BookPoll, FirstPollAnswersAtOnceAndStartsTheBook) {
  BookRig rig;
  fakes::WsRoute hold;
  rig.fake.set_depth_stream(hold);
  // The stream is held open and no event arrives, so the reply comes before any level: synced
  // false, mid null, and live_bucket equal to the sample width 4.
  auto r = poll(rig.deps, heat(4, 0.01));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, nlohmann::json::parse(
                    R"({"synced":false,"tick":0.1,"bucket":4,"live_bucket":4,"snaps":[],"mid":null})"));
  EXPECT_TRUE(rig.deps.books->find("BTCUSDT")->running);
  EXPECT_TRUE(rig.fake.server().wait_for_requests("/fapi/v1/depth", 1, std::chrono::seconds(5)));
  EXPECT_TRUE(eventually([&] { return rig.clock.pending() >= 1; }));  // reading the stream
  // A second poll while the task is reading must not open another connection.
  ASSERT_TRUE(poll(rig.deps, heat(4, 0.01)));
  EXPECT_EQ(rig.fake.server().ws_connections_total(), 1);
}

TEST(BookPoll, RangeIsClampedAndOnlySampleAskingPollsChangeSampling) {
  BookRig rig;
  auto state = running_book(rig);
  struct Case {
    int64_t bucket;
    double range_in;
    int64_t bucket_after;
    double range_after;
    bool samples_kept;
  };
  // The cases run in order on one book, each starting with one sample. The first meets the initial
  // settings, so width 4 is new; 0.5 is clamped to 0.1 and 0.0001 to 0.002; bucket 0 or -1 keeps
  // the last settings (4, 0.002) and the sample.
  const Case cases[] = {
      {4, 0.5, 4, 0.1, false},      // a new width clears
      {4, 0.5, 4, 0.1, true},       // the same settings keep them
      {4, 0.0001, 4, 0.002, false}, // a new range clears
      {0, 0.05, 4, 0.002, true},    // no samples asked: nothing changes
      {-1, 0.05, 4, 0.002, true},
      {5, 0.0001, 5, 0.002, false},
  };
  for (const Case& c : cases) {
    add_samples(*state, {1});
    ASSERT_TRUE(poll(rig.deps, heat(c.bucket, c.range_in)));
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->bucket, c.bucket_after) << c.bucket << " " << c.range_in;
    EXPECT_DOUBLE_EQ(state->range, c.range_after) << c.bucket << " " << c.range_in;
    EXPECT_EQ(!state->samples.empty(), c.samples_kept) << c.bucket << " " << c.range_in;
    state->samples.clear();
  }
}

TEST(BookPoll, ReplyCarriesNewSamplesAndBucketedLevels) {
  BookRig rig;
  auto state = running_book(rig);
  // Fixing the width at 2 first, so the later poll with the same settings keeps the samples added
  // below.
  ASSERT_TRUE(poll(rig.deps, heat(2, 0.01)));
  add_samples(*state, {10, 20, 30});
  {
    std::lock_guard lock(state->mutex);
    state->synced = true;
    state->bids = {{995, 1}, {996, 2}, {998, 0.5}, {1000, 4}};
    state->asks = {{1001, 1}, {1002, 2}, {1003, 3}, {1010, 9}};
  }
  // since 20 keeps only the sample at 30; the mid is (1000 + 1001) / 2 ticks x 0.1 = 100.05.
  auto r = poll(rig.deps, heat(2, 0.01, 20));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["snaps"], nlohmann::json::parse(R"([{"t":30,"m":100.0,"l":[[19,3.5,0.0]]}])"));
  EXPECT_DOUBLE_EQ((*r)["mid"].get<double>(), 100.05);
  EXPECT_EQ((*r)["synced"], true);
  // Width 2: bids 995 -> 497, 996 -> 498, 998 -> 499, 1000 -> 500; asks 1001 -> 500, 1002/1003 -> 501.
  EXPECT_EQ((*r)["live"], nlohmann::json::parse(R"({"bids":[[500,4.0],[499,0.5],[498,2.0],[497,1.0]],
                                                     "asks":[[500,1.0],[501,5.0],[505,9.0]]})"));

  struct Case {
    std::optional<int64_t> live_bucket;
    uint64_t levels;
    int64_t width;
    const char* live;  // nullptr: no "live" key
  };
  // Widths below 1 (0 and -3) are answered as 1. At width 10 bid 1000 falls in bucket 100 and 995
  // to 998 in 99, asks 1001 to 1003 in 100 (1 + 2 + 3 = 6) and 1010 in 101, one per side shown.
  // With no live_bucket the width is the sample width 2, and 0 levels drops the key.
  const Case cases[] = {
      {1, 2, 1, R"({"bids":[[1000,4.0],[998,0.5]],"asks":[[1001,1.0],[1002,2.0]]})"},
      {0, 1, 1, R"({"bids":[[1000,4.0]],"asks":[[1001,1.0]]})"},
      {-3, 1, 1, R"({"bids":[[1000,4.0]],"asks":[[1001,1.0]]})"},
      {10, 1, 10, R"({"bids":[[100,4.0]],"asks":[[100,6.0]]})"},
      {std::nullopt, 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    // Bucket 0 leaves the sampling alone and since 2^53 lies past every sample time, so these
    // polls exercise only the live part.
    PollArgs widget = heat(0, 0, int64_t{1} << 53);
    widget.live_bucket = c.live_bucket;
    widget.live_levels = c.levels;
    auto w = poll(rig.deps, widget);
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["live_bucket"], c.width);
    EXPECT_EQ((*w)["snaps"], nlohmann::json::array());
    if (c.live) EXPECT_EQ((*w)["live"], nlohmann::json::parse(c.live)) << c.width;
    else EXPECT_FALSE(w->contains("live"));
  }
}

TEST(BookPoll, LiveLevelsOnlyWhileSynced) {
  BookRig rig;
  auto state = running_book(rig);
  {
    std::lock_guard lock(state->mutex);
    state->bids = {{995, 1}};
    state->asks = {{1001, 1}};
  }
  // synced was never set on this book, so the reply leaves out live; the mid is (995 + 1001) / 2
  // ticks x 0.1.
  auto r = poll(rig.deps, heat(0, 0));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->contains("live"));
  EXPECT_DOUBLE_EQ((*r)["mid"].get<double>(), 99.8);  // the last known sides still give a mid
}

TEST(BookPoll, NewTickSizeEmptiesTheBookAndRestartsItsConnection) {
  BookRig rig;
  auto state = running_book(rig);
  {
    std::lock_guard lock(state->mutex);
    state->tick = 0.5;
    state->synced = true;
    state->bids = {{1, 1}};
    state->asks = {{2, 1}};
  }
  add_samples(*state, {1});
  // The hub says 0.1 while the book holds 0.5, so the poll empties the sides and samples and sets
  // resync, which a running task turns into a "tick size changed" end of its connection.
  ASSERT_TRUE(poll(rig.deps, heat(0, 0)));
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->tick, 0.1);
  EXPECT_TRUE(state->bids.empty() && state->asks.empty() && state->samples.empty());
  EXPECT_FALSE(state->synced);
  EXPECT_TRUE(state->resync);
}

}  // namespace
}  // namespace tw::book
