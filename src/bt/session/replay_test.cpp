/*
 * Tests the step's targets and refusals, its pause at a trade's event and its step log, the chart
 * window rule and bar scaling, the reveal's bounds, and the trade view's scaled prices. Most cases
 * run through the test rig with its fake venue and clock, starting a session at the rig's start
 * time and reading the stored session back after each call. Failure cases also check that the
 * stored session is left unchanged.
 */
#include "bt/session/replay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "bt/session/session_start.h"
#include "bt/session/trade_commands.h"
#include "bt/session/trainer_test_support.h"
#include "bt/store/candles.h"
#include "bt/store/coverage.h"
#include "bt/store/settings.h"

namespace tw::bt {
namespace {

using testing::drive;
using testing::kDay;
using testing::kHour;
using testing::kMin;
using testing::TrainerRig;
using json = nlohmann::json;

using testing::kListed;
using testing::ReplayRig;

TEST(TrainerStep, TargetsAndRefusals) {
  ReplayRig rig;
  const uint64_t id = rig.begin(rig.start_ms);
  // From half past 12, one 1h bar ends at 13:00; n 0 steps one bar as well.
  auto first = rig.step(id, model::Tf::h1, 1);
  ASSERT_TRUE(first) << first.error().message;
  // From 12:30, one 1h bar reaches 13:00, which is start plus 30 minutes.
  EXPECT_EQ(rig.stored(id).cursor_ms, rig.start_ms + 30 * kMin);
  EXPECT_EQ(first->cursor_label, replay::label(rig.start_ms + 30 * kMin));
  EXPECT_EQ(first->trade, nullptr);
  ASSERT_TRUE(rig.step(id, model::Tf::m15, 0));
  // From 13:00, one 15m bar reaches 13:15, start plus 45 minutes.
  EXPECT_EQ(rig.stored(id).cursor_ms, rig.start_ms + 45 * kMin);
  // A target in the future stops at the present minute; the next step in that minute has nothing.
  ASSERT_TRUE(rig.step(id, model::Tf::d1, 100));
  EXPECT_EQ(rig.stored(id).cursor_ms, rig.now / kMin * kMin);
  EXPECT_EQ(rig.step(id, model::Tf::m1, 1).error().message, "End of available data");
  EXPECT_EQ(rig.step(99, model::Tf::m1, 1).error().message, "unknown session");

  // Offline with the stretch not stored.
  const uint64_t other = rig.begin(rig.start_ms - 5 * kDay);
  feeds::OFFLINE = true;
  EXPECT_EQ(rig.step(other, model::Tf::h4, 3).error().message, "End of the downloaded data (offline)");
  // OFFLINE is a global flag, so it is reset before later cases run.
  feeds::OFFLINE = false;
  {
    std::lock_guard lock(rig.state->sessions_mutex);
    // Marked decided directly under the sessions lock.
    rig.state->sessions[other].decided = true;
  }
  EXPECT_EQ(rig.step(other, model::Tf::m1, 1).error().message, "This session is finished");
}

TEST(TrainerStep, PausesAtTheTradesEventAndLogsEachStep) {
  ReplayRig rig;
  const uint64_t id = rig.begin(rig.start_ms);
  ASSERT_TRUE(rig.place(id, rig.far_long()));
  EXPECT_EQ(rig.stored(id).plan_tf, model::Tf::h1);
  EXPECT_EQ(rig.stored(id).plan_cursor_ms, rig.start_ms);
  // A second placement on the same session is refused.
  EXPECT_EQ(rig.place(id, rig.far_long()).error().message, "This session already has a trade");
  // The entry fills in the first minute: an hour's step ends after it.
  auto paused = rig.step(id, model::Tf::h1, 1);
  ASSERT_TRUE(paused) << paused.error().message;
  EXPECT_TRUE(paused->paused_on_event);
  // The cursor stops at the minute after the fill, not at 13:30.
  EXPECT_EQ(rig.stored(id).cursor_ms, rig.start_ms + kMin);
  EXPECT_EQ(paused->trade["status"], "open");
  EXPECT_EQ(paused->trade["fills"].size(), 1u);
  // Quiet minutes then run through.
  auto quiet = rig.step(id, model::Tf::m15, 1);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->paused_on_event);
  // From 12:31, the 15m step floors to the 12:30 bar and ends at 12:45, start plus 15 minutes.
  EXPECT_EQ(rig.stored(id).cursor_ms, rig.start_ms + 15 * kMin);

