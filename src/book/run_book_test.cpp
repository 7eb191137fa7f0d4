/*
 * Tests the book task and single sessions against the fake venue, whose REST snapshot and scripted
 * stream actions drive each case, on a virtual clock advanced by hand. Session tests call
 * book_session directly with a hand-made state whose last_poll_ms is now, so an unpolled stop
 * cannot end them early. Task tests go through poll, which spawns run_book, and wait until the
 * task blocks on the clock before advancing it.
 */
#include "book/run_book.h"

#include "book/poll.h"
#include "book/test_support.h"
#include "json/json.h"

#include <gtest/gtest.h>
#include <atomic>

namespace tw::book {
namespace {

using fakes::BinanceBookFake;
using fakes::WsAction;
using fakes::WsRoute;
using testing::BookRig;
using testing::eventually;

WsRoute script(std::vector<WsAction> actions) {
  WsRoute route;
  route.script = std::move(actions);
  return route;
}

// A depth frame for BTCUSDT with first id U, final id u and previous final pu; prices and
// quantities go as the venue's strings.
WsAction depth(int64_t first, int64_t final, int64_t prev, fakes::DepthLevels bids, fakes::DepthLevels asks = {}) {
  return WsAction::send_text(BinanceBookFake::depth_frame("BTCUSDT", first, final, prev, bids, asks));
}

TEST(BookSession, FollowsTheSnapshotWithTheDiffStream) {
  struct Case {
    const char* name;
    std::vector<WsAction> frames;
    std::string error;
    Side bids, asks;
    bool synced;
  };
  // Snapshot: lastUpdateId 100, bid 100.0 x 1, ask 101.0 x 1; tick 0.1.
  const std::vector<Case> cases = {
      {"older skipped, then first and continuation applied; junk ignored",
       {WsAction::send_text("not json"), WsAction::send_text(R"({"stream":"x","data":{"e":"aggTrade","U":1}})"),
        depth(90, 99, 80, {{"99.0", "5"}}), depth(95, 105, 94, {{"100.0", "2"}}),
        depth(106, 110, 105, {}, {{"101.0", "0.000"}, {"101.5", "3"}}), WsAction::close()},
       "closed",
       {{1000, 2.0}},
       {{1015, 3.0}},
       true},
      {"continuation broken",
       {depth(95, 105, 94, {{"100.0", "2"}}), depth(106, 110, 104, {{"99.5", "1"}}), WsAction::hold()},
       "sequence gap",
       {{1000, 2.0}},
       {{1010, 1.0}},
       true},
      {"first event after a hole",
       {depth(102, 110, 101, {{"99.5", "1"}}), WsAction::hold()},
       "snapshot older than first event",
       {{1000, 1.0}},
       {{1010, 1.0}},
       false},
      {"stream dropped", {WsAction::drop()}, "closed", {{1000, 1.0}}, {{1010, 1.0}}, false},
  };
  // Case 1: the non-JSON and trade frames are ignored, 90-99 is skipped, 95-105 spans id 101 and
  // sets bid 1000 to 2, and 106-110 with pu 105 follows it, removing ask 1010 (quantity 0) and
  // adding 1015 x 3. Case 2: pu 104 breaks the chain, so 99.5 is never applied. Case 3: U 102
  // leaves 101 uncovered, so nothing applies and synced stays false. Case 4: a dropped stream
  // reads as closed.
  for (const Case& c : cases) {
    BookRig rig;
    rig.fake.set_depth_stream(script(c.frames));
    BookState state;
    state.tick = 0.1;
    state.last_poll_ms = rig.clock.now_ms();
    // block_on runs the session to its end; each case has its own rig, so snapshots and streams
    // never carry over.
    Result<void> ended = rig.rt.block_on(book_session("BTCUSDT", rig.deps, state));
    ASSERT_FALSE(ended) << c.name;
    EXPECT_EQ(ended.error().message, c.error) << c.name;
    // Levels are tick indices: price 100.0 at tick 0.1 is 1000, and 101.0 is 1010.
    EXPECT_EQ(state.bids, c.bids) << c.name;
    EXPECT_EQ(state.asks, c.asks) << c.name;
    EXPECT_EQ(state.synced, c.synced) << c.name;
  }
}

TEST(BookSession, AsksTheSnapshotOnceAndEndsWithTheGatewaysError) {
  BookRig rig;
  rig.fake.set_depth_stream(script({WsAction::hold()}));
  // The snapshot fails after the stream is already open; the gateway's error ends the session
  // without a second request.
  rig.fake.set_snapshot(fakes::HttpReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400));
  BookState state;
  state.tick = 0.1;
  state.last_poll_ms = rig.clock.now_ms();
  Result<void> ended = rig.rt.block_on(book_session("BTCUSDT", rig.deps, state));
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().message.starts_with("HTTP 400")) << ended.error().message;
  const auto requests = rig.fake.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/fapi/v1/depth?symbol=BTCUSDT&limit=1000");
  ASSERT_EQ(rig.fake.server().ws_upgrades().size(), 1u);
  // The stream name is lower-cased while the REST symbol keeps its case.
  EXPECT_EQ(rig.fake.server().ws_upgrades()[0].target, "/public/stream?streams=btcusdt@depth@100ms");
}

