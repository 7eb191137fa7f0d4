/*
 * Tests both decisions on a replay rig backed by a fake Binance feed. The finish tests cover
 * stored analysis, a trade stepped past its horizon, an offline finish, and a journal insert
 * refused by a trigger. The pass tests cover the two standard trades, a start on a bar boundary,
 * and the ATR fallback. `FinishRig` sets a one-day horizon, drives the coroutines on the rig's
 * clock, and reads the journal back through raw SQL under the database mutex.
 */
#include "bt/session/decisions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bt/session/trainer_test_support.h"
#include "bt/store/candles.h"
#include "bt/store/journal.h"
#include "bt/store/settings.h"

namespace tw::bt {
namespace {

using testing::drive;
using testing::kDay;
using testing::kMin;
using testing::ReplayRig;
using testing::Running;
using testing::settle;
using json = nlohmann::json;

struct FinishRig : ReplayRig {
  FinishRig() {
    std::lock_guard lock(state->db->mutex);
    // A one-day horizon, which the tests below rely on through `kDay`.
    EXPECT_TRUE(db::set_setting(state->db->conn, "horizon_days", 1));
  }
  // Runs the finish to completion on the rig's clock.
  Result<FinishReply> finish(uint64_t id) { return drive(clock, finish_trade_inner(state, id)); }
  std::vector<store::TradeRow> trades() {
    std::lock_guard lock(state->db->mutex);
    return *store::list_trades(state->db->conn);
  }
  std::string text(const std::string& sql) {
    std::lock_guard lock(state->db->mutex);
    SQLite::Statement q(state->db->conn.raw(), sql);
    EXPECT_TRUE(q.executeStep()) << sql;
    // Returns the first column of the first row as text, with SQL null as "NULL". It expects at
    // least one row.
    return q.getColumn(0).isNull() ? "NULL" : q.getColumn(0).getString();
  }
  // A short at the market whose stop lies one unit above: the fake's rising prices stop it within
  // minutes at the planned price; its target lies below, reached only after the fake's prices wrap.
  json stopped_short(double market) {
    return {{"side", "short"}, {"entry1", {{"pct", 100}}}, {"sl", market + 1},
            {"tps", json::array({{{"price", market - 20}, {"pct", 100}}})}, {"tag", "fade"}};
  }
};

TEST(TrainerFinish, StoresTheTradeWithItsAnalysisAndLiftsTheDisguise) {
  FinishRig rig;
  // The `true` argument starts a blind session, as the stored blind column of 1 shows below.
  const uint64_t id = rig.begin(rig.start_ms, true);
  ASSERT_TRUE(rig.step(id, model::Tf::h1, 2));  // two bars before the decision: 12:30 -> 14:00 is 1.5 hours
  const auto before = rig.stored(id);
  const double market = rig.close_at(before.cursor_ms);
  // The blind session shows scaled prices. The stop and target are therefore set from real offsets
  // and then scaled, instead of adding 1 and subtracting 20 in scaled units.
  auto plan = rig.stopped_short(market * before.price_scale);
  plan["sl"] = (market + 1) * before.price_scale;
  plan["tps"][0]["price"] = (market - 20) * before.price_scale;
  ASSERT_TRUE(rig.place(id, plan));
  auto done = rig.finish(id);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->symbol, "BTCUSDT");
  // 12:30 to 14:00 is 1.5 one-hour bars, truncated to 1.
  EXPECT_EQ(done->decision_bars, 1);
  EXPECT_EQ(done->plan_cursor_label, replay::label(before.cursor_ms));
  ASSERT_TRUE(done->closed_label);
  EXPECT_EQ(done->trade["close_reason"], "stop loss");
  EXPECT_EQ(done->analysis.tp_reach.size(), 1u);
  EXPECT_TRUE(done->analysis.sl_reached_after_ms);
  EXPECT_TRUE(done->analysis.mfe_r && done->analysis.mae_r);
  // Real prices from now on, a finish is not repeated.
  const auto after = rig.stored(id);
  EXPECT_TRUE(after.decided);
  EXPECT_EQ(after.price_scale, 1.0);
  EXPECT_EQ(after.time_offset_s, 0);
  // The early check on the copy refuses a second finish.
  EXPECT_EQ(rig.finish(id).error().message, "This session is already finished");
  EXPECT_EQ(rig.place(id, rig.far_long()).error().message, "This session already has a trade");

