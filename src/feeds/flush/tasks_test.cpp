/*
 * Tests the flush tasks on a virtual clock. It covers the price filter; the seeding task's wait
 * for a primed feed, volume order, pacing, retries and scan budget; a scripted market that passes
 * through start, signal and end, with its stored rows, logs and emitted events; and the
 * feeds_flush command. Rig builds a market feed, a Run with default Limits, and a fake routed
 * fetch that records each call and answers with flat klines. Time only moves on once the expected
 * number of sleeping tasks are pending.
 */
#include "feeds/flush/tasks.h"

#include "fakes/fake_server.h"
#include "feeds/market.h"
#include "feeds/test_support.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace tw::feeds::flush {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::Logs;
using testing::TestHost;

constexpr int64_t kStart = 1'797'336'450'000;  // 2026-12-15 12:07:30 UTC

// 499 fifteen-minute klines up to the one still open at `now`, shaped after the recorded rows, every
// price at `price`.
json klines_at(int64_t now, const std::string& price) {
  // Parsed once. Its first row serves as the template for every generated row.
  static const json recorded = json::parse(fakes::fixture("binance/rest_ohlcv_usdm.json"));
  json rows = json::array();
  // Rounds down to the open of the current 15-minute bar. Offsets from 498 down to 0 give 499
  // rows, the last of them still open.
  const int64_t open_now = now / 900'000 * 900'000;
  for (int64_t i = 498; i >= 0; --i) {
    json row = recorded.at(0);
    row[0] = open_now - i * 900'000;
    // The close time is one millisecond before the next bar opens: open + 899,999.
    row[6] = open_now - i * 900'000 + 899'999;
    // Columns 1 to 4 (open, high, low, close) all get the same price, so the series is flat.
    for (int k = 1; k <= 4; ++k) row[k] = price;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Both tasks on a virtual clock, fed by a market feed whose ticks the test sets, with a routed fetch
// that logs what it is asked and answers klines (or an error for the symbols in `failing`).
struct Rig {
  struct Call {
    std::string url;
    reliability::Prio prio;
    int64_t steady;
  };

  Rig() {
    Logs::get().clear();
    market::MarketConfig c;
    c.fapi_base = "https://fapi.test";
    market = std::make_shared<market::Market>(market::LiveRules{}, c);
    // Records every call with its steady time under the mutex, so the pacing between requests can
    // be checked afterwards.
    routed.fetch = [this](std::string url, reliability::Prio prio) -> boost::asio::awaitable<Result<json>> {
      bool fail_it = false;
      {
        std::lock_guard lock(mutex);
        calls.push_back({url, prio, clk.steady_ms()});
        // Matches the whole "symbol=X&" parameter, so a failing name does not also catch a longer
        // name that contains it.
        for (const auto& s : failing) fail_it = fail_it || url.find("symbol=" + s + "&") != std::string::npos;
      }
      if (fail_it) co_return fail("HTTP 500");
      co_return klines_at(clk.now_ms(), "100");
    };
    // Returns a reason text while `low` is set, which seeding reads as a low budget.
    routed.scan_budget_low = [this]() -> std::optional<std::string> {
      if (low.load()) return "weight";
      return std::nullopt;
    };
    routed.futures_data_used = [] { return size_t{0}; };
  }
  // Stops both tasks before the members they refer to are destroyed.
  ~Rig() {
    testing::stop(eval_task, host);
    testing::stop(seed_task, host);
  }

  void set_price(const std::string& symbol, double price, double volume) {
    // Each ticker gets the current virtual time, so it is fresh, and its volume decides the
    // seeding order.
    market->with_detector([&](market::Detector& d) { d.on_ticker(symbol, clk.now_ms(), price, 0, volume); });
  }
  void start_eval() { eval_task = host->runtime().spawn(evaluation(host, market, run, config)); }
  void start_seed() { seed_task = host->runtime().spawn(seeding(host, market, run, routed, config)); }
  std::vector<Call> calls_now() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  json state() {
    std::lock_guard lock(run->mutex);
    return run->flush.state(clk.now_ms());
  }
  // Moves time on in steps while every task sleeps (`sleepers` wake-ups pending), up to `target_ms`
  // of wall time.
  bool run_to(int64_t target_ms, size_t sleepers, int64_t step = 250) {
    while (clk.now_ms() < target_ms) {
      if (!eventually([&] { return clk.pending() >= sleepers; })) return false;
      clk.advance(std::min(step, target_ms - clk.now_ms()));
    }
    return eventually([&] { return clk.pending() >= sleepers; });
  }

  base::VirtualClock clk{kStart};
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  std::shared_ptr<market::Market> market;
  // Uses Limits{} rather than the environment-derived limits, so the outcome does not depend on
  // the environment.
  std::shared_ptr<Run> run = std::make_shared<Run>(Limits{});
  FlushConfig config;
  Routed routed;
  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::vector<std::string> failing;
  std::atomic<bool> low{false};
  net::ScopedTask eval_task;
  net::ScopedTask seed_task;
};

TEST(FlushPrices, LiveUsdtCryptoPerpetuals) {
  market::Detector d;
  const int64_t now = kStart;
  // An age of 599,999 ms is just inside the stale limit, and BUSDT at 600,000 is just outside it.
  d.on_ticker("AUSDT", now - 599'999, 2, 0, 7);
  d.on_ticker("BUSDT", now - 600'000, 2, 0, 7);  // stale
  // Filtered out by the USDT suffix rule.
  d.on_ticker("CUSDC", now, 2, 0, 7);
  // Filtered out by the underscore rule.
  d.on_ticker("D_USDT", now, 2, 0, 7);
  // Kept: four characters is the shortest name allowed.
  d.on_ticker("USDT", now, 2, 0, 7);
  d.on_ticker("EUSDT", now, 2, 0, 7);
  d.tradfi.insert("EUSDT");
  // A mark price alone leaves no positive tick price, so the coin is skipped.
  d.on_mark("FUSDT", 0, now, 0);  // no price yet
  const auto got = prices(d, now);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ((std::tuple{got[0].symbol, got[0].price, got[0].volume_usd}), (std::tuple{std::string("AUSDT"), 2.0, 7.0}));
  EXPECT_EQ(got[1].symbol, "USDT") << "four characters are enough";
}

TEST(FlushSeeding, WaitsForTheFeedThenBatchesOfEightLargestFirst) {
  Rig r;
  // Volumes run from 1e6 to 1e7, so C9USDT is the largest and C0USDT the smallest.
  for (int i = 0; i < 10; ++i) r.set_price("C" + std::to_string(i) + "USDT", 1, 1e6 * (i + 1));
  r.failing = {"C8USDT"};
  r.start_seed();
  // Before priming, seeding only sleeps primed_wait_ms, so one pending timer is the expected
  // sleeper.
  ASSERT_TRUE(r.run_to(kStart + 6'000, 1, 50));
  EXPECT_TRUE(r.calls_now().empty()) << "nothing before the market feed is primed";
  r.market->set_primed();
  ASSERT_TRUE(r.run_to(kStart + 12'000, 1, 50));
  const auto calls = r.calls_now();
  // The first batch of 8 is C9 down to C2, and C8 fails. The next round asks only for C1 and C0,
  // because C8 is waiting for its retry. That makes 8 + 2 = 10 calls.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].url, "https://fapi.test/fapi/v1/klines?symbol=C9USDT&interval=15m&limit=499");
  EXPECT_EQ(calls[1].url, "https://fapi.test/fapi/v1/klines?symbol=C8USDT&interval=15m&limit=499");
  EXPECT_EQ(calls[7].url, "https://fapi.test/fapi/v1/klines?symbol=C2USDT&interval=15m&limit=499");
  for (const auto& c : calls) EXPECT_EQ(c.prio, reliability::Prio::scan);
  // The 150 ms gap is checked only inside the first batch. Between batches the round restarts.
  for (size_t i = 1; i < 8; ++i) EXPECT_EQ(calls[i].steady - calls[i - 1].steady, 150) << i;
  EXPECT_EQ(r.state()["ready"], 9) << "the failed coin waits a minute";
  {
    std::lock_guard lock(r.run->mutex);
    EXPECT_FALSE(r.run->flush.coins["C8USDT"].seeded);
    EXPECT_GT(r.run->flush.coins["C8USDT"].retry_at, kStart);
  }
  // A minute later it is asked again, and then the list is empty: the task idles.
  {
    std::lock_guard lock(r.mutex);
    r.failing.clear();
  }
  // Once the retry time has passed, C8 is asked for again (call 11). After that unfilled() returns
  // nothing and seeding idles.
  ASSERT_TRUE(r.run_to(kStart + 80'000, 1, 250));
  EXPECT_EQ(r.calls_now().size(), 11u);
  EXPECT_EQ(r.state()["ready"], 10);
}

TEST(FlushSeeding, LowScanBudgetDropsTheBatch) {
  Rig r;
  for (int i = 0; i < 4; ++i) r.set_price("C" + std::to_string(i) + "USDT", 1, 1e6 * (i + 1));
  r.market->set_primed();
  r.low = true;
  r.start_seed();
  // Each round waits budget_wait_ms on the first symbol and then drops the batch, so no fetch is
  // ever made.
  ASSERT_TRUE(r.run_to(kStart + 20'000, 1));
  EXPECT_TRUE(r.calls_now().empty());
  r.low = false;
  ASSERT_TRUE(r.run_to(kStart + 30'000, 1));
  // Once the budget recovers, all four coins are fetched in one batch.
  EXPECT_EQ(r.calls_now().size(), 4u);
}

// 120 coins: ten most traded, 109 too small to signal, and one small cap. Seeded from klines, they
// drop 5 % together (a flush starts, the small cap signals), then recover (the flush ends).
TEST(FlushFeed, ScriptedMarketGivesStartSignalAndEndAsStoredRows) {
  Rig r;
  std::vector<std::pair<std::string, double>> coins;
  for (int i = 0; i < 10; ++i) coins.push_back({"BIG" + std::to_string(i) + "USDT", 1e9});
  for (int i = 0; i < 109; ++i) coins.push_back({"FIL" + std::to_string(100 + i) + "USDT", 1e6});
  coins.push_back({"SIGUSDT", 5e6});
  auto set_all = [&](double price) {
    for (const auto& [s, v] : coins) r.set_price(s, price, v);
  };
  set_all(100);
  r.market->set_primed();
  r.start_eval();
  r.start_seed();
  // Two sleepers: the evaluation interval and the seeding task. The 120 coins need 15 batches of
  // 8.
  ASSERT_TRUE(r.run_to(kStart + 25'000, 2, 50));
  EXPECT_EQ(r.calls_now().size(), 120u);
  EXPECT_EQ(r.state()["ready"], 120);
  EXPECT_EQ(r.state()["total"], 120);

  // kStart rounded down to the start of its minute.
  const int64_t minute = kStart / 60'000 * 60'000;  // 12:07
  ASSERT_TRUE(r.run_to(minute + 61'000, 2));         // 12:08:01: minute 12:07 evaluated from the kline bars
  EXPECT_EQ(r.state()["coins"], 120);
  EXPECT_EQ(r.state()["warming_up"], false);
  EXPECT_NEAR(r.state()["market_pct"].get<double>(), 0, 1e-9);

  ASSERT_TRUE(r.run_to(minute + 90'000, 2));  // 12:08:30
  set_all(95);
  ASSERT_TRUE(r.run_to(minute + 150'000, 2));  // 12:09:30: minute 12:08 started a flush
  EXPECT_EQ(r.state()["active"], true);
  set_all(100);
  ASSERT_TRUE(r.run_to(minute + 181'000, 2));  // 12:10:01: minute 12:09 ended it
  ASSERT_TRUE(eventually([&] { return r.host->emitted().size() >= 3; }));

  const auto emitted = r.host->emitted();
  ASSERT_EQ(emitted.size(), 3u);
  std::vector<std::string> types;
  for (const auto& e : emitted) {
    EXPECT_EQ(e.event, "feed");
    EXPECT_EQ(e.payload["kind"], "flush");
    types.push_back(e.payload["ev"]["type"]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"start", "signal", "end"}));
  const json& signal = emitted[1].payload["ev"];
  // The flush start and the signal both carry this ts. The id follows the pattern
  // "fg-<ts>-<symbol>".
  const int64_t ts = minute + 120'000;
  EXPECT_EQ(signal["symbol"], "SIGUSDT");
  EXPECT_EQ(signal["id"], "fg-" + std::to_string(ts) + "-SIGUSDT");
  // After flat prices, a pure drop leaves the average gain at zero and the loss positive: 100 -
  // 100 / (0 + 1) = 0.
  EXPECT_EQ((std::tuple{signal["trigger"], signal["window_min"], signal["rsi"]}), (std::tuple{json("dump"), json(15), json(0.0)}));
  EXPECT_EQ(emitted[2].payload["ev"]["started"], ts);
  EXPECT_EQ(emitted[2].payload["ev"]["minutes"], 1);

  const auto rows = r.host->db().get_feed("flush", 0, 10);
  ASSERT_EQ(rows.size(), 3u);
  // The stored row is the dump of the very object that was emitted.
  EXPECT_EQ(json::parse(rows[0]), emitted[2].payload["ev"]) << "newest first, the emitted value itself";
  EXPECT_EQ(r.host->db().get_feed_sym("flush", "SIGUSDT", 10), (std::vector<std::string>{signal.dump()}));
  // store_and_push writes an empty symbol for events without one, which is why start and end are
  // found under "".
  EXPECT_EQ(r.host->db().get_feed_sym("flush", "", 10).size(), 2u) << "start and end carry no symbol";
  const auto logged = Logs::get().matching("flush: {");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[1], "INFO tarnwick::feeds::flush flush: " + signal.dump());
  // The flush ends one minute after it starts, with one signal.
  EXPECT_EQ(r.state()["last_flush"], (json{{"start", ts}, {"end", ts + 60'000}, {"depth_pct", emitted[2].payload["ev"]["depth_pct"]}, {"signals", 1}}));
}

TEST(FlushCommand, StateWithConnectedAndTheEventsOfAWeek) {
  base::VirtualClock clk{kStart};
  auto host = std::make_shared<TestHost>(clk);
  Cells cells(testing::without_tasks());
  // false: creating the cell does not spawn any tasks.
  FlushCell cell(false);
  // One millisecond more than a week (604,800,000 ms) old, so it falls outside the history window.
  host->db().put_feed(kStart - 604'800'001, "flush", "", R"({"type":"start","ts":1})");
  host->db().put_feed(kStart - 1'000, "flush", "", R"({"type":"end","ts":2})");
  host->db().put_feed(kStart - 500, "flush", "AUSDT", R"({"type":"signal","ts":3})");
  Logs::get().clear();
  const json got = flush_get(cells, cell, host);
  EXPECT_EQ(Logs::get().matching("overview flush: started").size(), 1u);
  for (const char* key : {"active", "coins", "connected", "depth_pct", "events", "last_flush", "market_pct", "ready", "rule",
                          "signals_now", "since", "threshold_pct", "total", "ts", "warming_up"})
    EXPECT_TRUE(got.contains(key)) << key;
  // The 13 keys of the Flush state plus "connected" and "events".
  EXPECT_EQ(got.size(), 15u);
  EXPECT_EQ(got["connected"], false);
  EXPECT_EQ(got["ts"], kStart);
  EXPECT_EQ(got["threshold_pct"], -3.0);
  // Newest first. The row older than a week is left out.
  EXPECT_EQ(got["events"], json::parse(R"([{"type":"signal","ts":3},{"type":"end","ts":2}])"));
  // get() and if_created() hand out the same Run once it exists.
  EXPECT_EQ(cell.get(cells, host), cell.if_created());
  flush_get(cells, cell, host);
  EXPECT_EQ(Logs::get().matching("overview flush: started").size(), 1u) << "created once";
}

}  // namespace
}  // namespace tw::feeds::flush