  // An event in the last minute of the stretch does not count as a pause.
  ASSERT_TRUE(json(*trade_order(*rig.state, id, {sim::OrderType::Close, 1.0, 0}))["queued_orders"] == 1);
  auto closing = rig.step(id, model::Tf::m1, 1);
  ASSERT_TRUE(closing);
  EXPECT_FALSE(closing->paused_on_event);
  EXPECT_EQ(closing->trade["close_reason"], "manual close");
  // A closed trade still steps: no bars fed.
  ASSERT_TRUE(rig.step(id, model::Tf::m5, 1));
  std::ifstream log(rig.dir.file("steps.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // Four steps of a session with a trade give four log lines, the closed trade's step included.
  ASSERT_EQ(lines.size(), 4u);
  const std::regex layout(R"(\d+ s1 \d+->\d+ bars=\d+ next_t=\d+ status=(Pending|Open|Closed) paused=(true|false))");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, layout)) << line;
  // The first hour's step fed the 30 minutes from 12:30 to 13:00, then paused at 12:31 with the
  // entry filled.
  EXPECT_NE(lines[0].find(" " + std::to_string(rig.start_ms) + "->" + std::to_string(rig.start_ms + kMin) +
                          " bars=30 next_t=" + std::to_string(rig.start_ms + kMin) + " status=Open paused=true"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[3].find(" bars=0 "), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("status=Closed paused=false"), std::string::npos) << lines[3];
  // A closed trade has nothing pending to cancel.
  EXPECT_FALSE(trade_order(*rig.state, id, {sim::OrderType::CancelPending, 0, 0}));
}

TEST(TrainerStep, AFailedLastCloseReadLeavesTheSessionAsItWas) {
  ReplayRig rig;
  const uint64_t id = rig.begin(rig.start_ms);
  ASSERT_TRUE(rig.place(id, rig.far_long()));
  ASSERT_TRUE(trade_order(*rig.state, id, {sim::OrderType::Close, 1.0, 0}));
  ASSERT_TRUE(rig.step(id, model::Tf::m1, 1));  // the trade closes in this minute
  // Waits until no prefetch runs, so the database edit below is the last change before the step.
  ASSERT_TRUE(testing::settle(rig.clock, [&] { return !rig.state->prefetch_running->load(); }));
  const auto before = rig.stored(id);
  {
    std::lock_guard lock(rig.state->db->mutex);
    // The last minute before the 5m step's end.
    const int64_t end = (before.cursor_ms / (5 * kMin) + 1) * 5 * kMin;
    rig.state->db->conn.raw().exec("UPDATE candles_1m SET c = 'broken' WHERE open_time = " + std::to_string(end - kMin));
  }
  // The close read in the locked section fails, after the trade was advanced on its copy.
  EXPECT_FALSE(rig.step(id, model::Tf::m5, 1));
  const auto after = rig.stored(id);
  EXPECT_EQ(after.cursor_ms, before.cursor_ms);
  EXPECT_EQ(after.trade->log.size(), before.trade->log.size());
  EXPECT_EQ(after.trade->next_ms, before.trade->next_ms);
}

TEST(TrainerStep, AStretchWithoutCandlesIsReloadedOnceThenRefused) {
  ReplayRig rig;
  const uint64_t id = rig.begin(rig.start_ms);
  ASSERT_TRUE(rig.place(id, rig.far_long()));
  // The venue has nothing after 13:00 and the stretch is recorded as covered without its minutes.
  ASSERT_TRUE(testing::settle(rig.clock, [&] { return !rig.state->prefetch_running->load(); }));
  // The fake venue serves minutes only up to the start, so a reload finds nothing new.
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kListed, rig.start_ms);
  {
    std::lock_guard lock(rig.state->db->mutex);
    rig.state->db->conn.raw().exec("DELETE FROM candles_1m WHERE open_time >= " + std::to_string(rig.start_ms));
    // Rows are gone yet the day is recorded as covered: the stale coverage the step has to detect.
    ASSERT_TRUE(coverage::add(rig.state->db->conn, "BTCUSDT", "binance", rig.start_ms, rig.start_ms + kDay));
  }
  const int before = rig.binance_fake.kline_requests();
  auto refused = rig.step(id, model::Tf::h1, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "No 1m candles for this stretch: the trade cannot be simulated through it. Press Cancel/No trade or try again.");
  // The reload reached the venue before refusing.
  EXPECT_GT(rig.binance_fake.kline_requests(), before);
  EXPECT_EQ(rig.stored(id).cursor_ms, rig.start_ms);
  // Neither the cursor nor the trade's next minute moved.
  EXPECT_EQ(rig.stored(id).trade->next_ms, rig.start_ms);
}

TEST(TrainerStep, StepLogIsReplacedBeyondItsLimit) {
  testing::TempDir dir;
  const auto db = dir.file("backtest.sqlite");
  // One byte over the 2,000,000 limit.
  std::ofstream(dir.file("steps.log")) << std::string(2'000'001, 'x');
  step_log(db, "s1 0->60000 bars=1 next_t=60000 status=Open paused=false");
  std::ifstream in(dir.file("steps.log"));
  std::string line;
  std::getline(in, line);
  // A 13-digit ms stamp, then the line as given.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{13} s1 0->60000 bars=1 next_t=60000 status=Open paused=false)")))
      << line.substr(0, 80);
  // Only one line remains: the oversized file was deleted before the append.
  EXPECT_FALSE(std::getline(in, line));
  step_log("steps-without-folder", "ignored");  // no folder: nothing happens
}

TEST(TrainerChart, WindowRule) {
  struct Case {
    int64_t end, bar, bars, listing;
    int64_t start;
    bool exhausted;
  };
  const int64_t h = kHour;
  const Case cases[] = {
      {10 * h + 30 * kMin, h, 3, 0, 8 * h, false},   // the bar holding the end and two before
      {10 * h, h, 3, 0, 8 * h, false},               // an end on a boundary: its own bar counts as the last
      {10 * h + 1, h, 0, 0, 10 * h, false},          // 0 bars count as 1
      {10 * h + 1, h, -7, 0, 10 * h, false},
      {10 * h + 1, h, 3, 8 * h, 8 * h, true},        // exactly reaching the listing's bar
      {10 * h + 1, h, 5, 8 * h + 5, 8 * h, true},    // past it: starts at its bar
      {-h / 2, h, 2, -10 * h, -2 * h, false},        // mathematical floors before the epoch
      {INT64_MAX, h, INT64_MAX, INT64_MIN, (INT64_MAX / h + 1 - 100'000) * h, false},
  };
  for (const auto& c : cases) {
    const auto w = replay::window(c.end, c.bar, c.bars, c.listing);
    EXPECT_EQ(w.start, c.start) << c.end << " " << c.bars;
    EXPECT_EQ(w.exhausted, c.exhausted) << c.end << " " << c.bars;
  }
}

TEST(TrainerChart, BarsEndBeforeTheCursorBlindOnesShiftedAndScaled) {
  ReplayRig rig;
  // A blind session, so times are shifted and prices scaled.
  const uint64_t id = rig.begin(rig.start_ms, true);
  const auto s = rig.stored(id);
  auto chart = drive(rig.clock, get_chart_inner(rig.state, id, model::Tf::m15, 4));
  ASSERT_TRUE(chart) << chart.error().message;
  // A cursor on a bar boundary: the bar opening there is left out, so three of the four remain.
  ASSERT_EQ(chart->bars.size(), 3u);
  const int64_t last_open = rig.start_ms - 15 * kMin;  // 12:15: the bar opening at 12:30 is left out
  EXPECT_EQ(chart->bars.back().time, last_open / 1000 + s.time_offset_s);
  EXPECT_EQ(chart->cursor_time, rig.start_ms / 1000 + s.time_offset_s);
  EXPECT_EQ(chart->cursor_label, "D+0 12:30");
  EXPECT_FALSE(chart->exhausted);
  // The venue's native bar (the fake closes it at close_of(open), quote volume twice that).
  const double real_close = fakes::BinanceHistoryFake::close_of(last_open);
  // The chart close is the real close times the session's scale.
  EXPECT_NEAR(chart->bars.back().close, real_close * s.price_scale, 1e-9);
  EXPECT_NEAR(chart->bars.back().volume, 2 * real_close, 0.01);  // real quote volume, not scaled
  // Four keys: bars, cursor_time, cursor_label and exhausted.
  EXPECT_EQ(json(replay::to_json(*chart)).size(), 4u);
  // Exhausted at the listing.
  const uint64_t young = rig.begin(kListed + 3 * kHour);
  auto early = drive(rig.clock, get_chart_inner(rig.state, young, model::Tf::h1, 10));
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->exhausted);
  EXPECT_EQ(early->bars.size(), 4u);  // the listing's hour, two more and the forming one
  EXPECT_EQ(early->bars[0].time, kListed / kHour * kHour / 1000);
}

TEST(TrainerReveal, HiddenUntilDecidedThenRealAndBounded) {
  ReplayRig rig;
  const uint64_t id = rig.begin(rig.start_ms, true);
  // Refused while the session is undecided.
  EXPECT_EQ(reveal_chart(*rig.state, id, model::Tf::h1, 5, 5).error().message,
            "The future is hidden until the trade is finished");
  {
    std::lock_guard lock(rig.state->sessions_mutex);
    auto& s = rig.state->sessions[id];
    s.decided = true;
    // Scale 1 and offset 0 make the revealed times comparable with real ones.
    s.price_scale = 1;
    s.time_offset_s = 0;
  }
  {
    std::lock_guard lock(rig.state->db->mutex);
    // A one-day horizon caps the 100 bars asked after the cursor.
    ASSERT_TRUE(db::set_setting(rig.state->db->conn, "horizon_days", 1));
  }
  auto shown = reveal_chart(*rig.state, id, model::Tf::h1, 2, 100);
  ASSERT_TRUE(shown) << shown.error().message;
  // The horizon of one day ends the window: 2 back + 24 after + the 2 extra.
  EXPECT_EQ(shown->cursor_label, replay::label(rig.start_ms + kDay));
  EXPECT_EQ(shown->cursor_time, (rig.start_ms + kDay) / 1000);
}

TEST(TrainerTradeView, BlindPricesAreRealInsideAndScaledOutside) {
  ReplayRig rig;
  const uint64_t id = rig.begin(rig.start_ms);
  {
    std::lock_guard lock(rig.state->sessions_mutex);
    // Display prices are twice the real ones.
    rig.state->sessions[id].price_scale = 2;
  }
  auto none = trade_reply(*rig.state, id);
  ASSERT_TRUE(none);
  // No trade yet: the reply holds nothing.
  EXPECT_FALSE(*none);
  const double market = rig.close_at(rig.start_ms);
  json plan = rig.far_long(2);
  // The plan is written in display prices, twice the real ones.
  plan["sl"] = 2 * (market - 5);
  plan["tps"] = json::array({{{"price", 2 * (market + 50)}, {"pct", 100}}});
  auto view = rig.place(id, plan);
  ASSERT_TRUE(view) << view.error().message;
  // Stored in real prices, shown back scaled.
  EXPECT_DOUBLE_EQ(rig.stored(id).trade->plan.sl, market - 5);
  EXPECT_DOUBLE_EQ((*view)["initial_sl"].get<double>(), 2 * (market - 5));
  EXPECT_EQ((*view)["entry1"], nullptr);
  EXPECT_EQ((*view)["avg_entry"], nullptr);
  // A pending trade has no entries and no unrealized R.
  EXPECT_EQ((*view)["unrealized_r"], 0.0);  // pending
  EXPECT_EQ((*view)["status"], "pending");
  auto moved = trade_order(*rig.state, id, {sim::OrderType::MoveSl, 0, 2 * (market - 4)});
  ASSERT_TRUE(moved);
  EXPECT_EQ(rig.stored(id).trade->log.back().text, "SL move to " + sim::price_token(market - 4) + " requested");
  // The stored log holds the real price; the view's log holds it scaled by 2.
  EXPECT_EQ((*moved)["log"].back()["text"], "SL move to " + trade::scale_log(sim::price_token(market - 4), 2) + " requested");
  // A fraction above 1 is refused.
  EXPECT_EQ(trade_order(*rig.state, id, {sim::OrderType::Close, 2, 0}).error().message, "Close fraction must be in (0, 1]");
  const uint64_t bare = rig.begin(rig.start_ms);
  EXPECT_EQ(trade_order(*rig.state, bare, {sim::OrderType::Close, 1, 0}).error().message, "No active trade");
  {
    std::lock_guard lock(rig.state->sessions_mutex);
    rig.state->sessions[bare].decided = true;
  }
  // A decided session without a trade also refuses a placement, with this message.
  EXPECT_EQ(rig.place(bare, rig.far_long()).error().message, "This session already has a trade");
}

TEST(TrainerTradeView, ScaleLog) {
  const std::vector<std::tuple<std::string, double, std::string>> cases = {
      {"at {p:0.5}", 2, "at 1.0000"},
      {"at {p:0.01234}", 1, "at 0.01234"},
      {"{p:50000} and {p:2}", 1, "50000.0000 and 2.0000"},
      {"bad {p:x} here", 1, "bad 0.00000 here"},
      {"cut {p:12", 1, "cut "},
      {"no token", 3, "no token"},
  };
  // Each case pairs a text and a scale with the expected output of scale_log.
  for (const auto& [text, scale, want] : cases) EXPECT_EQ(trade::scale_log(text, scale), want) << text;
}

}  // namespace
}  // namespace tw::bt
