// Candle loading through the hub: which base interval serves a timeframe, the window of a request,
// what the store remembers (fetched ranges, listing start), and the answer with the budget out.
#include <gtest/gtest.h>

#include "aggregate/bar_time.h"
#include "hub/history_test_support.h"
#include "reliability/limiter.h"
#include "store/db.h"

namespace tw::hub {
namespace {

using namespace testing;
using types::ExchangeId;

int64_t interval_ms(const std::string& label) {
  static const std::map<std::string, int64_t> minutes = {{"1m", 1},    {"3m", 3},    {"5m", 5},      {"15m", 15},
                                                         {"30m", 30},  {"1h", 60},   {"2h", 120},    {"4h", 240},
                                                         {"6h", 360},  {"8h", 480},  {"12h", 720},   {"1d", 1440},
                                                         {"3d", 4320}, {"1w", 10080}};
  return minutes.at(label) * kMin;
}

// One candle per base bar in [from, to], perpetual volume 1 (spot 2), half of it taker buys.
std::vector<types::Candle> candles_between(const ScriptedVenue::KlineCall& call, int64_t first_from = 0) {
  const int64_t step = interval_ms(call.interval);
  const int64_t from = std::max(call.from_ms, first_from);
  std::vector<types::Candle> out;
  for (int64_t t = aggregate::bar_start(from + step - 1, step); t <= call.to_ms; t += step) {
    const double v = call.spot ? 2 : 1;
    out.push_back(types::Candle{t, 10, 11, 9, 10, v, v / 2, 0, 0});
  }
  return out;
}

Result<nlohmann::json> load(HistoryRig& rig, int64_t tf_min, std::optional<int64_t> before = std::nullopt) {
  return rig.runtime.block_on(rig.hub->load_candles("BTCUSDT", tf_min, before, reliability::Prio::foreground));
}

// Binance's candle answers wait for the gateway's budget, as the real adapter's do, and give every
// candle of the window asked; returns that budget for the test to exhaust.
std::shared_ptr<reliability::Limiter> answer_candles_within_budget(HistoryRig& rig) {
  auto limiter = rig.rest->limiter(ExchangeId::Binance);
  rig.binance().set_limiter(limiter);
  rig.binance().on_klines([](const ScriptedVenue::KlineCall& call) -> Result<std::vector<types::Candle>> {
    return candles_between(call);
  });
  return limiter;
}

TEST(HubCandles, TimeframeIsServedFromTheLargestBaseThatDividesIt) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  const std::pair<int64_t, const char*> table[] = {{1, "1m"},   {7, "1m"},      {5, "5m"},     {15, "15m"},
                                                   {90, "30m"}, {240, "4h"},    {4320, "3d"},  {10080, "1w"},
                                                   {20160, "1d"}};
  for (const auto& [tf, label] : table) {
    SCOPED_TRACE(tf);
    rig.binance().clear_calls();
    ASSERT_TRUE(load(rig, tf, kT0 - 86'400'000));
    const auto calls = rig.binance().kline_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].interval, label);
  }
  EXPECT_FALSE(load(rig, 0));
}

