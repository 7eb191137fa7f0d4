// Older-trade history through the hub: the slice each call loads, the cover it leaves, and the
// replies when nothing is missing.
#include <gtest/gtest.h>

#include "aggregate/bar_time.h"
#include "hub/history_test_support.h"

namespace tw::hub {
namespace {

using namespace testing;

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

Result<nlohmann::json> step(HistoryRig& rig, int64_t from, int64_t to, const std::string& symbol = "BTCUSDT") {
  return rig.runtime.block_on(rig.hub->load_history(symbol, from, to, reliability::Prio::foreground));
}

// Two trades a minute inside the asked window, all of it delivered.
Result<adapters::TradeWindow> whole_window(const ScriptedVenue::WindowCall& call) {
  adapters::TradeWindow w;
  w.complete = true;
  int64_t id = call.from_ms;
  for (int64_t t = call.from_ms; t <= call.to_ms; t += 30'000) w.trades.push_back(trade("BTCUSDT", 100, 1, t, id++));
  return w;
}

TEST(HubHistory, SliceBelowTheNewestCoverOfAtMostTenMinutes) {
  struct Case {
    const char* what;
    Ranges cover;
    int64_t from, to;
    std::optional<std::pair<int64_t, int64_t>> slice;
  };
  const int64_t t = 1'000 * kMin;
  const Case cases[] = {
      {"nothing covered", {}, t - 60 * kMin, t, std::pair(t - 10 * kMin, t)},
      {"short request", {}, t - 4 * kMin, t, std::pair(t - 4 * kMin, t)},
      {"below the cover that reaches to", {{t - 20 * kMin, t}, {t - 60 * kMin, t - 40 * kMin}}, t - 90 * kMin, t,
       std::pair(t - 30 * kMin, t - 20 * kMin)},
      {"up to a cover below", {{t - 30 * kMin, t}, {t - 60 * kMin, t - 35 * kMin}}, t - 90 * kMin, t,
       std::pair(t - 35 * kMin, t - 30 * kMin)},
      {"everything covered", {{t - 60 * kMin, t}}, t - 30 * kMin, t, std::nullopt},
      {"covered down to from", {{t - 30 * kMin, t}}, t - 30 * kMin, t, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hub::history_slice(c.cover, c.from, c.to), c.slice);
  }
}

TEST(HubHistory, SlicesWalkBackAndSkipWhatIsCovered) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  rig.binance().on_window(whole_window);
  const int64_t t = aggregate::minute_start(kT0) - 60 * kMin;
  rig.hub->add_hist_cover("BTCUSDT", t - 20 * kMin, t);
  rig.hub->add_hist_cover("BTCUSDT", t - 60 * kMin, t - 40 * kMin);

  auto first = step(rig, t - 90 * kMin, t);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (nlohmann::json{{"loaded_from", t - 30 * kMin}, {"loaded_to", t - 20 * kMin}, {"remaining", true},
                                    {"trades", 20}}));
  auto calls = rig.binance().window_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].market, types::Market::Perp);
  EXPECT_EQ(std::pair(calls[0].from_ms, calls[0].to_ms), std::pair(t - 30 * kMin, t - 20 * kMin - 1));
  EXPECT_EQ(calls[0].pages, 40u);
  EXPECT_EQ(calls[0].prio, reliability::Prio::foreground);

  auto second = step(rig, t - 90 * kMin, t);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["loaded_from"], t - 40 * kMin);
  auto third = step(rig, t - 90 * kMin, t);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)["loaded_from"], t - 70 * kMin);  // the range already covered is skipped
  EXPECT_EQ((*third)["loaded_to"], t - 60 * kMin);
  EXPECT_EQ(rig.hub->hist_cover("BTCUSDT"), (Ranges{{t - 70 * kMin, t}}));

  // Everything asked is covered: no fetch.
  rig.binance().clear_calls();
  EXPECT_EQ(*step(rig, t - 65 * kMin, t), (nlohmann::json{{"remaining", false}, {"trades", 0}}));
  EXPECT_TRUE(rig.binance().window_calls().empty());
}

