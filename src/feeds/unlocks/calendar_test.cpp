/*
 * Exercises the calendar task on a virtual clock with a scripted dataset client and a scripted
 * exchange fetch. Covered are status notes and caching across good and failed downloads, reuse of
 * a stored cache by format version, which unlock days the opens pass asks about, pruning, the
 * budget cut, candle parsing, the loop's sleeps and the price announcement. Rig wires these into
 * an Outside and runs single wakes with block_on. The run and announce tests spawn tasks, move the
 * clock by hand and use eventually to wait for the timer each step registers.
 */
#include "feeds/unlocks/calendar.h"

#include "fakes/defillama_fake.h"
#include "feeds/market.h"
#include "feeds/unlocks/test_support.h"
#include "feeds/unlocks/unlocks.h"
#include "json/json.h"
#include "store/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tw::feeds::unlocks {
namespace {

using nlohmann::json;
using testing::dataset_event;
using testing::eventually;
using testing::ScriptedFetch;
using testing::ScriptedHttp;
using testing::TestHost;
using Logs = feeds::testing::Logs;

// A fixed now; the scripted index is built around it, so the tests' event times are offsets from
// it.
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kDay = 86'400'000;
constexpr std::string_view kFapi = "https://fapi.test";

// The index the scripted client serves; the tests expect five events of three coins from it.
const std::string kIndex = fakes::DefillamaFake::emissions_index(kNow);

// The task's world on a virtual clock: a scripted dataset client, a scripted Binance and the prices.
struct Rig {
  // Clears the logs so matches count only this test's lines. A zero kline gap lets a pass finish
  // without clock advances, and one successful download is scripted by default.
  Rig() {
    Logs::get().clear();
    config.fapi_base = std::string(kFapi);
    config.kline_gap_ms = 0;
    http->script({ScriptedHttp::ok(json::parse(kIndex))});
  }
  ~Rig() {
    // A spawned task is stopped while the host it runs on still exists.
    if (task.handle().valid()) feeds::testing::stop(task, host);
  }

  Outside out() {
    Outside o;
    o.http = http;
    o.fetch = binance.fetch();
    // The budget reads as low once the exchange has seen low_after requests; -1 keeps it high.
    o.budget_low = [this] { return low_after >= 0 && static_cast<int64_t>(binance.urls().size()) >= low_after; };
    o.ticks = [this] {
      std::lock_guard lock(mutex);
      return prices;
    };
    return o;
  }
  // One wake on the host's runtime, blocking until it returns the sleep it chose.
  int64_t wake_once() { return host->runtime().block_on(wake(*host, *u, config, out())); }
  std::vector<std::string> emitted() const {
    std::vector<std::string> names;
    for (const auto& e : host->emitted()) names.push_back(e.event);
    return names;
  }
  void set_prices(Ticks t) {
    std::lock_guard lock(mutex);
    prices = std::move(t);
  }

