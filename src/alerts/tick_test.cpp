/*
 * Drives the alert engine's periodic tick against a fake live feed and checks the exact message
 * text of each rule kind. The TickTest fixture wires one engine to a temporary database, a virtual
 * clock and an event sink. Tests move the clock by hand between ticks, so cooldowns and bar
 * boundaries fall at chosen moments. The table-driven tests build a fresh database, sink, feed and
 * engine for each case, so no saved rule or firing state carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "aggregate/bar_time.h"
#include "alerts/engine.h"
#include "alerts/test_support.h"
#include "base/clock.h"

namespace tw::alerts {
namespace {

using nlohmann::json;
using testing::Events;
using testing::FakeLive;
using testing::rule;
using testing::TempDb;
using testing::Tr;
using types::ExchangeId;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 86'400'000;
// 2023-11-15 00:30:00 UTC
constexpr int64_t kDayStart = 1'700'006'400'000;

struct TickTest : ::testing::Test {
  TempDb tmp;
  // Starts half an hour past kDayStart, a multiple of 15 minutes, so now() opens a 1-, 5- and
  // 15-minute bar at once; the bar tests rely on this.
  base::VirtualClock clock{kDayStart + 30 * kMinute};
  Events events;
  FakeLive live;
  std::unique_ptr<Engine> engine;

  void SetUp() override {
    engine = std::make_unique<Engine>(tmp.db, clock);
    engine->set_emit(events.sink());
  }
  // Returns every message emitted so far, not only this tick's, so a size check counts firings
  // across all earlier ticks.
  std::vector<std::string> tick() {
    engine->tick(live);
    return events.messages();
  }
  int64_t now() const { return clock.now_ms(); }
};

TEST_F(TickTest, FundingIsOiWeightedPerEightHours) {
  // Feeding BTCUSDT, even with no trades, is what makes it a watched symbol (see
  // UnwatchedSymbolsAreSkipped). The rule rates are in percent: 0.0175 passes 0.017.
  live.feed({});
  engine->save(rule("fa", "funding_above", {{"rate", 0.017}}));
  engine->save(rule("fb", "funding_below", {{"rate", 0.02}}));
  EXPECT_TRUE(tick().empty());  // no funding known yet

  // Bybit's 0.0002 per 4 h is 0.0004 per 8 h, so (3e6 × 0.0001 + 1e6 × 0.0004) / 4e6 = 0.000175,
  // or 0.0175 %. That is above 0.017 and below 0.02, so both rules fire.
  live.fundings = {{ExchangeId::Binance, 0.0001, 8, 3e6}, {ExchangeId::Bybit, 0.0002, 4, 1e6}};
  EXPECT_EQ(tick(), (std::vector<std::string>{"BTCUSDT OI-weighted funding 0.0175%/8h",
                                              "BTCUSDT OI-weighted funding 0.0175%/8h"}));

  // Without open interest the plain mean counts; an unknown interval reads as 8 hours.
  clock.advance(60'000);
  // Binance's interval of 0 counts as 8 h, and Bybit's rate doubles to 0.0004. The mean (0.0001 +
  // 0.0004) / 2 = 0.00025 is 0.025 %.
  live.fundings = {{ExchangeId::Binance, 0.0001, 0, 0}, {ExchangeId::Bybit, 0.0002, 4, 0}};
  EXPECT_EQ(tick().back(), "BTCUSDT OI-weighted funding 0.0250%/8h");
  // Only fa fires here, because 0.025 is not below 0.02.
  EXPECT_EQ(events.got.back()["id"], "fa");
}

TEST_F(TickTest, UnwatchedSymbolsAreSkipped) {
  live.fundings = {{ExchangeId::Binance, 0.01, 8, 1}};
  engine->save(rule("f", "funding_above", {{"rate", 0.001}}, 60, "ETHUSDT"));
  // The rule watches ETHUSDT, which the feed has not seen yet, so the tick skips it even though a
  // funding rate is known.
  EXPECT_TRUE(tick().empty());
  live.feed({}, "ETHUSDT");
  EXPECT_EQ(tick().size(), 1u);
}

TEST_F(TickTest, BarKindsFireOncePerBar) {
  const int64_t bar = aggregate::bar_start(now(), kMinute);
  // A buy of 1 at 100 gives this bar a delta of $100, above the rule's 50.
  live.feed({{.price = 100, .size = 1, .ts = bar + 1000}});
  engine->save(rule("bd", "bar_delta", {{"tf_min", 1}, {"value", 50}, {"dir", "up"}}, 90));
  EXPECT_EQ(tick(), std::vector<std::string>{"BTCUSDT 1m bar delta $100"});
  clock.advance(2000);
  EXPECT_EQ(tick().size(), 1u);  // same bar

  // Next bar: the 90 s cooldown blocks at first, and the rule may fire later in the same bar.
  clock.advance(kMinute - 2000);
  // The clock is now at bar + 60 s. The rule fired at bar + 0 with a 90 s cooldown, so it is held
  // until bar + 90 s even though a new bar opened.
  live.feed({{.price = 100, .size = 2, .ts = bar + kMinute + 1000}});
  EXPECT_EQ(tick().size(), 1u);
  // Exactly 90 s after the last firing the cooldown has passed, and the new bar's delta of 2 × 100
  // fires.
  clock.advance(30'000);
  EXPECT_EQ(tick().back(), "BTCUSDT 1m bar delta $200");
  // The clock is now at bar + 130 s, inside the third minute, so there is no delta to judge.
  clock.advance(40'000);
  EXPECT_EQ(tick().size(), 2u);  // the third bar holds no trades
}

// "Fired in this bar" means this bar of this rule as it now reads: edited to another bar length or
// symbol, the rule is judged afresh although the new bar opened at the same moment.
TEST_F(TickTest, ABarRuleEditedToAnotherLengthOrSymbolIsJudgedAfresh) {
  const int64_t bar = aggregate::bar_start(now(), 15 * kMinute);
  ASSERT_EQ(bar, aggregate::bar_start(now(), 5 * kMinute));
  live.feed({{.price = 100, .size = 1, .ts = bar + 1000}});
  live.feed({{.price = 10, .size = 1, .ts = bar + 1000}}, "ETHUSDT");
  // The 1 s cooldown and the 2 s steps between ticks leave only the once-per-bar memory to hold
  // the rule back.
  engine->save(rule("bd", "bar_delta", {{"tf_min", 5}, {"value", 5}}, 1));
  EXPECT_EQ(tick(), std::vector<std::string>{"BTCUSDT 5m bar delta $100"});
  clock.advance(2000);
  // Same id with a new length: the 15-minute bar opened at the same instant as the 5-minute one,
  // yet the rule fires again.
  engine->save(rule("bd", "bar_delta", {{"tf_min", 15}, {"value", 5}}, 1));
  EXPECT_EQ(tick().back(), "BTCUSDT 15m bar delta $100");
  clock.advance(2000);
  engine->save(rule("bd", "bar_delta", {{"tf_min", 15}, {"value", 5}}, 1, "ETHUSDT"));
  EXPECT_EQ(tick().back(), "ETHUSDT 15m bar delta $10");
  clock.advance(2000);
  EXPECT_EQ(tick().size(), 3u);  // still once per bar
}

TEST_F(TickTest, BarDeltaDirectionAndSellSide) {
  const int64_t bar = aggregate::bar_start(now(), 5 * kMinute);
  live.feed({{.price = 100, .size = 3, .ts = bar, .sell = true}, {.price = 101, .size = 1, .ts = bar + 1}});
  // delta -2 base units at the highest row's price 101.
  engine->save(rule("up", "bar_delta", {{"tf_min", 5}, {"value", 100}, {"dir", "up"}}));
  // The "up" rule fails on direction because the delta is negative. "any" fires at exactly 202, so
  // the magnitude test includes equality, and "big" needs 203. tf_min given as the text "5" is
  // accepted.
  engine->save(rule("any", "bar_delta", {{"tf_min", "5"}, {"value", 202}}));
  engine->save(rule("big", "bar_delta", {{"tf_min", 5}, {"value", 203}}));
  EXPECT_EQ(tick(), std::vector<std::string>{"BTCUSDT 5m bar delta $-202"});
  EXPECT_EQ(events.got[0]["id"], "any");
}

TEST_F(TickTest, ImbalanceUsesAtLeastOnePointFive) {
  struct Case {
    double ask;
    json ratio;
    const char* want;  // nullptr: no firing
  } cases[] = {
      {3.0, 1, "BTCUSDT buy imbalance 1.5:1 (3.00 vs 2.00) in 1m bar"},
      {2.9, 1, nullptr},
      {2.9, json(), nullptr},
      {5.0, 2.5, "BTCUSDT buy imbalance 2.5:1 (5.00 vs 2.00) in 1m bar"},
      {4.9, 2.5, nullptr},
  };
  // Each case gets its own database, sink, feed and engine, so earlier cases leave no saved rule
  // or fired bar behind.
  for (const auto& c : cases) {
    TempDb db;
    Events ev;
    FakeLive data;
    Engine e(db.db, clock);
    e.set_emit(ev.sink());
    const int64_t bar = aggregate::bar_start(now(), kMinute);
    // Row 100 was sold into (bid 2); row 101 was bought (ask).
    data.feed({{.price = 100, .size = 2, .ts = bar, .sell = true}, {.price = 101, .size = c.ask, .ts = bar}});
    // A ratio of 1, or null, is raised to 1.5: 3.0 / 2 = 1.5 fires, while 2.9 / 2 = 1.45 does not.
    // A ratio of 2.5 is kept as given, so 5.0 / 2 fires and 4.9 / 2 does not.
    e.save(rule("im", "imbalance", {{"tf_min", 1}, {"ratio", c.ratio}, {"min_vol", 1}}));
    e.tick(data);
    if (c.want) EXPECT_EQ(ev.messages(), std::vector<std::string>{c.want}) << c.ask;
    else EXPECT_TRUE(ev.messages().empty()) << c.ask;
  }

  // The sell side: bid at a row against the ask of the row above.
  const int64_t bar = aggregate::bar_start(now(), kMinute);
  live.feed({{.price = 100, .size = 8.6, .ts = bar, .sell = true}, {.price = 101, .size = 2, .ts = bar}});
  engine->save(rule("im", "imbalance", {{"tf_min", 1}, {"ratio", 3}, {"min_vol", 5}}));
  // The bid of 8.6 at row 100 against the ask of 2 at row 101 is 4.3, which clears the ratio of 3.
  EXPECT_EQ(tick(), std::vector<std::string>{"BTCUSDT sell imbalance 4.3:1 (8.60 vs 2.00) in 1m bar"});
}

TEST_F(TickTest, DeltaWindowIsSigned) {
  struct Case {
    const char* dir;
    double value;
    std::vector<Tr> trades;
    const char* want;
  } cases[] = {
      {"below", -1e6, {{.price = 1000, .size = 1500, .sell = true}}, "BTCUSDT delta over 5m = $-1500000"},
      {"below", -1e6, {{.price = 1000, .size = 500, .sell = true}}, nullptr},
      {"above", -1e6, {{.price = 10, .size = 1}}, "BTCUSDT delta over 5m = $10"},
      {"above", 100, {{.price = 10, .size = 1}}, nullptr},
  };
  for (const auto& c : cases) {
    TempDb db;
    Events ev;
    FakeLive data;
    Engine e(db.db, clock);
    e.set_emit(ev.sink());
    std::vector<Tr> trades = c.trades;
    // Every case's trades land four minutes ago, inside the five-minute window.
    for (auto& t : trades) t.ts = now() - 4 * kMinute;
    // A big buy just outside the window.
    trades.push_back({.price = 1000, .size = 5000, .ts = aggregate::minute_start(now() - 5 * kMinute) - 1});
    // If the $5,000,000 buy were counted, every sum would rise by that much and the "below" cases
    // could no longer fire.
    data.feed(trades);
    // The delta is compared with its sign: −$1,500,000 is below −1e6 and −$500,000 is not. "above
    // −1e6" fires on a mere $10, so no magnitude is taken.
    e.save(rule("dw", "delta_window", {{"window_min", 5}, {"value", c.value}, {"dir", c.dir}}));
    e.tick(data);
    if (c.want) EXPECT_EQ(ev.messages(), std::vector<std::string>{c.want}) << c.dir << c.value;
    else EXPECT_TRUE(ev.messages().empty()) << c.dir << c.value;
  }
}

TEST_F(TickTest, SessionCvdStartsAtTheSessionOffset) {
  // now is 00:30 UTC: with a 01:00 boundary the session began 01:00 the previous day.
  live.feed({{.price = 1000, .size = 1, .ts = kDayStart - kDay + 59 * kMinute + 30'000},
             {.price = 600, .size = 1, .ts = kDayStart - kDay + 60 * kMinute},
             {.price = 50, .size = 1, .ts = now() - 1, .sell = true}});
  // With the boundary at 00:00 only the sell counts, giving −50, which falls short of 100.
  engine->save(rule("cvd", "cvd_session", {{"value", 100}}));
  live.session_off = 0;
  EXPECT_TRUE(tick().empty());  // since 00:00 only the sell of 50
  // An hour's offset puts the session start at 01:00 of the previous day. The 600 buy at exactly
  // 01:00 counts, the 1000 buy 30 s earlier does not, so 600 − 50 = 550.
  live.session_off = 3'600'000;
  EXPECT_EQ(tick(), std::vector<std::string>{"BTCUSDT session CVD = $550"});
}

TEST_F(TickTest, PctChangeByDirection) {
  struct Case {
    const char* dir;
    double to;
    const char* want;
  } cases[] = {
      {"up", 102, "BTCUSDT moved +2.00% in 60m (100 → 102)"},
      {"up", 95, nullptr},
      {"down", 95, "BTCUSDT moved -5.00% in 60m (100 → 95)"},
      {"any", 95, "BTCUSDT moved -5.00% in 60m (100 → 95)"},
      {"any", 101, nullptr},
  };
  for (const auto& c : cases) {
    TempDb db;
    Events ev;
    FakeLive data;
    data.feed({});
    Engine e(db.db, clock);
    e.set_emit(ev.sink());
    e.save(rule("pc", "pct_change", {{"pct", 2}, {"window_min", 60}, {"dir", c.dir}}));
    // Trades go straight to on_trade. The price 100 half an hour ago is the window's first price,
    // so 102 is +2 %, which equals pct 2 and fires; 101 is only +1 %.
    e.on_trade(testing::trade({.price = 100, .ts = now() - 30 * kMinute}));
    e.on_trade(testing::trade({.price = c.to, .ts = now()}));
    e.tick(data);
    if (c.want) EXPECT_EQ(ev.messages(), std::vector<std::string>{c.want}) << c.dir << c.to;
    else EXPECT_TRUE(ev.messages().empty()) << c.dir << c.to;
  }
}

TEST_F(TickTest, OiSpikeNeedsAPointNearTheWindowStart) {
  const int64_t past = now() - 60 * kMinute;
  struct Case {
    int64_t start_offset;
    bool fires;
  } cases[] = {{-600'000, false}, {-599'999, true}, {599'999, true}, {600'000, false}};
  for (const auto& c : cases) {
    TempDb db;
    Events ev;
    FakeLive data;
    data.feed({});
    db.db->put_oi({past + c.start_offset, ExchangeId::Binance, "BTCUSDT", 100e6, 1000});
    // 120e6 against 100e6 is +20 %, past the 10 % threshold, and the message shows the latest
    // total.
    db.db->put_oi({now() - 1000, ExchangeId::Binance, "BTCUSDT", 120e6, 1200});
    Engine e(db.db, clock);
    e.set_emit(ev.sink());
    e.save(rule("oi", "oi_spike", {{"pct", 10}, {"window_min", 60}, {"dir", "up"}}));
    e.tick(data);
    if (c.fires) EXPECT_EQ(ev.messages(), std::vector<std::string>{"BTCUSDT OI +20.00% in 60m ($120M)"})
                     << c.start_offset;
    else EXPECT_TRUE(ev.messages().empty()) << c.start_offset;
  }
}

TEST_F(TickTest, OiSpikeSumsVenuesAndHonoursDirection) {
  const int64_t past = now() - 30 * kMinute;
  live.feed({});
  tmp.db->put_oi({past, ExchangeId::Binance, "BTCUSDT", 100e6, 1000});
  tmp.db->put_oi({now(), ExchangeId::Binance, "BTCUSDT", 90e6, 900});
  tmp.db->put_oi({past + 1000, ExchangeId::Okx, "BTCUSDT", 100e6, 1000});
  tmp.db->put_oi({now(), ExchangeId::Okx, "BTCUSDT", 100e6, 1000});
  // Only a recent point: no window start for this venue.
  tmp.db->put_oi({now(), ExchangeId::Bybit, "BTCUSDT", 500e6, 5000});
  // Only venues with a point near the window start are summed. Binance 100→90 and Okx 100→100 give
  // 200→190, which is −5 %, so only the "down" rule fires. Counting Bybit's lone 500e6 would
  // change both totals.
  engine->save(rule("up", "oi_spike", {{"pct", 4}, {"window_min", 30}, {"dir", "up"}}));
  engine->save(rule("down", "oi_spike", {{"pct", 4}, {"window_min", 30}, {"dir", "down"}}));
  EXPECT_EQ(tick(), std::vector<std::string>{"BTCUSDT OI -5.00% in 30m ($190M)"});
  EXPECT_EQ(events.got[0]["id"], "down");
}

}  // namespace
}  // namespace tw::alerts
