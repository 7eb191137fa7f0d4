/*
 * Tests Net against a scripted Wire on a virtual clock. The Script answers each URL with a
 * function the test chooses and records which URLs were asked and at what clock time. Pauses,
 * paging cursors and request counts can therefore be checked exactly. The `run` helper spawns a
 * task on the host's runtime and moves the clock until the task finishes. The tests cover which
 * failures are retried, the fast failure when offline, cancelling during a pause, the budget wait,
 * and the paging and parsing rules of each series reader.
 */
#include "analyzer/net.h"

#include <gtest/gtest.h>

#include "analyzer/runner.h"
#include "analyzer/test_support.h"
#include "fakes/fake_server.h"
#include "feeds/test_support.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;
using namespace testing;
using feeds::testing::eventually;

// One minute in ms: the step of 1m candles and of mark and index points.
constexpr int64_t kMin = 60'000;

class NetTest : public ::testing::Test {
 protected:
  // Shared by the host and the script, so Net's pauses and the request times the script records
  // use the one clock the tests move.
  base::VirtualClock clock;
  std::shared_ptr<feeds::testing::TestHost> host = std::make_shared<feeds::testing::TestHost>(clock);
  // The run's cancel flag; setting it makes later requests end with "cancelled".
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Script> script = std::make_shared<Script>(clock);

  // Each Net built here shares the fixture's host, cancel flag and script. `budget` is the trade
  // page budget, and 0 means none.
  std::shared_ptr<Net> make(std::function<std::optional<std::string>()> budget_low = {}, uint64_t budget = 0) {
    return std::make_shared<Net>(host, cancel, budget, scripted_wire(script, std::move(budget_low)));
  }

  // Runs `task` on the host's run time while the test moves the clock.
  template <class T>
  T run(net::Task<T> task, int64_t step_ms = 100) {
    // Held through a shared pointer, so the spawned coroutine and the test can both reach the
    // slot.
    auto slot = std::make_shared<std::optional<T>>();
    auto body = [](net::Task<T> t, std::shared_ptr<std::optional<T>> out) -> net::Task<void> {
      T value = co_await std::move(t);
      *out = std::move(value);
    };
    host->runtime().spawn(body(std::move(task), slot));
    // Moves the clock in steps of step_ms until the slot is filled; larger steps shorten tests
    // with long pauses.
    EXPECT_TRUE(drive(clock, [&] { return slot->has_value(); }, step_ms));
    return std::move(**slot);
  }
};

TEST_F(NetTest, ClientErrorsAndRefusalsAreNotRetried) {
  auto net = make();
  // Each of these texts ends `get` after one request: a 4xx, a cancel and "not allowed" are all
  // final.
  for (const char* e : {"HTTP 404 Not Found", "HTTP 400 {\"code\":-1121}", "cancelled", "host not allowed"}) {
    const size_t before = script->urls().size();
    script->answer_with([e](const std::string&) { return fail(e); });
    auto got = run(net->get("https://fapi.test/fapi/v1/x"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, e);
    // Compared with the count taken before, because the script's URL list keeps growing across the
    // loop.
    EXPECT_EQ(script->urls().size(), before + 1) << e;
  }
}

TEST_F(NetTest, ServerErrorsRetryThirteenTimesWithGrowingPauses) {
  auto net = make();
  script->answer_with([](const std::string&) { return fail("HTTP 503 busy"); });
  // 500 ms steps keep the drive short across 390 s of pauses (5 + 10 + … + 55 + 60 s).
  auto got = run(net->get("https://fapi.test/fapi/v1/x"), 500);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "HTTP 503 busy");
  auto times = script->times();
  // One first attempt plus max_retries = 12 retries.
  ASSERT_EQ(times.size(), 13u);
  std::vector<int64_t> pauses;
  for (size_t i = 1; i < times.size(); ++i) pauses.push_back(times[i] - times[i - 1]);
  // Pause n is n × 5 s, and the twelfth reaches the 60 s cap exactly.
  EXPECT_EQ(pauses, (std::vector<int64_t>{5000, 10000, 15000, 20000, 25000, 30000, 35000, 40000, 45000, 50000, 55000, 60000}));

  // A failure that passes is retried until the answer comes.
  int calls = 0;
  script->answer_with([&](const std::string&) -> Result<json> {
    // Two timeouts, then an answer: an error text not on the final list is retried.
    if (++calls < 3) return fail("timed out");
    return json{{"ok", true}};
  });
  EXPECT_EQ(run(net->get("https://fapi.test/fapi/v1/x"), 500), (json{{"ok", true}}));
}

