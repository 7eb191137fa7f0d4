// Gap healing through the hub: the weight check, the quiet test against other venues, the cost of a
// refetch and the memory of empty ones, and the start-up pass over the newest gaps.
#include <gtest/gtest.h>

#include "aggregate/bar_time.h"
#include "hub/history_test_support.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "streams/test_log.h"

namespace tw::hub {
namespace {

using namespace testing;
using types::ExchangeId;

streams::testing::CapturedLog& cleared_log() {
  auto& log = streams::testing::CapturedLog::get();
  log.clear();
  return log;
}

struct HealRig {
  HealRig() : log(cleared_log()), rig(dir.path()) {
    // The housekeeping's first tick runs a pass over the empty watch list; let it end first.
    EXPECT_TRUE(eventually([&] { return !log.matching("periodic heal: ").empty() && !rig.hub->heal_running(); }));
    rig.watch("BTCUSDT");
    log.clear();
  }
  std::string pass() {
    log.clear();
    rig.runtime.block_on(rig.hub->periodic_heal());
    auto lines = log.matching("periodic heal");
    return lines.empty() ? "" : lines.back().substr(lines.back().find("periodic heal"));
  }
  streams::testing::CapturedLog& log;
  TempDir dir;
  HistoryRig rig;
};

// Binance perpetual trades in each of the 60 minutes before the current one, `per_minute` evenly spread
// over the first 55 s, except for a hole from 30 s into minute -30 to 30 s into minute -29 (a bybit
// trade inside it when asked). Returns the hole's two stored ends.
std::pair<int64_t, int64_t> store_hour(HistoryRig& rig, int per_minute, bool other_venue_in_hole) {
  const int64_t current = aggregate::minute_start(kT0);
  const int64_t hole_from = current - 30 * kMin + 30'000, hole_to = current - 29 * kMin + 30'000;
  int64_t id = 1, last_before = 0, first_after = 0;
  for (int m = 60; m >= 1; --m) {
    for (int i = 0; i < per_minute; ++i) {
      const int64_t ts = current - m * kMin + i * (55'000 / (per_minute - 1));
      if (ts >= hole_from && ts < hole_to) continue;
      if (ts < hole_from) last_before = ts;
      if (ts >= hole_to && first_after == 0) first_after = ts;
      rig.hub->ingest_one(trade("BTCUSDT", 100, 1, ts, id++), false);
    }
  }
  if (other_venue_in_hole)
    rig.hub->ingest_one(trade("BTCUSDT", 100, 1, hole_from + 5'000, 1, false, ExchangeId::Bybit), false);
  rig.hub->db()->flush();
  return {last_before, first_after};
}

adapters::TradeWindow trades_in(const ScriptedVenue::WindowCall& call, size_t k) {
  adapters::TradeWindow w{{}, true};
  for (size_t i = 0; i < k; ++i)
    w.trades.push_back(trade("BTCUSDT", 100, 0.01, call.from_ms + static_cast<int64_t>(i % 1000), 100'000 + i));
  return w;
}

TEST(HubHeal, QuietSourceIsFetchedOnlyWhenAnotherVenueTradedInTheGap) {
  struct Case {
    const char* what;
    int per_minute;
    bool other_venue;
    size_t refetched;  // trades the venue gives back
    const char* summary;
  };
  const Case cases[] = {
      {"quiet, another venue traded", 11, true, 2'500,
       "1 gaps found, 0 skipped as already checked, 0 skipped as natural, 1 fetched (2500 trades), 3 requests used"},
      {"quiet, nobody traded", 11, false, 2'500,
       "1 gaps found, 0 skipped as already checked, 1 skipped as natural, 0 fetched (0 trades), 0 requests used"},
      {"a median of 12 is not quiet", 12, false, 0,
       "1 gaps found, 0 skipped as already checked, 0 skipped as natural, 1 fetched (0 trades), 1 requests used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HealRig h;
    const auto [start, end] = store_hour(h.rig, c.per_minute, c.other_venue);
    const size_t k = c.refetched;
    h.rig.binance().on_window([k](const ScriptedVenue::WindowCall& call) -> Result<adapters::TradeWindow> {
      return trades_in(call, k);
    });
    const std::string line = h.pass();
    EXPECT_EQ(line, std::string("periodic heal: ") + c.summary +
                        ", 0 left for the next tick (Binance used weight 0)");
    const auto calls = h.rig.binance().window_calls();
    if (std::string(c.summary).find("1 fetched") != std::string::npos) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(std::pair(calls[0].from_ms, calls[0].to_ms), std::pair(start + 1, end - 1));
      EXPECT_EQ(calls[0].pages, 5u);
      EXPECT_EQ(calls[0].prio, reliability::Prio::heal);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(HubHeal, EmptyRefetchIsRememberedAndNotAskedAgain) {
  HealRig h;
  store_hour(h.rig, 12, false);
  h.pass();
  h.rig.binance().clear_calls();
  EXPECT_EQ(h.pass(),
            "periodic heal: 1 gaps found, 1 skipped as already checked, 0 skipped as natural, 0 fetched (0 trades), "
            "0 requests used, 0 left for the next tick (Binance used weight 0)");
  EXPECT_TRUE(h.rig.binance().window_calls().empty());
}

TEST(HubHeal, OnePassAtATime) {
  HealRig h;
  store_hour(h.rig, 12, false);
  auto limiter = h.rig.rest->limiter(ExchangeId::Binance);
  h.rig.binance().set_limiter(limiter);
  limiter->penalize(true, 5'000, false);  // the pass's refetch waits here
  ASSERT_TRUE(h.rig.hub->spawn_periodic_heal());
  ASSERT_TRUE(eventually([&] { return h.rig.clock.pending() > 0 && h.rig.hub->heal_running(); }));
  EXPECT_FALSE(h.rig.hub->spawn_periodic_heal());
  h.rig.clock.advance(5'000);
  ASSERT_TRUE(eventually([&] { return !h.rig.hub->heal_running(); }));
  EXPECT_EQ(h.rig.binance().window_calls().size(), 1u);
  EXPECT_TRUE(h.rig.hub->spawn_periodic_heal());
}

TEST(HubHeal, HeavyBinanceWeightSkipsThePass) {
  HealRig h;
  auto limiter = h.rig.rest->limiter(ExchangeId::Binance);
  limiter->note_used_weight(1'200);
  EXPECT_EQ(h.pass(),
            "periodic heal: 0 gaps found, 0 skipped as already checked, 0 skipped as natural, 0 fetched (0 trades), "
            "0 requests used, 0 left for the next tick (Binance used weight 1200)");
  limiter->note_used_weight(1'201);
  EXPECT_EQ(h.pass(), "periodic heal skipped: Binance used weight 1201 of 2400");
}

TEST(HubHeal, BudgetRunsOutAndTheNextPassStartsOneSymbolOn) {
  HealRig h;
  h.rig.watch("ETHUSDT");
  // Ten 30-second holes on each symbol, confirmed by another venue; every refetch costs 5 requests.
  const int64_t current = aggregate::minute_start(kT0);
  for (const std::string symbol : {"BTCUSDT", "ETHUSDT"}) {
    for (int i = 0; i <= 10; ++i) {
      const int64_t ts = current - 30 * kMin + i * 30'000;
      h.rig.hub->ingest_one(trade(symbol, 100, 1, ts, i + 1), false);
      if (i < 10) h.rig.hub->ingest_one(trade(symbol, 100, 1, ts + 10'000, i + 1, false, ExchangeId::Okx), false);
    }
  }
  h.rig.hub->db()->flush();
  h.rig.binance().on_window([](const ScriptedVenue::WindowCall& call) -> Result<adapters::TradeWindow> {
    adapters::TradeWindow w{{}, false};
    for (int i = 0; i < 5'000; ++i) w.trades.push_back(trade("X", 100, 0.01, call.from_ms + i % 1000, 1'000 + i));
    return w;
  });
  EXPECT_EQ(h.pass(),
            "periodic heal: 10 gaps found, 0 skipped as already checked, 0 skipped as natural, 4 fetched (20000 "
            "trades), 20 requests used, 6 left for the next tick (Binance used weight 0)");
  // The first pass began with BTCUSDT; the second begins with ETHUSDT, whose gaps are all still open.
  h.rig.binance().clear_calls();
  h.pass();
  const auto calls = h.rig.binance().window_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].to_ms, current - 30 * kMin + 10 * 30'000 - 1);  // ETHUSDT's newest gap
}

TEST(HubHeal, StartupHealAfterTheGateRefetchesTheTwelveNewestGaps) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  const int64_t first = kT0 - 3 * 3'600'000;
  for (int i = 0; i <= 20; ++i) rig.hub->ingest_one(trade("BTCUSDT", 100, 1, first + i * 30'000, i + 1), false);
  rig.hub->db()->flush();
  // The pass the replay left waiting starts once the start-up gate opens.
  rig.hub->gate()->open();
  ASSERT_TRUE(eventually([&] { return rig.binance().window_calls().size() >= 12; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto calls = rig.binance().window_calls();
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(std::pair(calls[0].from_ms, calls[0].to_ms), std::pair(first + 19 * 30'000 + 1, first + 20 * 30'000 - 1));
  EXPECT_EQ(calls[11].from_ms, first + 8 * 30'000 + 1);
  for (const auto& c : calls) {
    EXPECT_EQ(c.market, types::Market::Perp);
    EXPECT_EQ(c.pages, 5u);
    EXPECT_EQ(c.prio, reliability::Prio::heal);
  }
}

}  // namespace
}  // namespace tw::hub