  const auto rows = rig.trades();
  ASSERT_EQ(rows.size(), 1u);
  const auto& t = rows[0];
  EXPECT_EQ(t.side, "short");
  EXPECT_EQ(t.tf, "1h");
  EXPECT_EQ(t.tag, "fade");
  EXPECT_TRUE(t.stopped);
  // The fake's prices wrap back down, so the target is reached after the stop.
  EXPECT_TRUE(t.sl_then_tp1);
  EXPECT_TRUE(t.tp_planned[0] && !t.tp_planned[1]);
  EXPECT_FALSE(t.entry2_planned);
  EXPECT_FALSE(t.r_without_entry2);
  EXPECT_EQ(t.close_reason, "stop loss");
  EXPECT_EQ(rig.text("SELECT decision FROM sessions"), "trade");
  EXPECT_EQ(rig.text("SELECT plan_tf FROM sessions"), "1h");
  EXPECT_EQ(rig.text("SELECT blind FROM sessions"), "1");
  const json context = json::parse(rig.text("SELECT context_json FROM sessions"));
  EXPECT_EQ(context["closed_ms"], *t.closed_ms);
  EXPECT_FALSE(context["candles_after"].empty());
  EXPECT_LE(context["candles_after"].size(), 400u);
  // The bars stop ten bars after the close.
  EXPECT_LE(context["candles_after"].back()[0].get<int64_t>(), *t.closed_ms + 10 * 3'600'000);
  EXPECT_EQ(context["tf"], "1h");
  const json events = json::parse(rig.text("SELECT events_json FROM trades"));
  EXPECT_EQ(events[0]["text"], "Plan placed");
  // The reveal now shows the real dates.
  auto shown = reveal_chart(*rig.state, id, model::Tf::h1, 5, 5);
  ASSERT_TRUE(shown) << shown.error().message;
  // Once the time offset is 0, the cursor label ends in "UTC".
  EXPECT_EQ(shown->cursor_label.substr(shown->cursor_label.size() - 3), "UTC");
}

// Stepped on beyond its one-day horizon, an open trade ends where its simulation stands, never
// before the minutes it was already fed; a manual close after the horizon keeps its excursions.
TEST(TrainerFinish, ATradeSteppedPastTheHorizonEndsAtItsLastSimulatedMinute) {
  FinishRig rig;
  // Flat until the horizon of a plan placed at the start, half as high again after it.
  const int64_t horizon_end = rig.start_ms + kDay;
  // The price is 100 before the horizon and 150 after it, so any high above 140 can only come
  // after the horizon.
  rig.binance_fake.set_price_path("BTCUSDT", [horizon_end](int64_t open_ms) { return open_ms < horizon_end ? 100.0 : 150.0; });
  {
    std::lock_guard lock(rig.state->db->mutex);
    ASSERT_TRUE(db::set_setting(rig.state->db->conn, "pause_on_event", false));
  }
  const uint64_t open_id = rig.begin(rig.start_ms);
  ASSERT_TRUE(rig.place(open_id, rig.far_long()));
  // Thirty one-hour steps carry the simulation past the one-day horizon, as the next assertion
  // checks.
  ASSERT_TRUE(rig.step(open_id, model::Tf::h1, 30));
  const auto open = rig.stored(open_id);
  ASSERT_GT(open.trade->next_ms, *open.plan_cursor_ms + kDay);
  auto done = rig.finish(open_id);
  ASSERT_TRUE(done) << done.error().message;
  const auto finished = *rig.stored(open_id).trade;
  EXPECT_EQ(finished.close_reason, "horizon reached");
  // The close lands at `next_ms`, because `horizon_end` takes the later of the horizon and the
  // simulation's next minute.
  EXPECT_EQ(finished.closed_ms, open.trade->next_ms);
  for (const auto& fill : finished.fills) EXPECT_LE(fill.time_ms, *finished.closed_ms);
  EXPECT_EQ(done->closed_label, replay::label(open.cursor_ms));

  const uint64_t closed_id = rig.begin(rig.start_ms);
  ASSERT_TRUE(rig.place(closed_id, rig.far_long()));
  ASSERT_TRUE(rig.step(closed_id, model::Tf::h1, 30));
  ASSERT_TRUE(trade_order(*rig.state, closed_id, {sim::OrderType::Close, 1.0, 0}));
  // One more minute lets the manual close take effect before the finish.
  ASSERT_TRUE(rig.step(closed_id, model::Tf::m1, 1));
  const auto closed = *rig.stored(closed_id).trade;
  ASSERT_EQ(closed.status, sim::Status::Closed);
  auto measured = rig.finish(closed_id);
  ASSERT_TRUE(measured) << measured.error().message;
  // The excursions run to the close: the long's best bar lies after the horizon.
  double best = 0;
  {
    std::lock_guard lock(rig.state->db->mutex);
    auto bars = db::reveal_1m(rig.state->db->conn, "BTCUSDT", "binance", closed.first_fill_ms.value(), *closed.closed_ms);
    ASSERT_TRUE(bars);
    for (const auto& b : *bars) best = std::max(best, b.h);
  }
  // The best high comes from after the horizon, which shows that the excursions ran to the close.
  EXPECT_GT(best, 140);
  const double r_distance = std::fabs(closed.avg_entry - closed.plan.sl);
  ASSERT_TRUE(measured->analysis.mfe_r);
  // Example: with entry 100, stop 90 and a best high of 150, the MFE is (150 - 100) / 10 = 5R.
  EXPECT_NEAR(*measured->analysis.mfe_r, std::max(0.0, (best - closed.avg_entry) / r_distance), 1e-9);
}

TEST(TrainerFinish, WithoutAFutureTheTradeStaysOpenAndIsStored) {
  FinishRig rig;
  // The rig's comment says this keeps anything from being loaded ahead of the start.
  rig.state->prefetch_running->store(true);  // nothing loaded ahead of the start
  const uint64_t id = rig.begin(rig.start_ms);
  EXPECT_EQ(rig.finish(id).error().message, "No trade to finish");
  // An id that was never begun is unknown.
  EXPECT_EQ(rig.finish(77).error().message, "unknown session");
  ASSERT_TRUE(rig.place(id, rig.far_long()));
  // Offline, the failed load is accepted. The finish stores the trade as it stands, still pending
  // and with no excursions.
  feeds::OFFLINE = true;
  auto done = rig.finish(id);
  feeds::OFFLINE = false;
  rig.state->prefetch_running->store(false);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(done->closed_label);
  EXPECT_EQ(done->trade["status"], "pending");
  EXPECT_FALSE(done->analysis.mfe_r);
  EXPECT_FALSE(done->analysis.entry1_filled);
  EXPECT_FALSE(done->analysis.sl_reached_after_ms);
  const auto rows = rig.trades();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].close_reason, "");
  EXPECT_FALSE(rows[0].closed_ms);
  EXPECT_FALSE(rows[0].mfe_r);
  EXPECT_FALSE(rows[0].stopped);
  // An unfilled trade still decides the session.
  EXPECT_TRUE(rig.stored(id).decided);
}