TEST_F(NetTest, NoConnectionBeforeAnyAnswerEndsAtOnceAfterwardsItIsRetried) {
  const std::string refused =
      "GET https://fapi.test/fapi/v1/exchangeInfo: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
  // Both texts contain a connection-failure fragment, and each fresh Net has had no answer yet.
  for (const std::string& e : {refused, std::string("GET https://fapi.test/x: Could not resolve host: fapi.test")}) {
    // A new Net for each text, so `answered_` starts false every time.
    auto net = make();
    script->answer_with([e](const std::string&) { return fail(e); });
    const size_t before = script->urls().size();
    auto got = run(net->get("https://fapi.test/fapi/v1/exchangeInfo"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "cannot reach Binance: " + e);
    EXPECT_EQ(script->urls().size(), before + 1) << "no pauses, no second attempt";
  }
  // Once an answer came, the same failure is retried with the usual pauses.
  auto net = make();
  // Any successful answer, even an empty list, marks the Net as having been answered.
  script->answer_with([](const std::string&) -> Result<json> { return json::array(); });
  ASSERT_TRUE(run(net->get("https://fapi.test/fapi/v1/exchangeInfo")));
  int calls = 0;
  script->answer_with([&](const std::string&) -> Result<json> {
    if (++calls < 3) return fail(refused);
    return json{{"ok", true}};
  });
  EXPECT_EQ(run(net->get("https://fapi.test/fapi/v1/x"), 500), (json{{"ok", true}}));
  // Two refusals are retried, now that an answer has come, and the third call succeeds.
  EXPECT_EQ(calls, 3);
}

TEST_F(NetTest, ACancelDuringAPauseEndsWithinHalfASecond) {
  auto net = make();
  script->answer_with([](const std::string&) { return fail("HTTP 502"); });
  auto slot = std::make_shared<std::optional<Result<json>>>();
  auto body = [](std::shared_ptr<Net> n, std::shared_ptr<std::optional<Result<json>>> out) -> net::Task<void> {
    auto r = co_await n->get("https://fapi.test/fapi/v1/x");
    *out = std::move(r);
  };
  host->runtime().spawn(body(net, slot));
  ASSERT_TRUE(eventually([&] { return clock.pending() > 0; }));  // pausing after the first attempt
  const int64_t paused = clock.steady_ms();
  // Cancels 1200 ms into the first 5 s pause.
  clock.advance(1200);
  cancel->store(true);
  ASSERT_TRUE(drive(clock, [&] { return slot->has_value(); }, 100));
  EXPECT_EQ(slot->value().error().message, "cancelled");
  // The pause ends within one cancel_poll_ms slice of the cancel, 500 ms by default.
  EXPECT_LE(clock.steady_ms() - paused, 1200 + 500);
  // Still one request: the cancel ended the pause without another attempt.
  EXPECT_EQ(script->urls().size(), 1u);
  // A request of a cancelled run sends nothing.
  EXPECT_EQ(run(net->get("https://fapi.test/fapi/v1/y")).error().message, "cancelled");
  EXPECT_EQ(script->urls().size(), 1u);
}

// Goes through a real analyzer run, so the Waiting changes reach the emitted status events.
TEST_F(NetTest, WaitsWhileTheScanBudgetIsLow) {
  const int64_t t0 = clock.steady_ms();
  std::atomic<int> tests{0};
  auto budget_low = [&]() -> std::optional<std::string> {
    ++tests;
    // The budget is low for the first three seconds and free afterwards.
    if (clock.steady_ms() - t0 < 3000) return "rate_limited";
    return std::nullopt;
  };
  auto wire = scripted_wire(script, budget_low);
  auto body = [wire](RunCtx ctx) -> net::Task<Result<void>> {
    // The Net is built from the run's context, so it uses the run's host and cancel flag.
    auto n = std::make_shared<Net>(ctx.host, ctx.cancel, 0, wire);
    auto got = co_await n->get("https://fapi.test/fapi/v1/x");
    if (!got) co_return std::unexpected(got.error());
    co_return Result<void>{};
  };
  ASSERT_TRUE(analyzer_start(host, std::nullopt, body));
  ASSERT_TRUE(drive(clock, [&] { return status()["state"] != "running"; }));
  EXPECT_EQ(status()["state"], "done");
  // With a test every 800 ms, the first one to find the budget free is at 3200 ms, and only then
  // is the single request sent.
  EXPECT_EQ(script->times(), (std::vector<int64_t>{t0 + 3200}));
  EXPECT_EQ(tests.load(), 5);  // low at 0, 0.8, 1.6 and 2.4 s, free at 3.2 s
  std::vector<bool> waiting;
  ASSERT_TRUE(eventually([&] {
    waiting.clear();
    for (const auto& e : host->emitted())
      if (e.event == "analyzer") waiting.push_back(e.payload["waiting"]);
    return waiting.size() == 3;  // the finish's event follows its change
  }));
  // Each emitted event carries the whole status, so the finish event repeats `waiting` as false.
  EXPECT_EQ(waiting, (std::vector<bool>{true, false, false}));  // on, off, then the finish
  // Once the run is over, only the fixture holds the host, so the run's Net has been released.
  EXPECT_TRUE(eventually([&] { return host.use_count() == 1; }));
}

TEST_F(NetTest, KlinesPageByThousand) {
  auto net = make();
  const int64_t t0 = 1'700'000'040'000;
  // 1500 candles from t0; each page answers up to 1000 from its startTime.
  script->answer_with([&](const std::string& url) -> Result<json> {
    json rows = json::array();
    // The fake answers up to 1000 minutes from the requested startTime and stops at 1500 minutes
    // after t0.
    for (int64_t t = param_i64(url, "startTime"); t < t0 + 1500 * kMin && rows.size() < 1000; t += kMin)
      rows.push_back(kline_row(t, 100, 101));
    return rows;
  });
  // An empty range (start == end) sends no request.
  EXPECT_TRUE(run(net->klines("BTCUSDT", "1m", kMin, t0, t0, false))->empty());
  EXPECT_TRUE(script->urls().empty());

  auto bars = run(net->klines("BTCUSDT", "1m", kMin, t0, t0 + 1500 * kMin, false));
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->size(), 1500u);
  auto urls = script->urls();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], "https://fapi.test/fapi/v1/klines?symbol=BTCUSDT&interval=1m&startTime=1700000040000&endTime=" +
                         std::to_string(t0 + 1500 * kMin - 1) + "&limit=1000");
  // The last bar of page one is at t0 + 999 min, so the next cursor is one minute later.
  EXPECT_EQ(param_i64(urls[1], "startTime"), t0 + 999 * kMin + kMin);

  // `spot` switches both the base and the path.
  auto spot = run(net->klines("BTCUSDT", "1m", kMin, t0, t0 + 10 * kMin, true));
  EXPECT_EQ(path_of(script->urls().back()), "/api/v3/klines");
  EXPECT_TRUE(script->urls().back().starts_with("https://api.test/"));

  // The symbol is rejected before any request is built.
  EXPECT_EQ(run(net->klines("btc/usdt", "1m", kMin, t0, t0 + kMin, false)).error().message, "invalid symbol");
}

