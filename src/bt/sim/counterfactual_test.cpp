/*
 * Exercises the judging of a pass: the ATR window and its edge cases, and the two standard trades
 * over a rising path and over no bars. It also checks a round trip through the stored form and the
 * strict reader's refusals. Last, it analyzes an unfilled limit entry and a two-entry plan along
 * with its single-entry counterfactual.
 */
#include "bt/sim/counterfactual.h"

#include <gtest/gtest.h>

namespace tw::bt::counterfactual {
namespace {

constexpr int64_t kMin = 60'000;
// Bar i opens i minutes after T, and T is also the cursor the trades start from.
constexpr int64_t T = 100 * kMin;

Candle bar(int i, double o, double h, double l, double c) { return {T + i * kMin, o, h, l, c, 1, 100, 0, 0, 0}; }

TEST(Counterfactual, AtrOfTheLastFifteenBarsOrNone) {
  std::vector<Candle> bars;
  EXPECT_FALSE(atr(bars));
  bars = {bar(0, 10, 11, 9, 10), bar(1, 10, 12, 10, 11)};
  EXPECT_FALSE(atr(bars));  // fewer than 3
  bars.push_back(bar(2, 11, 11, 7, 8));
  // The last two bars give true ranges of 2 and 4; the first bar only supplies a previous close.
  EXPECT_DOUBLE_EQ(*atr(bars), (2.0 + 4.0) / 2);
  // Twenty bars: the first five, with wide ranges, do not count.
  bars.clear();
  for (int i = 0; i < 20; ++i) bars.push_back(i < 5 ? bar(i, 100, 150, 50, 100) : bar(i, 100, 101, 99, 100));
  // The window is bars 5 to 19, each with high 101, low 99 and prior close 100, so every true
  // range is 2.
  EXPECT_DOUBLE_EQ(*atr(bars), 2.0);
  // Flat bars have no range: none, so the caller's fallback applies.
  for (auto& b : bars) b.h = b.l = b.o = b.c = 100;
  EXPECT_FALSE(atr(bars));
}

TEST(Counterfactual, TwoStandardTrades) {
  sim::SimConfig cfg;
  // Zero fees and slippage leave each R set by prices alone.
  cfg.maker_fee = cfg.taker_fee = cfg.slippage = 0;
  // Up two ATR: the long hits its target, the short is stopped.
  const std::vector<Candle> up = {bar(0, 100, 100.5, 99.5, 100), bar(1, 100, 101.5, 99.8, 101.2),
                                  bar(2, 101.2, 102.5, 101, 102.2)};
  // Reference 100 and ATR 1: bar 2's high of 102.5 reaches the long's target at 102, and bar 1's
  // high of 101.5 passes the short's stop at 101.
  const auto result = no_trade(cfg, T, up, {}, 100, 1);
  EXPECT_EQ(result.long_trade.outcome, "all targets hit");
  EXPECT_EQ(result.short_trade.outcome, "stop loss");
  EXPECT_TRUE(result.missed);
  EXPECT_DOUBLE_EQ(result.best_r, result.long_trade.r);
  // Two ATR of gain over one ATR of risk.
  EXPECT_NEAR(result.long_trade.r, 2, 1e-9);
  // Resolved on the bar that opens two minutes after the cursor.
  EXPECT_EQ(result.long_trade.minutes_to_resolution, 2);
  // No future: both trades stay unresolved.
  const auto none = no_trade(cfg, T, {}, {}, 100, 1);
  EXPECT_EQ(none.long_trade.outcome, "");
  EXPECT_EQ(none.long_trade.r, 0);
  EXPECT_FALSE(none.long_trade.minutes_to_resolution);
  EXPECT_FALSE(none.short_trade.mfe_r);
  EXPECT_EQ(none.best_r, 0);
  EXPECT_FALSE(none.missed);
  // What is written reads back.
  const auto again = read_no_trade(nlohmann::json(to_json(result)).dump());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(nlohmann::json(to_json(*again)), nlohmann::json(to_json(result)));
}

TEST(Counterfactual, StrictReader) {
  const std::string trade = R"({"side":"long","r":1,"outcome":"x"})";
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"atr":1,"long":)" + trade + R"(,"short":)" + trade + R"(,"best_r":1,"missed":false,"extra":3})", true},
      {R"({"long":)" + trade + R"(,"short":)" + trade + R"(,"best_r":1,"missed":false})", false},  // no atr
      {R"({"atr":1,"atr":2,"long":)" + trade + R"(,"short":)" + trade + R"(,"best_r":1,"missed":false})", false},
      {R"({"atr":1,"long":{"side":"long","r":1},"short":)" + trade + R"(,"best_r":1,"missed":false})", false},
      {"{not json", false},
  };
  // Only the first case, whose extra key is skipped, reads; the others fail for a missing atr, a
  // duplicated atr, a trade without outcome and broken JSON.
  for (const auto& [text, ok] : cases) EXPECT_EQ(read_no_trade(text).has_value(), ok) << text;
  const auto read = read_no_trade(cases[0].first);
  // Keys a trade leaves out read back as empty.
  EXPECT_FALSE(read->long_trade.minutes_to_resolution);
  EXPECT_FALSE(read->long_trade.mfe_r);
}

TEST(Counterfactual, AnalysisOfFinishedTrades) {
  sim::SimConfig cfg;
  cfg.maker_fee = cfg.taker_fee = cfg.slippage = 0;
  // Never filled: no excursions, no entry flags.
  sim::Plan limit;
  // A limit at 90 is never reached by bars whose low is 99, so nothing fills.
  limit.entry1 = {90, 100};
  limit.sl = 85;
  auto pending = *sim::SimState::create(limit, cfg, T, 100);
  const std::vector<Candle> flat = {bar(0, 100, 101, 99, 100), bar(1, 100, 101, 99, 100)};
  pending.finish(flat, {});
  const auto a = sim::analyze(pending, flat);
  EXPECT_FALSE(a.mfe_r);
  EXPECT_FALSE(a.entry1_filled);
  // None here because the plan has no second entry, not because it never filled.
  EXPECT_FALSE(r_without_entry2(pending, flat, {}));
  // Two entries: the counterfactual puts the whole size on entry 1.
  sim::Plan two;
  two.entry1 = {std::nullopt, 50};
  two.entry2 = sim::EntrySpec{95, 50};
  two.sl = 90;
  two.tps = {{101, 100}};
  auto s = *sim::SimState::create(two, cfg, T, 100);
  // Lows of 99.5 never reach the second entry at 95, and bar 1's high of 101.5 takes the target at
  // 101.
  const std::vector<Candle> path = {bar(0, 100, 100.5, 99.5, 100), bar(1, 100, 101.5, 99.5, 101)};
  s.finish(path, {});
  const auto reach = sim::analyze(s, path);
  ASSERT_EQ(reach.tp_reach.size(), 1u);
  EXPECT_TRUE(reach.tp_reach[0].hit_in_trade);
  // The target was hit in the trade, so no later reach is searched for it.
  EXPECT_FALSE(reach.tp_reach[0].reached_after_ms);
  EXPECT_NEAR(*r_without_entry2(s, path, {}), 0.1, 1e-9);  // 1 / 10 with the whole risk on entry 1
}

}  // namespace
}  // namespace tw::bt::counterfactual