TEST(HubHistory, BudgetCutSliceRecordsOnlyUpToItsLastTrade) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  const int64_t t = aggregate::minute_start(kT0) - 60 * kMin;
  const int64_t cut = t - 10 * kMin + 4 * kMin;
  // The venue's page budget runs out four minutes into the slice.
  rig.binance().on_window([&](const ScriptedVenue::WindowCall& call) -> Result<adapters::TradeWindow> {
    auto w = *whole_window(call);
    if (call.from_ms < cut) {
      std::erase_if(w.trades, [&](const auto& tr) { return tr.ts > cut; });
      w.complete = false;
    }
    return w;
  });
  auto cut_short = step(rig, t - 10 * kMin, t);
  ASSERT_TRUE(cut_short);
  EXPECT_EQ((*cut_short)["loaded_from"], t - 10 * kMin);
  EXPECT_EQ((*cut_short)["loaded_to"], cut);
  EXPECT_EQ((*cut_short)["remaining"], true);
  EXPECT_EQ(rig.hub->hist_cover("BTCUSDT"), (Ranges{{t - 10 * kMin, cut}}));

  // The rest of the slice comes next, from the last trade's time on.
  auto rest = step(rig, t - 10 * kMin, t);
  ASSERT_TRUE(rest);
  EXPECT_EQ((*rest)["loaded_from"], cut);
  EXPECT_EQ((*rest)["loaded_to"], t);
  EXPECT_EQ((*rest)["remaining"], true);  // from lies below the slice; the next call finds it covered
  EXPECT_EQ(rig.hub->hist_cover("BTCUSDT"), (Ranges{{t - 10 * kMin, t}}));
  EXPECT_EQ(*step(rig, t - 10 * kMin, t), (nlohmann::json{{"remaining", false}, {"trades", 0}}));
}

// More trades in the slice's first millisecond than the page budget holds: no progress is
// possible now, and the reply says so instead of asking for the same slice forever.
TEST(HubHistory, BudgetCutSliceWithoutProgressStops) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  const int64_t t = aggregate::minute_start(kT0) - 60 * kMin;
  rig.binance().on_window([](const ScriptedVenue::WindowCall& call) -> Result<adapters::TradeWindow> {
    adapters::TradeWindow w;
    w.complete = false;
    for (int64_t id = 1; id <= 5; ++id) w.trades.push_back(trade("BTCUSDT", 100, 1, call.from_ms, id));
    return w;
  });
  auto stuck = step(rig, t - 10 * kMin, t);
  ASSERT_TRUE(stuck) << stuck.error().message;
  EXPECT_EQ(*stuck, (nlohmann::json{{"remaining", true}, {"stalled", true}, {"trades", 5}}));
  EXPECT_TRUE(rig.hub->hist_cover("BTCUSDT").empty());
}

TEST(HubHistory, RangeIsCutAtRetentionAndErrorsLeaveTheCover) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  const int64_t floor = kT0 - 3 * 86'400'000LL;
  rig.binance().on_window([](const ScriptedVenue::WindowCall&) -> Result<adapters::TradeWindow> {
    return adapters::TradeWindow{{}, true};
  });
  // Wholly older than retention, or not watched: nothing to do.
  EXPECT_EQ(*step(rig, floor - 50 * kMin, floor - 10 * kMin), (nlohmann::json{{"remaining", false}, {"trades", 0}}));
  EXPECT_EQ(*step(rig, kT0 - 10 * kMin, kT0, "ETHUSDT"), (nlohmann::json{{"remaining", false}, {"trades", 0}}));
  EXPECT_TRUE(rig.binance().window_calls().empty());

  // A range reaching past the window starts at its bound, on a whole minute; an empty slice still counts.
  auto got = step(rig, floor - 50 * kMin, floor + 5 * kMin);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["loaded_from"], aggregate::minute_start(floor));
  EXPECT_EQ((*got)["trades"], 0);
  EXPECT_EQ((*got)["remaining"], false);

  rig.binance().on_window([](const ScriptedVenue::WindowCall&) -> Result<adapters::TradeWindow> {
    return fail("HTTP 429 for x: slow down");
  });
  const auto before = rig.hub->hist_cover("BTCUSDT");
  auto refused = step(rig, kT0 - 30 * kMin, kT0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "HTTP 429 for x: slow down");
  EXPECT_EQ(rig.hub->hist_cover("BTCUSDT"), before);
}

}  // namespace
}  // namespace tw::hub