TEST(TrainerFinish, AFailedStoreCanBeRepeatedAndTwoFinishesWriteOneRow) {
  FinishRig rig;
  const uint64_t id = rig.begin(rig.start_ms);
  ASSERT_TRUE(rig.place(id, rig.far_long()));
  {
    std::lock_guard lock(rig.state->db->mutex);
    // Makes every trade insert fail. The session count of 0 checked below shows that the session
    // row is not left behind either.
    rig.state->db->conn.raw().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON trades BEGIN SELECT RAISE(ABORT, 'journal refused'); END");
  }
  auto failed = rig.finish(id);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("journal refused"), std::string::npos) << failed.error().message;
  EXPECT_FALSE(rig.stored(id).decided);
  EXPECT_EQ(rig.text("SELECT COUNT(*) FROM sessions"), "0");
  {
    std::lock_guard lock(rig.state->db->mutex);
    rig.state->db->conn.raw().exec("DROP TRIGGER refuse");
  }
  // Two finishes race. Exactly one succeeds, the other is refused by the check under the lock, and
  // one row is written.
  Running a(finish_trade_inner(rig.state, id));
  Running b(finish_trade_inner(rig.state, id));
  ASSERT_TRUE(settle(rig.clock, [&] { return a.done() && b.done(); }));
  EXPECT_NE(a.value().has_value(), b.value().has_value());
  const auto& refused = a.value() ? b.value() : a.value();
  EXPECT_EQ(refused.error().message, "This session is already finished");
  EXPECT_EQ(rig.trades().size(), 1u);
}