TEST(HubCandles, RecentWindowIsFetchedOnceThenOnlyTheNewestCandles) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  rig.binance().on_klines([](const ScriptedVenue::KlineCall& call) -> Result<std::vector<types::Candle>> {
    return candles_between(call);
  });
  rig.binance().clear_calls();
  const int64_t base_open = aggregate::bar_start(kT0, kMin);
  const int64_t start = base_open + kMin - 1500 * kMin;

  auto first = load(rig, 1);
  ASSERT_TRUE(first) << first.error().message;
  auto calls = rig.binance().kline_calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FALSE(calls[0].spot);
  EXPECT_EQ(std::pair(calls[0].from_ms, calls[0].to_ms), std::pair(start, base_open - 1));
  // Spot pages hold 1000 candles: two windows, newest first.
  EXPECT_TRUE(calls[1].spot && calls[2].spot);
  EXPECT_EQ(std::pair(calls[1].from_ms, calls[1].to_ms), std::pair(base_open - 1000 * kMin, base_open - 1));
  EXPECT_EQ(std::pair(calls[2].from_ms, calls[2].to_ms), std::pair(start, base_open - 1000 * kMin - 1));
  EXPECT_EQ(std::pair(calls[3].from_ms, calls[3].to_ms), std::pair(base_open - 2 * kMin, kT0));  // the newest
  EXPECT_EQ((*first)["fetched_ranges"], 3);
  EXPECT_EQ((*first)["cached"], false);
  EXPECT_EQ((*first)["partial"], false);
  EXPECT_EQ((*first)["reached_start"], false);
  EXPECT_EQ((*first)["source"], "binance");
  const auto& bars = (*first)["candles"];
  ASSERT_EQ(bars.size(), 1500u);
  EXPECT_EQ(bars.front()["t"], start);
  EXPECT_EQ(bars.back()["t"], base_open);
  EXPECT_EQ(bars.front()["sv"], 2);  // spot volume merged in
  EXPECT_EQ(bars.back()["sv"], 0);   // the bar in progress is not stored, nor is its spot candle

  rig.binance().clear_calls();
  auto again = load(rig, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["fetched_ranges"], 0);
  EXPECT_EQ((*again)["cached"], true);
  EXPECT_EQ(rig.binance().kline_calls().size(), 1u);
  EXPECT_EQ((*again)["candles"], bars);

  // Paging back: no newest candles; a second page of the same window reads the store alone.
  rig.binance().clear_calls();
  auto back = load(rig, 1, base_open - 100 * kMin);
  ASSERT_TRUE(back);
  ASSERT_EQ(rig.binance().kline_calls().size(), 2u);  // the spot part already recorded is not asked again
  EXPECT_EQ(rig.binance().kline_calls()[0].to_ms, base_open - 100 * kMin - 1);
  EXPECT_EQ((*back)["candles"].size(), 1500u);
  rig.binance().clear_calls();
  auto back_again = load(rig, 1, base_open - 100 * kMin);
  ASSERT_TRUE(back_again);
  EXPECT_TRUE(rig.binance().kline_calls().empty());
  EXPECT_EQ((*back_again)["cached"], true);
}

TEST(HubCandles, ListingStartStopsPagingBack) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  const int64_t before = aggregate::bar_start(kT0, kMin) - 600 * kMin;
  const int64_t ws = before - 1500 * kMin;
  // The venue's history begins three bars into the window.
  rig.binance().on_klines([&](const ScriptedVenue::KlineCall& call) -> Result<std::vector<types::Candle>> {
    return candles_between(call, ws + 3 * kMin);
  });
  auto got = load(rig, 1, before);
  ASSERT_TRUE(got);
  EXPECT_EQ(rig.hub->db()->listing_start("binance:BTCUSDT", "1m"), std::optional<int64_t>(ws + 3 * kMin));
  EXPECT_EQ((*got)["reached_start"], true);
  EXPECT_EQ((*got)["candles"].front()["t"], ws + 3 * kMin);

  // A venue with nothing at all: the window's end is where the listing starts.
  rig.binance().on_klines([](const ScriptedVenue::KlineCall&) -> Result<std::vector<types::Candle>> {
    return std::vector<types::Candle>{};
  });
  auto empty = rig.runtime.block_on(rig.hub->load_candles("BTCUSDT", 5, before, reliability::Prio::foreground));
  ASSERT_TRUE(empty);
  EXPECT_EQ(rig.hub->db()->listing_start("binance:BTCUSDT", "5m"), std::optional<int64_t>(before));
  EXPECT_EQ((*empty)["reached_start"], true);
  EXPECT_TRUE((*empty)["candles"].empty());

  // A venue error ends the call with its text.
  rig.binance().on_klines([](const ScriptedVenue::KlineCall&) -> Result<std::vector<types::Candle>> {
    return fail("HTTP 400 for x: bad");
  });
  auto refused = load(rig, 15, before);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "HTTP 400 for x: bad");
}