TEST(BookSession, TwentySecondsWithoutAMessageEndIt) {
  BookRig rig;
  rig.fake.set_depth_stream(script({depth(95, 105, 94, {{"100.0", "2"}}), WsAction::hold()}));
  BookState state;
  state.tick = 0.1;
  state.last_poll_ms = rig.clock.now_ms();
  std::atomic<bool> done{false};
  std::optional<Result<void>> ended;
  // The session runs as its own task so this thread can advance the clock; out and flag are
  // written by that task and read here only after done is set.
  rig.rt.spawn([](BookRig& r, BookState& s, std::optional<Result<void>>& out, std::atomic<bool>& flag) -> net::Task<void> {
    out.emplace(co_await book_session("BTCUSDT", r.deps, s));
    flag = true;
  }(rig, state, ended, done));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state.mutex);
    return state.synced;
  }));
  // A pending clock waiter means the session is blocked in its read.
  ASSERT_TRUE(eventually([&] { return rig.clock.pending() >= 1; }));
  rig.clock.advance(19'999);  // ticks come and go; they are not messages
  EXPECT_TRUE(eventually([&] { return rig.clock.pending() >= 1; }));
  EXPECT_FALSE(done);
  // Exactly 20000 ms after the last message the idle check fires; that is well under the minute
  // after which an unpolled book stops, so the end is "idle".
  rig.clock.advance(1);
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  ASSERT_TRUE(ended && !*ended);
  EXPECT_EQ(ended->error().message, "idle");
}

PollArgs heat_poll() {
  PollArgs a;
  a.symbol = "BTCUSDT";
  // bucket_ticks 1 makes every poll a sample-asking one, so the task samples on its ticks while
  // polled.
  a.bucket_ticks = 1;
  a.range_pct = 0.01;
  a.live_levels = 10;
  return a;
}

// Waits until the book task is reading its stream, where stopping it is clean.
bool reading(BookRig& rig, size_t snapshots) {
  return rig.fake.server().wait_for_requests("/fapi/v1/depth", snapshots, std::chrono::seconds(10)) &&
         eventually([&] { return rig.clock.pending() >= 1; });
}

TEST(BookTask, SamplesEachSecondAndStopsEmptyAMinuteAfterTheLastPoll) {
  BookRig rig;
  rig.fake.set_depth_stream(script({depth(95, 105, 94, {{"100.0", "2"}}), WsAction::hold()}));
  ASSERT_TRUE(poll(rig.deps, heat_poll()));
  auto state = rig.deps.books->find("BTCUSDT");
  auto locked = [&](auto f) {
    std::lock_guard lock(state->mutex);
    return f(*state);
  };
  ASSERT_TRUE(eventually([&] { return locked([](BookState& s) { return s.synced; }); }));
  ASSERT_TRUE(reading(rig, 1));

  // The tick at the start found the book unsynced and took no sample; this one, a second later,
  // takes the first.
  rig.clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return locked([](BookState& s) { return s.samples.size() == 1; }); }));
  auto r = poll(rig.deps, heat_poll());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["snaps"].size(), 1u);
  EXPECT_EQ((*r)["live"]["bids"], nlohmann::json::parse("[[1000,2.0]]"));

  // 60001 ms past the last poll exceeds the minute; the tick runs before the idle check, so the
  // session ends with success and run_book empties the book.
  rig.clock.advance(60'001);
  ASSERT_TRUE(eventually([&] { return locked([](BookState& s) { return !s.running; }); }));
  locked([](BookState& s) {
    EXPECT_FALSE(s.synced);
    EXPECT_TRUE(s.bids.empty() && s.asks.empty() && s.samples.empty());
    return 0;
  });

  // The next poll starts a fresh connection and a new snapshot.
  ASSERT_TRUE(poll(rig.deps, heat_poll()));
  // running was cleared, so this poll spawns a new task: a second connection and a second
  // snapshot.
  EXPECT_TRUE(rig.fake.server().wait_for_ws_connections(2, std::chrono::seconds(10)));
  ASSERT_TRUE(reading(rig, 2));
}

TEST(BookTask, ReconnectWaitDoublesToThirtySecondsAndIsNeverReset) {
  BookRig rig;  // no stream route yet: every upgrade is refused
  ASSERT_TRUE(poll(rig.deps, heat_poll()));
  // Doubling from 1 s and capped at 30 s, as the rig's config gives.
  const std::vector<int64_t> expected = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (size_t i = 0; i < expected.size(); ++i) {
    // Each wait is reported before its sleep, so i + 1 reports plus a pending waiter mean the task
    // sleeps now.
    ASSERT_TRUE(eventually([&] { return rig.waits.size() == i + 1; })) << i;
    ASSERT_TRUE(eventually([&] { return rig.clock.pending() >= 1; }));
    // From the fourth attempt on, connections work and then close: the wait still grows.
    if (i == 2) rig.fake.set_depth_stream(script({WsAction::close()}));
    ASSERT_TRUE(poll(rig.deps, heat_poll()));  // keeps the book wanted
    // Advancing by exactly the wait ends the sleep; the seven rounds add up to 91 s, which only
    // the polls keep from stopping the book.
    rig.clock.advance(expected[i]);
  }
  EXPECT_TRUE(eventually([&] { return rig.waits.size() == expected.size() + 1; }));
  // The eighth report shows the task still retrying; only the first seven are compared.
  std::vector<int64_t> seen = rig.waits.get();
  seen.resize(expected.size());
  EXPECT_EQ(seen, expected);
  // Connections from the fourth attempt on succeeded, yet their sessions still counted as failures
  // for the wait.
  EXPECT_GE(rig.fake.server().ws_connections_total(), 4);
}

}  // namespace
}  // namespace tw::book