TEST_F(NetTest, KlinesStopAtAShortPageAndFailWithAPage) {
  auto net = make();
  const int64_t t0 = 1'700'000'040'000;
  script->answer_with([&](const std::string&) -> Result<json> {
    json rows = json::array();
    for (int i = 0; i < 1000; ++i) rows.push_back(kline_row(t0 + i * kMin, 100, 101));
    // One unreadable row leaves 999 that parse, fewer than 1000, so paging stops after one page
    // even though the range is 5000 minutes.
    rows[500][1] = "nan";
    return rows;
  });
  auto bars = run(net->klines("BTCUSDT", "1m", kMin, t0, t0 + 5000 * kMin, false));
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->size(), 999u);
  EXPECT_EQ(script->urls().size(), 1u);

  // An object answer is not a list: the call succeeds with no bars.
  script->answer_with([](const std::string&) { return json{{"code", -1}}; });
  EXPECT_TRUE(run(net->klines("BTCUSDT", "1m", kMin, t0, t0 + 5 * kMin, false))->empty());

  int page = 0;
  script->answer_with([&](const std::string& url) -> Result<json> {
    // The second page fails with a 4xx, which fails the whole call and drops the 1000 bars of page
    // one.
    if (++page == 2) return fail("HTTP 400 bad");
    json rows = json::array();
    for (int i = 0; i < 1000; ++i) rows.push_back(kline_row(param_i64(url, "startTime") + i * kMin, 100, 101));
    return rows;
  });
  EXPECT_EQ(run(net->klines("BTCUSDT", "1m", kMin, t0, t0 + 5000 * kMin, false)).error().message, "HTTP 400 bad");
}