TEST(TrainerPass, StoresTheTwoStandardTradesAndRefusesAnyLaterDecision) {
  FinishRig rig;
  const uint64_t id = rig.begin(rig.start_ms, true);
  ASSERT_TRUE(rig.step(id, model::Tf::h1, 3));  // 12:30 -> 15:00: two whole bars since the start
  const int64_t cursor = rig.stored(id).cursor_ms;
  auto passed = drive(rig.clock, no_trade_inner(rig.state, id, model::Tf::h1));
  ASSERT_TRUE(passed) << passed.error().message;
  const double ref = passed->ref_price;
  const double atr = passed->result.atr;
  EXPECT_DOUBLE_EQ(ref, rig.close_at(cursor));
  EXPECT_GT(atr, 0);
  ASSERT_EQ(passed->levels.size(), 4u);
  EXPECT_EQ(passed->levels[0], (std::pair<std::string, double>{"LONG SL", ref - atr}));
  EXPECT_EQ(passed->levels[1], (std::pair<std::string, double>{"LONG TP", ref + 2 * atr}));
  EXPECT_EQ(passed->levels[2], (std::pair<std::string, double>{"SHORT SL", ref + atr}));
  EXPECT_EQ(passed->levels[3], (std::pair<std::string, double>{"SHORT TP", ref - 2 * atr}));
  EXPECT_EQ(passed->symbol, "BTCUSDT");
  // 12:30 to 15:00 is 2.5 bars, truncated to 2.
  EXPECT_EQ(passed->decision_bars, 2);
  EXPECT_EQ(passed->plan_cursor_label, replay::label(cursor));
  EXPECT_FALSE(passed->result.long_trade.outcome.empty());
  const auto s = rig.stored(id);
  EXPECT_TRUE(s.decided);
  EXPECT_EQ(s.price_scale, 1.0);
  EXPECT_EQ(s.plan_tf, model::Tf::h1);
  // A pass leaves the plan cursor unset.
  EXPECT_FALSE(s.plan_cursor_ms);
  EXPECT_EQ(rig.text("SELECT decision FROM sessions"), "no_trade");
  EXPECT_EQ(rig.text("SELECT blind FROM sessions"), "1");
  const json context = json::parse(rig.text("SELECT context_json FROM sessions"));
  EXPECT_LE(context["candles_after"].size(), 120u);
  EXPECT_FALSE(context["candles_after"].empty());
  {
    std::lock_guard lock(rig.state->db->mutex);
    auto passes = store::list_no_trades(rig.state->db->conn);
    ASSERT_TRUE(passes && passes->size() == 1u);
    EXPECT_EQ((*passes)[0].best_r, passed->result.best_r);
  }
  EXPECT_EQ(drive(rig.clock, no_trade_inner(rig.state, id, model::Tf::h1)).error().message,
            "This session already has a decision");
  EXPECT_EQ(rig.place(id, rig.far_long()).error().message, "This session already has a trade");
  EXPECT_EQ(rig.finish(id).error().message, "This session is already finished");

  // A session with a plan has its decision.
  const uint64_t planned = rig.begin(rig.start_ms);
  ASSERT_TRUE(rig.place(planned, rig.far_long()));
  EXPECT_EQ(drive(rig.clock, no_trade_inner(rig.state, planned, model::Tf::h1)).error().message,
            "This session already has a decision");
}

// A start on a bar boundary loads no forming bar, so the chart brings no minute: the price at the
// cursor is loaded by the decision itself.
TEST(TrainerPass, AStartOnABarBoundaryCanBeDecidedAtOnce) {
  FinishRig rig;
  // Half an hour before the rig's start, which lands on a whole hour.
  const int64_t on_the_hour = rig.start_ms - 30 * kMin;
  const uint64_t planned = rig.begin(on_the_hour);
  auto placed = rig.place(planned, rig.far_long());
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_TRUE(rig.stored(planned).trade);
  // A day earlier, so its cursor has no minute loaded by a chart.
  const uint64_t passing = rig.begin(on_the_hour - kDay);
  auto passed = drive(rig.clock, no_trade_inner(rig.state, passing, model::Tf::h1));
  ASSERT_TRUE(passed) << passed.error().message;
  EXPECT_DOUBLE_EQ(passed->ref_price, rig.close_at(on_the_hour - kDay));

  // Offline, a minute that was never stored still refuses with the same text.
  const uint64_t offline = rig.begin(on_the_hour - 2 * kDay);
  feeds::OFFLINE = true;
  // Placing a plan refuses with the same text a pass uses when no price is found.
  EXPECT_EQ(rig.place(offline, rig.far_long()).error().message, "No price data at the cursor");
  feeds::OFFLINE = false;
}

TEST(TrainerPass, FewCompleteBarsFallBackToOnePercent) {
  FinishRig rig;
  // Two hours after listing, the 20-bar window holds almost no complete bars.
  const uint64_t young = rig.begin(testing::kListed + 2 * 3'600'000);
  auto passed = drive(rig.clock, no_trade_inner(rig.state, young, model::Tf::h1));
  ASSERT_TRUE(passed) << passed.error().message;
  // The fallback is exactly 1% of the reference price.
  EXPECT_DOUBLE_EQ(passed->result.atr, passed->ref_price * 0.01);
}

}  // namespace
}  // namespace tw::bt