  // clk is declared before host, which is built on it, so member order keeps the clock alive
  // first.
  base::VirtualClock clk{kNow};
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  ScriptedFetch binance;
  std::shared_ptr<Unlocks> u = std::make_shared<Unlocks>();
  CalendarConfig config;
  std::mutex mutex;
  Ticks prices = {{"LINKUSDT", 18.4}};
  std::atomic<int64_t> low_after{-1};  // the budget turns low after this many requests
  net::ScopedTask task;
};

// The exact URL the opens pass builds for one day: startTime is the day's start and limit is 1.
std::string kline_url(std::string_view symbol, int64_t ts) {
  return std::string(kFapi) + "/fapi/v1/klines?symbol=" + std::string(symbol) + "&interval=1d&startTime=" +
         std::to_string(day_start(ts)) + "&limit=1";
}

TEST(CalendarWake, StatusNotesFollowTheDownloads) {
  Rig r;
  r.http->script({ScriptedHttp::status(503)});
  // With no earlier dataset, the failure is not ok, the wait is retry_ms and no opens pass runs.
  EXPECT_EQ(r.wake_once(), 600'000);
  EXPECT_EQ(r.u->status(), (Status{false, "DefiLlama did not answer (HTTP 503 Service Unavailable), retrying"}));
  EXPECT_EQ(Logs::get().matching("WARN tarnwick::feeds::unlocks unlocks: download failed: HTTP 503 Service Unavailable").size(), 1u);
  EXPECT_TRUE(r.binance.urls().empty()) << "no opens pass after a failed download";
  EXPECT_TRUE(r.emitted().empty());

  r.http->script({ScriptedHttp::ok(json::parse(kIndex))});
  r.set_prices({});
  // The download succeeds, but empty prices cut the opens pass, so the one-minute wait follows.
  EXPECT_EQ(r.wake_once(), 60'000) << "no prices yet";
  EXPECT_EQ(r.u->status(), (Status{true, "3 coins"}));
  EXPECT_EQ(r.u->fetched(), kNow);
  EXPECT_EQ(r.u->events().size(), 5u);
  EXPECT_EQ(Logs::get().matching("INFO tarnwick::feeds::unlocks unlocks: 5 cliff unlocks of 3 coins").size(), 1u);
  EXPECT_EQ(r.emitted(), std::vector<std::string>{"unlocks"});
  auto stored = cache_from_text(r.host->db().kv_get(kCacheKey).value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ver, 2u);
  EXPECT_EQ(stored->fetched, kNow);
  EXPECT_EQ(stored->events, r.u->events());
  // back() is the successful download; the failed one came before it.
  const net::HttpRequest request = r.http->requests().back();
  EXPECT_EQ(request.url, DownloadConfig().datasets_base + "/emissionsIndex");
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(120'000));
  // A body cap of 256 MiB, that is 268,435,456 bytes.
  EXPECT_EQ(request.max_body_bytes, size_t{256} << 20);

  // One millisecond before refresh_ms the dataset is still fresh; at exactly refresh_ms it is
  // downloaded again.
  r.clk.advance(21'600'000 - 1);
  r.wake_once();
  EXPECT_EQ(r.http->count(), 2u) << "fresh for 6 hours";
  r.clk.advance(1);
  r.http->script({ScriptedHttp::status(503)});
  EXPECT_EQ(r.wake_once(), 600'000);
  EXPECT_EQ(r.http->count(), 3u);
  EXPECT_EQ(r.u->status(), (Status{true, "refresh failed (HTTP 503 Service Unavailable), showing the last download"}));
  EXPECT_EQ(r.u->events().size(), 5u) << "the last download stays";
  EXPECT_EQ(r.u->fetched(), kNow);

  // A 200 whose body is not JSON counts as a failed refresh, like a transport error.
  r.http->script({ScriptedHttp::status(200)});  // body "down"
  r.wake_once();
  EXPECT_TRUE(r.u->status().note.starts_with("refresh failed (not JSON: ")) << r.u->status().note;
  r.http->script({Result<net::HttpResponse>(fail("GET x: Couldn't connect to server"))});
  r.wake_once();
  EXPECT_EQ(r.u->status().note, "refresh failed (GET x: Couldn't connect to server), showing the last download");
}

TEST(CalendarWake, AStoredCacheOfAnOlderFormatIsShownAndDownloadedAgain) {
  Rig r;
  const std::vector<Event> old = {dataset_event("old", "OLD", kNow - kDay)};
  (void)r.host->db().kv_set(kCacheKey, cache_text({1, kNow - 1000, old}));
  r.u = Unlocks::from_store(r.host->db());
  EXPECT_EQ(r.u->all(), old) << "at once";
  r.wake_once();
  EXPECT_EQ(r.http->count(), 1u);
  EXPECT_EQ(r.u->status().note, "3 coins");

  (void)r.host->db().kv_set(kCacheKey, cache_text({2, kNow - 1000, old}));
  r.u = Unlocks::from_store(r.host->db());
  r.wake_once();
  EXPECT_EQ(r.http->count(), 1u) << "a current cache of a minute ago is fresh";
  EXPECT_EQ(r.u->status(), (Status{true, "from the last download"}));
}

struct Opens_ : ::testing::Test {
  Opens_() {
    // a exactly 30 days back and c exactly now are in; b is one millisecond older and d one
    // millisecond later, so both are out. e twice on one day collapses to one request, and a two
    // days back is a second day for a. NOPE has no perpetual, and x, by the message below, falls
    // outside the band.
    r.u->set_dataset({dataset_event("a", "A", kNow - 2'592'000'000), dataset_event("b", "B", kNow - 2'592'000'001),
                      dataset_event("c", "C", kNow), dataset_event("d", "D", kNow + 1),
                      dataset_event("e", "E", day_start(kNow - 3 * kDay) + 5),
                      dataset_event("e", "E", day_start(kNow - 3 * kDay) + 9),
                      dataset_event("a", "A", kNow - 2 * kDay), dataset_event("n", "NOPE", kNow - kDay),
                      dataset_event("x", "X", kNow - kDay, 100, 1000)},
                     kNow);
    // Every price is 1 except 1000EUSDT; the expected URLs show e matched to EUSDT.
    r.set_prices({{"AUSDT", 1}, {"BUSDT", 1}, {"CUSDT", 1}, {"DUSDT", 1}, {"EUSDT", 1}, {"XUSDT", 1}, {"1000EUSDT", 5000}});
  }
  Pass pass() { return r.host->runtime().block_on(fill_opens(*r.host, *r.u, r.config, r.out())); }
  Rig r;
};

TEST_F(Opens_, AskOncePerSymbolAndDayForTheLast30Days) {
  EXPECT_EQ(pass(), Pass::complete);
  // Requests come in sorted order, by symbol first and then by time.
  EXPECT_EQ(r.binance.urls(), (std::vector<std::string>{kline_url("AUSDT", kNow - 2'592'000'000),
                                                          kline_url("AUSDT", kNow - 2 * kDay), kline_url("CUSDT", kNow),
                                                          kline_url("EUSDT", kNow - 3 * kDay)}))
      << "exactly 30 days back and exactly now are in; no perpetual, or one outside the band, gives no request";
  for (auto prio : r.binance.prios()) EXPECT_EQ(prio, reliability::Prio::scan);
  EXPECT_EQ(r.u->opens().size(), 4u);
  // The stored open is 1.5, the value the scripted exchange answers.
  EXPECT_EQ(r.u->opens().at(open_key("CUSDT", kNow)), 1.5);
  EXPECT_EQ(r.emitted(), std::vector<std::string>{"unlocks"});
  auto stored = json::parse(r.host->db().kv_get(kOpensKey).value_or("null"));
  EXPECT_EQ(stored.size(), 4u);

  EXPECT_EQ(pass(), Pass::complete);
  EXPECT_EQ(r.binance.urls().size(), 4u) << "known opens are not asked again";
  EXPECT_EQ(r.emitted().size(), 1u) << "nothing added, nothing announced";
}

TEST_F(Opens_, UselessAnswersAddNothingAndComeBack) {
  // A failure, a zero open and a numeric open each yield nothing, since first_open wants a
  // positive text.
  r.binance.answer = [](const std::string& url) -> Result<json> {
    if (url.find("AUSDT") != std::string::npos) return fail("HTTP 500");
    if (url.find("CUSDT") != std::string::npos) return json::parse(R"([[0, "0"]])");
    return json::parse(R"([[0, 1.5]])");  // a number, not a text
  };
  EXPECT_EQ(pass(), Pass::complete);
  EXPECT_TRUE(r.u->opens().empty());
  EXPECT_TRUE(r.emitted().empty());
  EXPECT_FALSE(r.host->db().kv_get(kOpensKey));
  EXPECT_EQ(pass(), Pass::complete);
  // Nothing was learned, so the second pass asks the same four again, eight in all.
  EXPECT_EQ(r.binance.urls().size(), 8u);
}

TEST_F(Opens_, OldAndBadKeysArePrunedWhenAPassAdds) {
  // The 31-day prune edge: a key exactly at keep survives, one a millisecond older goes.
  const int64_t keep = kNow - 2'678'400'000;
  r.u->with_opens([&](Opens& o) {
    o["OLDUSDT:" + std::to_string(keep - 1)] = 1;
    o["EDGEUSDT:" + std::to_string(keep)] = 1;
    o["BAD:soon"] = 1;
    o["nocolon"] = 1;
  });
  r.binance.answer = [](const std::string&) -> Result<json> { return fail("down"); };
  pass();
  // The first pass only fails, so nothing is added and nothing is pruned.
  EXPECT_EQ(r.u->opens().size(), 4u) << "nothing added: nothing pruned";
  r.binance.answer = [](const std::string&) -> Result<json> { return json::parse(R"([[0, "2"]])"); };
  pass();
  const Opens opens = r.u->opens();
  EXPECT_FALSE(opens.contains("OLDUSDT:" + std::to_string(keep - 1)));
  EXPECT_TRUE(opens.contains("EDGEUSDT:" + std::to_string(keep)));
  EXPECT_FALSE(opens.contains("BAD:soon"));
  EXPECT_FALSE(opens.contains("nocolon"));
  // The five are the edge key plus the four opens just added.
  EXPECT_EQ(opens.size(), 5u);
}

TEST_F(Opens_, ALowBudgetCutsThePassAndTheNextWakeIsAMinuteAway) {
  // The check before the second request sees one request made and ends the pass as cut_short.
  r.low_after = 1;
  EXPECT_EQ(r.wake_once(), 60'000);
  EXPECT_EQ(r.binance.urls().size(), 1u);
  EXPECT_EQ(r.u->opens().size(), 1u);
  EXPECT_EQ(r.emitted(), std::vector<std::string>{"unlocks"}) << "what it added is kept and announced";
  r.low_after = -1;
  // With the budget back, the next wake asks for the remaining three days and then sleeps an hour.
  EXPECT_EQ(r.wake_once(), 3'600'000);
  EXPECT_EQ(r.binance.urls().size(), 4u);
  r.set_prices({});
  r.u->with_opens([](Opens& o) { o.clear(); });
  EXPECT_EQ(r.wake_once(), 60'000);
  EXPECT_EQ(r.binance.urls().size(), 4u) << "no prices, no requests";
}

TEST(Klines, DailyCandlesAtTheUserPriority) {
  ScriptedFetch binance;
  binance.answer = [](const std::string&) -> Result<json> {
    // Only the first two rows are kept. The others cover a non-numeric open, a fractional time, a
    // time beyond int64, a non-array, a four-field row and non-finite open or close values.
    return json::parse(R"([[1000, "1.5", "2", "1", "1.75"], [2000, 3, 0, 0, 4], [3000, "x", 0, 0, 1], [4.5, 1, 0, 0, 1],
                           [18446744073709551615, 1, 0, 0, 1], "row", [5000, 1, 0, 0], [6000, "nan", 0, 0, 1],
                           [7000, 1, 0, 0, "inf"], [8000, "2", 0, 0, "-infinity"]])");
  };
  net::Runtime rt;
  // A count of 0 is raised to limit 1; the second call's 500 is cut to 60.
  auto got = rt.block_on(klines(binance.fetch(), "https://f", "XUSDT", 77, 0));
  EXPECT_EQ(got, (std::vector<std::tuple<int64_t, double, double>>{{1000, 1.5, 1.75}, {2000, 3, 4}}));
  rt.block_on(klines(binance.fetch(), "https://f", "XUSDT", 77, 500));
  EXPECT_EQ(binance.urls(), (std::vector<std::string>{"https://f/fapi/v1/klines?symbol=XUSDT&interval=1d&startTime=77&limit=1",
                                                      "https://f/fapi/v1/klines?symbol=XUSDT&interval=1d&startTime=77&limit=60"}));
  EXPECT_EQ(binance.prios(), (std::vector<reliability::Prio>{reliability::Prio::user, reliability::Prio::user}));
  for (const char* bad : {"x&limit=1000", "ABC/../", "", "ÄUSDT"})
    EXPECT_TRUE(rt.block_on(klines(binance.fetch(), "https://f", bad, 77, 5)).empty()) << bad;
  EXPECT_EQ(binance.urls().size(), 2u) << "a symbol outside the canonical form is never sent";
}

TEST(CalendarRun, RetriesEveryTenMinutesThenWakesHourly) {
  Rig r;
  r.config.kline_gap_ms = 300;
  r.http->script({ScriptedHttp::status(503)});
  r.task = r.host->runtime().spawn(run(r.host, r.u, r.config, r.out()));
  // The first download failed, and its ten-minute timer is the only one pending.
  ASSERT_TRUE(eventually([&] { return r.http->count() == 1 && r.clk.pending() == 1; }));
  // One millisecond short of retry_ms, so the short real sleep shows that no second download
  // starts.
  r.clk.advance(600'000 - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(r.http->count(), 1u);
  r.http->script({ScriptedHttp::ok(json::parse(kIndex))});
  r.clk.advance(1);
  ASSERT_TRUE(eventually([&] { return r.http->count() == 2 && r.u->status().ok; }));
  // The opens pass asks for the Chainlink unlock of 10 days ago, then waits 300 ms, then an hour.
  ASSERT_TRUE(eventually([&] { return r.binance.urls().size() == 1 && r.clk.pending() == 1; }));
  // The only candidate is the day ten days before today's start; the 300 ms gap timer follows it.
  EXPECT_EQ(r.binance.urls()[0], kline_url("LINKUSDT", day_start(kNow) - 10 * kDay));
  r.clk.advance(300);
  ASSERT_TRUE(eventually([&] { return r.u->opens().size() == 1 && r.clk.pending() == 1; }));
  // One millisecond short of the hour, neither a new download nor a new open request is made.
  r.clk.advance(3'600'000 - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(r.http->count(), 2u);
  EXPECT_EQ(r.binance.urls().size(), 1u);
}

TEST(AnnouncePrices, OnceTheFeedIsPrimedOrAfterAMinute) {
  base::VirtualClock clk;
  auto host = std::make_shared<TestHost>(clk);
  auto market = std::make_shared<market::Market>(market::LiveRules{});
  net::ScopedTask task = host->runtime().spawn(announce_prices(host, market, CalendarConfig{}));
  // 119 half-second checks pass with an unprimed market, and nothing is emitted.
  for (int i = 0; i < 119; ++i) {
    ASSERT_TRUE(eventually([&] { return clk.pending() == 1; }));
    clk.advance(500);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(host->emitted().empty());
  ASSERT_TRUE(eventually([&] { return clk.pending() == 1; }));
  // The 120th wait ends the checks, so the event goes out although the market was never primed.
  clk.advance(500);
  ASSERT_TRUE(eventually([&] { return host->emitted().size() == 1; }));
  EXPECT_EQ(host->emitted()[0].event, "unlocks");

  auto primed = std::make_shared<market::Market>(market::LiveRules{});
  primed->set_primed();
  // A primed market stops the loop at its first check, so the event follows without any clock
  // advance.
  task = host->runtime().spawn(announce_prices(host, primed, CalendarConfig{}));
  ASSERT_TRUE(eventually([&] { return host->emitted().size() == 2; })) << "at once";
  feeds::testing::stop(task, host);
}

}  // namespace
}  // namespace tw::feeds::unlocks