TEST_F(NetTest, PagingEndsWhenAnAnswerDoesNotMoveTheCursor) {
  auto net = make();
  const int64_t t0 = 1'700'000'040'000;
  // A server that ignores startTime: the same full page from t0, every time.
  script->answer_with([&](const std::string& url) -> Result<json> {
    json rows = json::array();
    const bool mark = path_of(url) == "/fapi/v1/markPriceKlines";
    for (int i = 0; i < (mark ? 500 : 1000); ++i) {
      const int64_t t = t0 + i * kMin;
      rows.push_back(mark ? json::array({t, "1", "2", "0.5", "1.5", "0", t + 59'999, "0", 0, "0", "0", "0"})
                          : kline_row(t, 100, 101));
    }
    return rows;
  });
  auto bars = run(net->klines("BTCUSDT", "1m", kMin, t0, t0 + 5000 * kMin, false));
  ASSERT_TRUE(bars);
  // The second, identical page has every row before the new cursor, so nothing is kept, paging
  // stops and a stall is counted.
  EXPECT_EQ(bars->size(), 1000u) << "the page served again adds nothing";
  EXPECT_EQ(script->urls("/fapi/v1/klines").size(), 2u);
  EXPECT_EQ(net->stalls(), 1u);

  // The same holds for mark prices, with full pages of 500.
  auto mark = run(net->price_1m("mark", "BTCUSDT", t0, t0 + 5000 * kMin));
  EXPECT_EQ(mark.size(), 500u);
  EXPECT_EQ(script->urls("/fapi/v1/markPriceKlines").size(), 2u);
  EXPECT_EQ(net->stalls(), 2u);
}

TEST_F(NetTest, FuturesDataInFortyHourChunks) {
  auto net = make();
  const int64_t start = 1'700'000'000'000;
  const int64_t hour = 3'600'000;
  script->answer_with([&](const std::string& url) -> Result<json> {
    const int64_t a = param_i64(url, "startTime");
    // The chunk at 80 hours fails, so its span stays empty in the result.
    if (a == start + 80 * hour) return fail("HTTP 400 chunk");
    // Each chunk repeats the time of the previous chunk's last row, with another value.
    return json::array({json{{"timestamp", a - 300'000}, {"sumOpenInterestValue", "2.5"}, {"sumOpenInterest", "7"}},
                        json{{"timestamp", std::to_string(a)}, {"sumOpenInterestValue", 1.5}},
                        json{{"timestamp", a + 300'000}, {"sumOpenInterest", "7"}},
                        json{{"timestamp", 1.5}, {"sumOpenInterestValue", "1"}}, json("row")});
  });
  // 100 hours gives chunks at 0, 40 and 80 hours.
  auto oi = run(net->fd("oi", "BTCUSDT", start, start + 100 * hour));
  auto urls = script->urls();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], "https://fapi.test/futures/data/openInterestHist?symbol=BTCUSDT&period=5m&startTime=" +
                         std::to_string(start) + "&endTime=" + std::to_string(start + 40 * hour - 1) + "&limit=500");
  EXPECT_EQ(param_i64(urls[2], "endTime"), start + 100 * hour - 1);
  // Chunk 1: start - 5 min and start; chunk 2: its own two. Chunk 3 failed: a gap.
  ASSERT_EQ(oi.size(), 4u);
  // Chunk 1's first row lies 5 minutes before start; fd does not trim rows to [start, end).
  EXPECT_EQ(oi[0], (FdPoint{start - 300'000, 2.5, 7.0}));
  EXPECT_EQ(oi[1], (FdPoint{start, 1.5, std::nullopt}));  // no open interest in contracts: still a point
  EXPECT_EQ(oi[2], (FdPoint{start + 40 * hour - 300'000, 2.5, 7.0}));  // the first of equal times
  EXPECT_EQ(oi[3].t, start + 40 * hour);

  // A recorded answer checks the ttar path and its value field.
  script->answer_with([](const std::string&) { return json::parse(fakes::fixture("binance/docs_rest_usdm_topLongShortAccountRatio.json")); });
  auto ttar = run(net->fd("ttar", "BTCUSDT", start, start + hour));
  EXPECT_EQ(ttar, (std::vector<FdPoint>{{1583139600000, 1.8105, std::nullopt}, {1583139900000, 0.5576, std::nullopt}}));
  EXPECT_EQ(path_of(script->urls().back()), "/futures/data/topLongShortAccountRatio");
  // An empty range gives no chunks and no points.
  EXPECT_TRUE(run(net->fd("ttar", "BTCUSDT", start, start)).empty());
}

TEST_F(NetTest, FundingAndPrices) {
  auto net = make();
  const int64_t start = 1'700'000'000'000;
  script->answer_with([](const std::string&) {
    // Two good rows out of order, one with a numeric rate and one with a text time; the last two
    // are skipped.
    return json::parse(R"([{"fundingTime":1570636800000,"fundingRate":"0.00010000"},
                           {"fundingTime":1570608000000,"fundingRate":"-0.03750000"},
                           {"fundingTime":1570600000000,"fundingRate":0.0001},
                           {"fundingTime":"1570600000000","fundingRate":"0.1"}])");
  });
  auto funding = run(net->funding("BTCUSDT", start, start + 1000));
  // Sorted by time. The kept rows lie outside the requested range, because funding times are not
  // checked against it.
  EXPECT_EQ(funding, (std::vector<FundingPoint>{{1570608000000, -0.0375}, {1570636800000, 0.0001}}));
  EXPECT_EQ(script->urls().back(), "https://fapi.test/fapi/v1/fundingRate?symbol=BTCUSDT&startTime=1700000000000&endTime=1700000000999&limit=1000");

  // 500 mark points, then a failing page: the 500 stay.
  int page = 0;
  script->answer_with([&](const std::string& url) -> Result<json> {
    if (++page == 2) return fail("HTTP 400 gone");
    json rows = json::array();
    for (int i = 0; i < 500; ++i) {
      const int64_t t = param_i64(url, "startTime") + i * kMin;
      rows.push_back(json::array({t, "1", "2", "0.5", "1.5", "0", t + 59'999, "0", 0, "0", "0", "0"}));
    }
    // This 501st row does not read, so the page still counts exactly 500 readable rows and a
    // second page is asked for.
    rows.push_back(json::array({start, "1", "2", "0.5", 1.5}));  // a numeric close does not read
    return rows;
  });
  auto mark = run(net->price_1m("mark", "BTCUSDT", start, start + 2000 * kMin));
  // The second page fails, which ends the series with the 500 already read.
  EXPECT_EQ(mark.size(), 500u);
  EXPECT_EQ(mark.back(), (PricePoint{start + 499 * kMin, 1.5}));
  auto urls = script->urls("/fapi/v1/markPriceKlines");
  ASSERT_EQ(urls.size(), 2u);
  // The last point of page one is at start + 499 min, so the cursor moves to start + 500 min.
  EXPECT_EQ(param_i64(urls[1], "startTime"), start + 500 * kMin);

  script->answer_with([](const std::string&) { return json::array(); });
  // An empty page reads nothing, so the series ends at once.
  EXPECT_TRUE(run(net->price_1m("index", "BTCUSDT", start, start + kMin)).empty());
  EXPECT_EQ(script->urls().back(),
            "https://fapi.test/fapi/v1/indexPriceKlines?pair=BTCUSDT&interval=1m&startTime=1700000000000&endTime=1700000059999&limit=500");
}

// Aggregated trades of one second each from `from`, numbered from `first_id`.
json trade_page(int64_t from, uint64_t first_id, int count, int64_t step_ms = 1000) {
  // Trades at even positions are buyer-maker, so the first trade of each page has buyer_maker
  // true.
  json rows = json::array();
  for (int i = 0; i < count; ++i)
    rows.push_back({{"a", first_id + i}, {"p", "100.5"}, {"q", "0.25"}, {"T", from + i * step_ms}, {"m", i % 2 == 0}});
  return rows;
}

TEST_F(NetTest, TradesByHourThenById) {
  auto net = make();
  const int64_t from = 1'700'000'000'000;
  const int64_t hour = 3'600'000;
  const int64_t to = from + 3 * hour;
  // A busy span: a full first page goes on by id until a trade at or past the end.
  script->answer_with([&](const std::string& url) -> Result<json> {
    // Time-window requests get a full page of 1000 trades one second apart, with ids 1 to 1000,
    // which switches paging to ids.
    if (param(url, "fromId").empty()) return trade_page(from, 1, 1000);
    const int64_t id = param_i64(url, "fromId");
    // Ids 1001 to 2000, 9 s apart from 1000 s after `from`; the last is at about 9991 s, still
    // inside the three hours.
    if (id == 1001) return trade_page(from + 1000 * 1000, 1001, 1000, 9000);
    // Five trades from to - 2 s: the first two are kept, and the third, at `to`, completes the
    // download.
    return trade_page(to - 2000, static_cast<uint64_t>(id), 5);  // the third trade lies at the end
  });
  auto busy = run(net->trades("BTCUSDT", from, to, 100));
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->complete);
  auto urls = script->urls();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], "https://fapi.test/fapi/v1/aggTrades?symbol=BTCUSDT&startTime=1700000000000&endTime=1700003599999&limit=1000");
  EXPECT_EQ(urls[1], "https://fapi.test/fapi/v1/aggTrades?symbol=BTCUSDT&fromId=1001&limit=1000");
  EXPECT_EQ(param(urls[2], "fromId"), "2001");
  // 1000 + 1000 + 2 trades.
  EXPECT_EQ(busy->trades.size(), 2002u);
  EXPECT_TRUE(busy->trades[0].buyer_maker);
  EXPECT_EQ(busy->trades[0].price, 100.5);
  EXPECT_EQ(busy->trades[0].qty, 0.25);

  // A quiet span: one page per hour window, then one more by id at the last one.
  script->answer_with([&](const std::string& url) -> Result<json> {
    // Id paging gets one trade at `to`, which completes the download at once.
    if (!param(url, "fromId").empty()) return trade_page(to, static_cast<uint64_t>(param_i64(url, "fromId")), 1);
    const int64_t a = param_i64(url, "startTime");
    if (a == from + hour) return json{{"code", 0}};  // an object counts as an empty page
    // The windows at 0 and 2 hours get three trades each; the last window's ids start at 5000.
    return trade_page(a, a == from ? 1 : 5000, 3);
  });
  const size_t before = script->urls().size();
  auto quiet = run(net->trades("BTCUSDT", from, to, 100));
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->complete);
  urls = script->urls();
  // The windows at 0, 1 and 2 hours, then one request by id from the last id, 5002, plus one.
  ASSERT_EQ(urls.size(), before + 4);
  EXPECT_EQ(param_i64(urls[before + 1], "startTime"), from + hour);
  EXPECT_EQ(param_i64(urls[before + 2], "startTime"), from + 2 * hour);
  EXPECT_EQ(param_i64(urls[before + 2], "endTime"), to - 1);
  EXPECT_EQ(param(urls[before + 3], "fromId"), "5003");
  EXPECT_EQ(quiet->trades.size(), 6u);
  // Three pages from the busy call plus four here: the count belongs to the Net and runs across
  // calls.
  EXPECT_EQ(net->trade_pages_used(), 7u);
}

TEST_F(NetTest, TradesWithoutATimeAreDroppedAndLimitsStopTheDownload) {
  const int64_t from = 1'700'000'000'000;
  // A trade budget of 5 pages for the whole Net.
  auto net = make({}, 5);
  script->answer_with([&](const std::string& url) -> Result<json> {
    // Full pages of 1000 trades 1 ms apart, starting 10 ms after `from`.
    json page = trade_page(from + 10, param(url, "fromId").empty() ? 1 : param_i64(url, "fromId"), 1000, 1);
    // On each page one trade without T and one with a text T are dropped, and one with price "nan"
    // is kept with price 0, leaving 998 per page.
    page[0].erase("T");
    page[1]["T"] = "1700000000011";
    page[2]["p"] = "nan";
    return page;
  });
  auto got = run(net->trades("BTCUSDT", from, from + 3'600'000, 8));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->complete);
  // The budget of 5 stops the download before the page limit of 8, and the result is incomplete
  // rather than an error.
  EXPECT_EQ(script->urls().size(), 5u);  // the run's budget of 5 pages
  EXPECT_EQ(got->trades.size(), 5u * 998u);
  EXPECT_EQ(got->trades[0].price, 0);  // an unreadable price reads as 0
  for (const auto& t : got->trades) EXPECT_GE(t.time, from);
  EXPECT_TRUE(net->trade_budget_used_up());
  // With the budget used up, a new call returns nothing without sending a request.
  EXPECT_TRUE(run(net->trades("BTCUSDT", from, from + 1000, 8))->trades.empty());

  auto limited = make();
  // Without a budget, the page limit of 3 stops the download, again as incomplete.
  EXPECT_FALSE(run(limited->trades("BTCUSDT", from, from + 3'600'000, 3))->complete);
  EXPECT_EQ(limited->trade_pages_used(), 3u);

  script->answer_with([](const std::string&) { return fail("HTTP 400 no"); });
  // A 4xx on the first page fails the call with that text.
  EXPECT_EQ(run(limited->trades("BTCUSDT", from, from + 1000, 3)).error().message, "HTTP 400 no");
}

}  // namespace
}  // namespace tw::analyzer