TEST(HubCandles, BudgetOutAnswersStoredCandlesAndFillsOnceInTheBackground) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  auto limiter = answer_candles_within_budget(rig);
  const int64_t base_open = aggregate::bar_start(kT0, kMin);
  std::vector<types::Candle> stored = {types::Candle{base_open - 10 * kMin, 1, 1, 1, 1, 5, 2, 0, 0}};
  rig.hub->db()->put_candles("binance:BTCUSDT", "1m", stored);
  limiter->penalize(true, 2'000, false);  // a 429 with Retry-After: 2 s
  rig.binance().clear_calls();

  auto first = load(rig, 1);
  auto second = load(rig, 1);
  ASSERT_TRUE(first && second);
  for (const auto* got : {&*first, &*second}) {
    EXPECT_EQ((*got)["partial"], true);
    EXPECT_EQ((*got)["fetched_ranges"], 0);
    ASSERT_EQ((*got)["candles"].size(), 1u);
    EXPECT_EQ((*got)["candles"][0]["v"], 5);
  }
  EXPECT_TRUE(rig.events.named("candles-filled").empty());

  rig.clock.advance(2'100);
  ASSERT_TRUE(eventually([&] { return !rig.events.named("candles-filled").empty(); }));
  EXPECT_EQ(rig.events.named("candles-filled").at(0), (nlohmann::json{{"symbol", "BTCUSDT"}, {"tfMin", 1}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.events.named("candles-filled").size(), 1u);
  EXPECT_EQ(rig.binance().kline_calls().size(), 3u);  // one perpetual and two spot windows, not twice each

  auto after = load(rig, 1);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["partial"], false);
  EXPECT_EQ((*after)["candles"].size(), 1500u);
}

TEST(HubCandles, OnlyAWaitOfMoreThanOneAndAHalfSecondsDefersTheFetch) {
  struct Case {
    const char* what;
    int64_t pause_ms;
    int64_t used_weight;
    bool stored;
    bool partial;
  };
  // The clock stands 20 s into its minute: a full weight window waits 40.05 s.
  const Case cases[] = {
      {"paused 2 s", 2'000, 0, true, true},
      {"paused 1.5 s", 1'500, 0, true, false},
      {"weight window one request short", 0, 1'781, true, true},
      {"weight window with room for one", 0, 1'780, true, false},
      {"paused 2 s with nothing stored", 2'000, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HistoryRig rig(dir.path());
    rig.watch("BTCUSDT");
    auto limiter = answer_candles_within_budget(rig);
    if (c.stored) {
      std::vector<types::Candle> one = {types::Candle{aggregate::bar_start(kT0, kMin) - 5 * kMin, 1, 1, 1, 1, 5, 2, 0, 0}};
      rig.hub->db()->put_candles("binance:BTCUSDT", "1m", one);
    }
    if (c.pause_ms) limiter->penalize(true, c.pause_ms, false);
    if (c.used_weight) limiter->note_used_weight(c.used_weight);

    std::optional<Result<nlohmann::json>> got;
    std::atomic<bool> done{false};
    std::thread caller([&] {
      got = load(rig, 1);
      done = true;
    });
    // An inline fetch waits out the pause inside the gateway; the clock moves only while a wait of at
    // most the weight window is pending (the hub's own tasks sleep far longer), so the load's choice
    // is made on the time it started at.
    const auto gateway_waits = [&] { return rig.clock.pending_within(61'000) > 0; };
    for (int i = 0; i < 100; ++i) {
      if (!eventually([&] { return done.load() || gateway_waits(); }, std::chrono::seconds(60)))
        ADD_FAILURE() << "the load neither answered nor waited";
      if (done) break;
      rig.clock.advance(500);
    }
    caller.join();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((**got)["partial"], c.partial);
    EXPECT_EQ((**got)["fetched_ranges"], c.partial ? 0 : 3);
  }
}

TEST(HubCandles, AnUnreachableVenueAnswersTheStoredCandlesAsStale) {
  TempDir dir;
  HistoryRig rig(dir.path());
  rig.watch("BTCUSDT");
  rig.binance().on_klines([](const ScriptedVenue::KlineCall&) -> Result<std::vector<types::Candle>> {
    return fail("binance: HTTP 503 Service Unavailable");
  });
  auto none = load(rig, 1);  // nothing stored: the failure is the answer
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "binance: HTTP 503 Service Unavailable");

  rig.binance().on_klines([](const ScriptedVenue::KlineCall& call) -> Result<std::vector<types::Candle>> {
    return candles_between(call);
  });
  auto fresh = load(rig, 1);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ((*fresh)["stale"], false);
  rig.binance().on_klines([](const ScriptedVenue::KlineCall&) -> Result<std::vector<types::Candle>> {
    return fail("binance: HTTP 503 Service Unavailable");
  });
  rig.clock.advance(10 * kMin);  // new minutes the store does not hold
  auto stale = load(rig, 1);
  ASSERT_TRUE(stale) << stale.error().message;
  EXPECT_EQ((*stale)["stale"], true);
  EXPECT_EQ((*stale)["stale_reason"], "binance: HTTP 503 Service Unavailable");
  EXPECT_FALSE((*stale)["candles"].empty());
}

}  // namespace
}  // namespace tw::hub
