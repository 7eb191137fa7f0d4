/*
 * Tests of the Binance client, each run against a scripted fake server through a counting HTTP
 * client and a step clock that records every wait instead of sleeping. Each test builds a fresh
 * Rig, scripts replies per path, and checks the client's error texts, the recorded waits, the
 * request counts and the order in which requests started. Most tests run to the end under drive.
 * The concurrency tests spawn onto the test runtime and poll with eventually, so they depend on
 * real time passing. The last two tests call the row readers and the decimal reader directly, with
 * no HTTP involved.
 */
#include "bt/history/binance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>

#include "bt/history/cancel.h"
#include "bt/history/client_test_support.h"
#include "fakes/binance_history_fake.h"
#include "net/test_support.h"

namespace tw::bt::binance {
namespace {

using fakes::HttpReply;
using testing::CountingHttp;
using testing::drive;
using testing::StepClock;

constexpr int64_t kMin = 60'000;
// Subtracting the remainder modulo one day gives a multiple of 86,400,000: 1,690,000,000,000 %
// 86,400,000 = 16,000,000, so kT0 = 1,689,984,000,000. The daily and funding tests count rows from
// this boundary.
constexpr int64_t kT0 = 1'690'000'000'000 - 1'690'000'000'000 % 86'400'000;  // a UTC midnight

// A fresh fixture per test, so the clock's recorded waits, the request counts and the offline
// switch never carry over between tests. The global offline switch is also left untouched.
struct Rig {
  StepClock clock;
  std::atomic<bool> offline{false};
  fakes::BinanceHistoryFake fake;
  // CountingHttp is given the same clock, so the start times in starts() are step-clock times, and
  // the spacing checks compare those times.
  std::shared_ptr<CountingHttp> http = std::make_shared<CountingHttp>(clock);
  std::shared_ptr<Binance> client;

  Rig() {
    Config c;
    c.http = http;
    c.clock = &clock;
    c.offline = &offline;
    // Both bases point at the one fake, so futures and spot paths are served by the same server
    // and counted by the same HTTP client.
    c.fapi_base = fake.base_url();
    c.spot_base = fake.base_url();
    // make is dereferenced without a check; it fails only when it cannot build an HTTP client, and
    // here one is supplied.
    client = *Binance::make(std::move(c));
  }
  std::string url(const std::string& path) const { return fake.base_url() + path; }
  // A one-reply script answers every attempt; the seven-attempt tests rely on this.
  void script(const std::string& path, std::vector<HttpReply> replies) { fake.server().route("GET", path, std::move(replies)); }
};

HttpReply ok_json(std::string body = "[]") { return HttpReply::json(std::move(body)); }

// Trace: 429 with Retry-After 3 waits 3,000. A bare 429 on attempt 2 waits 2 × 10 s = 20,000. The
// 418 on attempt 3 waits 30,000. Retry-After 500 is capped at 120,000. The fifth reply succeeds.
TEST(TrainerBinance, RateLimitWaitsFromRetryAfterOrTheAttempt) {
  Rig rig;
  rig.script("/x", {HttpReply::status_only(429).header("Retry-After", "3"), HttpReply::status_only(429),
                    HttpReply::status_only(418), HttpReply::status_only(429).header("Retry-After", "500"), ok_json()});
  auto got = drive(rig.clock, rig.client->get_json(rig.url("/x")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(rig.clock.waits(), (std::vector<int64_t>{3000, 20'000, 30'000, 120'000}));
  EXPECT_EQ(rig.http->user_agents().front(), "tarnwick-trainer/0.1");
}

// Backoff is 500 ms × 2^attempt, so attempts 1 to 6 wait 1,000 up to 32,000. The seventh failure
// ends with no wait, and its text carries the status reason and the body.
TEST(TrainerBinance, SevenServerErrorsBackOffThenFail) {
  Rig rig;
  rig.script("/x", {HttpReply::status_only(503, "down for maintenance")});
  auto got = drive(rig.clock, rig.client->get_json(rig.url("/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Binance HTTP 503 Service Unavailable: down for maintenance");
  EXPECT_EQ(rig.clock.waits(), (std::vector<int64_t>{1000, 2000, 4000, 8000, 16'000, 32'000}));
  EXPECT_EQ(rig.http->count(), 7u);
}

// Rate limits use the same seven-attempt budget as server errors but end with their own text.
TEST(TrainerBinance, SevenRateLimitsPersist) {
  Rig rig;
  rig.script("/x", {HttpReply::status_only(429)});
  auto got = drive(rig.clock, rig.client->get_json(rig.url("/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Binance rate limit (HTTP 429 Too Many Requests) persisted");
  EXPECT_EQ(rig.http->count(), 7u);
}

// The pause needs a weight strictly above 2000, so "2001" pauses 10 s and "2000" does not.
TEST(TrainerBinance, HeavyUsedWeightPausesTenSeconds) {
  for (const auto& [weight, waits] : {std::pair{"2001", std::vector<int64_t>{10'000}}, std::pair{"2000", std::vector<int64_t>{}}}) {
    Rig rig;
    rig.script("/x", {ok_json().header("x-mbx-used-weight-1m", weight)});
    ASSERT_TRUE(drive(rig.clock, rig.client->get_json(rig.url("/x"))));
    EXPECT_EQ(rig.clock.waits(), waits) << weight;
  }
}

// The same 404 fails through get_json and gives an empty optional through get_json_soft. Both
// calls reach the server, so the soft answer is not cached.
TEST(TrainerBinance, NotFoundIsAnErrorOrNothingAndLongBodiesAreCut) {
  Rig rig;
  rig.script("/x", {HttpReply::status_only(404, "missing")});
  auto hard = drive(rig.clock, rig.client->get_json(rig.url("/x")));
  ASSERT_FALSE(hard);
  EXPECT_EQ(hard.error().message, "Binance HTTP 404 Not Found: missing");
  auto soft = drive(rig.clock, rig.client->get_json_soft(rig.url("/x")));
  ASSERT_TRUE(soft);
  EXPECT_FALSE(soft->has_value());
  EXPECT_EQ(rig.http->count(), 2u);

  // The 1000 x's and a byte that is not valid UTF-8 follow the tag. The error keeps the first 300
  // bytes of the body (6 for "<html>" plus 294 x's), so the stray byte never appears.
  rig.script("/page", {HttpReply::status_only(403, "<html>" + std::string(1000, 'x') + "\xff</html>")});
  auto page = drive(rig.clock, rig.client->get_json(rig.url("/page")));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, "Binance HTTP 403 Forbidden: <html>" + std::string(294, 'x'));

  rig.script("/bad", {HttpReply::text("not json")});
  auto bad = drive(rig.clock, rig.client->get_json(rig.url("/bad")));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("error decoding response body"), std::string::npos);
}

// A dropped connection gets no answer at all and takes the same 500 ms × 2^attempt backoff as a
// 5xx.
TEST(TrainerBinance, NetworkFailuresBackOffThenFail) {
  Rig rig;
  rig.script("/x", {HttpReply::drop()});
  auto got = drive(rig.clock, rig.client->get_json(rig.url("/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.rfind("network error: ", 0), 0u) << got.error().message;
  EXPECT_EQ(rig.clock.waits(), (std::vector<int64_t>{1000, 2000, 4000, 8000, 16'000, 32'000}));
}

// The client a trader waits on gives up within seconds; the background one keeps its attempts.
TEST(TrainerBinance, AnImpatientClientGivesUpOnTheNetworkWithinSeconds) {
  // With a 5,000 limit, retries go on while elapsed time plus the next wait stays within it. After
  // failure 1: 0 + 1,000. After failure 2: 1,000 + 2,000 = 3,000. After failure 3: 3,000 + 4,000 =
  // 7,000 > 5,000, so it stops after 3 requests.
  Rig rig;
  rig.script("/x", {HttpReply::drop()});
  auto quick = rig.client->impatient(5'000);
  auto got = drive(rig.clock, quick->get_json(rig.url("/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.rfind("network error: ", 0), 0u) << got.error().message;
  EXPECT_EQ(rig.clock.waits(), (std::vector<int64_t>{1000, 2000}));
  EXPECT_EQ(rig.http->count(), 3u);
}

// Nothing reaches the server here. The offline check fails with the URL in its text, and the
// symbol "BTC&x=1" is refused before any URL is built.
TEST(TrainerBinance, OfflineAndBadSymbolsSendNothing) {
  Rig rig;
  rig.offline = true;
  auto got = drive(rig.clock, rig.client->get_json(rig.url("/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "offline mode: not fetching " + rig.url("/x"));
  rig.offline = false;
  auto bad = drive(rig.clock, rig.client->klines_tf("BTC&x=1", "1h", 3'600'000, 0, kT0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid symbol");
  EXPECT_EQ(rig.http->count(), 0u);
}

// This runs in real time on the test runtime. Ten 100 ms requests against the default 4 permits
// should peak at exactly 4 in flight. The 20 s deadline only bounds the polling loop.
TEST(TrainerBinance, NeverMoreThanFourInFlight) {
  Rig rig;
  rig.script("/slow", {ok_json().with_delay(std::chrono::milliseconds(100))});
  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i) {
    testing::runtime().spawn([](std::shared_ptr<Binance> c, std::string url, std::atomic<int>& d) -> net::Task<void> {
      auto got = co_await c->get_json(std::move(url));
      EXPECT_TRUE(got);
      ++d;
    }(rig.client, rig.url("/slow"), done));
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (done < 10 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done, 10);
  EXPECT_EQ(rig.http->max_in_flight(), 4);
}

// The recorder keeps the futures-data slot busy; a session's request that arrives behind its queue
// goes next, before every recorder request still waiting, which keep their own order.
TEST(TrainerBinance, ASessionRequestGoesBeforeTheWaitingRecorderRequests) {
  Rig rig;
  rig.script("/futures/data/x", {ok_json()});
  // This first recorder request finishes, so the next futures-data request must wait out the 340
  // ms spacing on the step clock.
  ASSERT_TRUE(drive(rig.clock, rig.client->get_json(rig.url("/futures/data/x?n=first"), Prio::recorder)));
  // The next one holds the slot while it waits out the spacing (the clock moves only when stepped).
  std::atomic<int> done{0};
  auto send = [&](std::string tag, Prio prio) {
    testing::runtime().spawn([](std::shared_ptr<Binance> c, std::string url, Prio p, std::atomic<int>& d) -> net::Task<void> {
      auto got = co_await c->get_json(std::move(url), p);
      EXPECT_TRUE(got);
      ++d;
    }(rig.client, rig.url("/futures/data/x?n=" + tag), prio, done));
  };
  send("r1", Prio::recorder);
  // One pending clock wait means r1 holds the slot and sleeps on the spacing, so every later send
  // has to queue.
  ASSERT_TRUE(net::testing::eventually([&] { return rig.clock.pending() == 1; }));
  size_t queued = 0;
  for (auto [tag, prio] : std::vector<std::pair<std::string, Prio>>{{"r2", Prio::recorder}, {"r3", Prio::recorder}, {"s1", Prio::session}}) {
    send(tag, prio);
    ++queued;
    // Waiting until waiting() reaches the count fixes each arrival order before the next send, so
    // r2, r3 and s1 queue in that order.
    ASSERT_TRUE(net::testing::eventually([&] { return rig.client->waiting() == queued; }));
  }
  // Each step lets one request past the spacing and hands the slot on; the next step waits until
  // that request has been sent, so the order of the sends is the order the slot was handed on in
  // (stepping at once could let the next holder pass its spacing before the last one was sent).
  size_t steps = 0;
  // The step is taken only once starts() holds one more request than the steps taken so far.
  // Without that guard, two waiting holders could pass their spacing before either was sent, and
  // the recorded order would mean nothing.
  ASSERT_TRUE(net::testing::eventually([&] {
    if (rig.clock.pending() > 0 && rig.http->starts().size() == 1 + steps) {
      rig.clock.step();
      ++steps;
    }
    return done == 4;
  }));
  std::vector<std::string> order;
  for (const auto& [url, at] : rig.http->starts()) order.push_back(url.substr(url.find("n=") + 2));
  // s1 arrived last but is sent right after r1, ahead of both waiting recorder requests. The
  // recorder requests keep their own arrival order.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "r1", "s1", "r2", "r3"}));
}

TEST(TrainerBinance, FuturesDataWindowsAreSpacedAndMerged) {
  Rig rig;
  // oi_5m windows are 480 × 5 min = 144,000,000 ms (40 h). 100 h therefore splits into 40 h, 40 h
  // and 20 h, which is three requests.
  const int64_t hours100 = 100 * 3'600'000;
  auto oi = drive(rig.clock, rig.client->futures_data("BTCUSDT", "oi_5m", kT0, kT0 + hours100));
  ASSERT_TRUE(oi) << oi.error().message;
  auto starts = rig.http->starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_GE(starts[1].second - starts[0].second, 340);
  EXPECT_GE(starts[2].second - starts[1].second, 340);
  // The third window starts at kT0 + 2 × 144,000,000. Its endTime is the range end minus 1,
  // because the exclusive end is sent as an inclusive bound.
  EXPECT_NE(starts[2].first.find("startTime=" + std::to_string(kT0 + 2 * 144'000'000)), std::string::npos);
  EXPECT_NE(starts[2].first.find("endTime=" + std::to_string(kT0 + hours100 - 1)), std::string::npos);
  // The same recorded rows in every window: merged to one point per time.
  ASSERT_EQ(oi->size(), 2u);
  EXPECT_EQ((*oi)[0].ts, 1'583'127'900'000);
  EXPECT_DOUBLE_EQ((*oi)[0].v1, 150570784.07809979);
  EXPECT_DOUBLE_EQ(*(*oi)[0].v2, 20403.637);

  // glsr_1h windows are 480 h and cover the 100 h in one request, which brings the count to 3 + 1
  // = 4. Its points have no second value.
  auto glsr = drive(rig.clock, rig.client->futures_data("BTCUSDT", "glsr_1h", kT0, kT0 + hours100));
  ASSERT_TRUE(glsr);
  EXPECT_EQ(rig.http->count(), 4u);
  EXPECT_FALSE(glsr->front().v2);

  auto unknown = drive(rig.clock, rig.client->futures_data("BTCUSDT", "oi_15m", kT0, kT0 + hours100));
  EXPECT_EQ(unknown.error().message, "unknown futures_data kind oi_15m");

  // A timestamp written as 1.5e12 is a floating JSON number, not an exact integer, so the row is
  // refused.
  rig.script("/futures/data/takerlongshortRatio", {ok_json(R"([{"buySellRatio":"1.2","timestamp":1.5e12}])")});
  auto bad = drive(rig.clock, rig.client->futures_data("BTCUSDT", "taker_5m", kT0, kT0 + 3'600'000));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "bad ts");
  // An empty range gives no windows and an empty result.
  EXPECT_TRUE(drive(rig.clock, rig.client->futures_data("BTCUSDT", "oi_5m", kT0, kT0))->empty());
}

TEST(TrainerBinance, MinutePagesContinueAfterAFullPage) {
  Rig rig;
  // The fake holds the minutes in [kT0, kT0 + 1999 min), which is 1,999 candles. That makes one
  // full page of 1000 and a short page of 999, and the short page ends the paging.
  rig.fake.set_minutes("fapi", "BTCUSDT", kT0, kT0 + 1999 * kMin);
  std::vector<size_t> pages;
  std::vector<Candle> all;
  auto got = drive(rig.clock, rig.client->klines_1m("BTCUSDT", kT0, kT0 + 5000 * kMin,
                                                    [&](std::vector<Candle> page) -> net::Task<Result<void>> {
                                                      pages.push_back(page.size());
                                                      all.insert(all.end(), page.begin(), page.end());
                                                      co_return Result<void>();
                                                    }));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(pages, (std::vector<size_t>{1000, 999}));
  const auto starts = rig.http->starts();
  ASSERT_EQ(starts.size(), 2u);
  // The second page starts one minute after the first page's last open, at kT0 + 1000 min.
  EXPECT_NE(starts[1].first.find("startTime=" + std::to_string(kT0 + 1000 * kMin)), std::string::npos);
  EXPECT_EQ(all.back().open_time, kT0 + 1998 * kMin);
  EXPECT_DOUBLE_EQ(all.back().c, fakes::BinanceHistoryFake::close_of(kT0 + 1998 * kMin));
}

// rows_before builds 1000 rows whose opens run from kT0 − 1000 min to kT0 − 1 min. Moving the
// cursor past the last open gives kT0, the same start again, so the client must fail after one
// request. The sink's limit of three pages only guards the test against a loop.
TEST(TrainerBinance, PageThatDoesNotMoveTheCursorOnFailsInsteadOfRepeating) {
  // A full page that ends before the range's start: the next request would ask for the same page.
  auto rows_before = [](int64_t start, int64_t step, int64_t n) {
    nlohmann::json rows = nlohmann::json::array();
    for (int64_t i = n; i > 0; --i) {
      const int64_t t = start - i * step;
      rows.push_back({t, "1.0", "1.0", "1.0", "1.0", "1", t + step - 1, "1", 1, "1", "1", "0"});
    }
    return rows.dump();
  };
  struct Case {
    const char* name;
    std::string path;
    std::function<net::Task<Result<size_t>>(Binance&)> run;
  };
  const int64_t end = kT0 + 5000 * kMin;
  auto counted = [](size_t& pages) {
    return [&pages](std::vector<Candle>) -> net::Task<Result<void>> {
      if (++pages > 3) co_return Result<void>(fail("the same page came again and again"));
      co_return Result<void>();
    };
  };
  const Case cases[] = {
      {"futures minutes", "/fapi/v1/klines",
       [&](Binance& b) -> net::Task<Result<size_t>> {
         size_t pages = 0;
         auto got = co_await b.klines_1m("BTCUSDT", kT0, end, counted(pages));
         if (!got) co_return Result<size_t>(std::unexpected(got.error()));
         co_return Result<size_t>(pages);
       }},
      {"spot minutes", "/api/v3/klines",
       [&](Binance& b) -> net::Task<Result<size_t>> {
         size_t pages = 0;
         auto got = co_await b.spot_klines_1m("BTCUSDT", kT0, end, counted(pages));
         if (!got) co_return Result<size_t>(std::unexpected(got.error()));
         co_return Result<size_t>(pages);
       }},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.script(c.path, {ok_json(rows_before(kT0, kMin, 1000))});
    auto got = drive(rig.clock, c.run(*rig.client));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, "Binance paging made no progress") << c.name;
    EXPECT_EQ(rig.http->count(), 1u) << c.name;
  }
}

// `n` kline rows a minute apart from `start`.
std::string minute_rows(int64_t start, int64_t n) {
  nlohmann::json rows = nlohmann::json::array();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t t = start + i * kMin;
    rows.push_back({t, "1.0", "1.0", "1.0", "1.0", "1", t + kMin - 1, "1", 1, "1", "1", "0"});
  }
  return rows.dump();
}

TEST(TrainerBinance, NextPageIsAskedForWhileThePageIsStored) {
  struct Case {
    const char* name;
    int64_t minutes;  // held by the fake from kT0
    int64_t range;    // asked for from kT0
    std::vector<size_t> pages;
    size_t requests;
  };
  // Case one: 2500 minutes gives 1000, 1000 and a 500 short page. Case two: a second full page
  // that reaches the range end needs no third request. Case three: a third request comes back
  // empty, reaches no sink, and still counts.
  const Case cases[] = {
      {"short last page", 2500, 5000, {1000, 1000, 500}, 3},
      {"full page reaching the end", 2000, 2000, {1000, 1000}, 2},
      {"empty page after the last full one", 2000, 5000, {1000, 1000}, 3},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.fake.set_minutes("fapi", "BTCUSDT", kT0, kT0 + c.minutes * kMin);
    std::vector<size_t> pages;
    std::vector<int64_t> opens;
    std::vector<bool> next_asked;
    auto got = drive(rig.clock, rig.client->klines_1m("BTCUSDT", kT0, kT0 + c.range * kMin,
                                                      [&](std::vector<Candle> page) -> net::Task<Result<void>> {
                                                        pages.push_back(page.size());
                                                        for (const auto& k : page) opens.push_back(k.open_time);
                                                        // Stays in the sink until the next request has left,
                                                        // when there is one to make.
                                                        const size_t want = pages.size() + 1;
                                                        next_asked.push_back(want <= c.requests &&
                                                                             net::testing::eventually([&] { return rig.http->count() >= want; }));
                                                        co_return Result<void>();
                                                      }));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(pages, c.pages) << c.name;
    EXPECT_EQ(rig.http->count(), c.requests) << c.name;
    // Open times must run one minute apart from kT0 across pages, with no gaps or repeats at the
    // page joins.
    for (size_t i = 0; i < opens.size(); ++i) ASSERT_EQ(opens[i], kT0 + static_cast<int64_t>(i) * kMin) << c.name << " row " << i;
    for (size_t i = 0; i + 1 < pages.size(); ++i) EXPECT_TRUE(next_asked[i]) << c.name << " page " << i;
  }
}

TEST(TrainerBinance, CancelWhileTheNextPageIsInFlightDropsIt) {
  Rig rig;
  // The second reply never comes, so the request made ahead is still in flight when the sink fires
  // the cancel.
  rig.script("/fapi/v1/klines", {ok_json(minute_rows(kT0, 1000)), HttpReply::silence()});
  CancelSignal signal;
  int pages = 0;
  auto body = rig.client->klines_1m("BTCUSDT", kT0, kT0 + 5000 * kMin, [&](std::vector<Candle>) -> net::Task<Result<void>> {
    ++pages;
    EXPECT_TRUE(net::testing::eventually([&] { return rig.http->count() == 2; }));
    fire(signal);
    co_return Result<void>();
  });
  // cancellable wraps the download with the signal. The result is the "Cancelled" error rather
  // than a timeout, and only the first page was stored.
  auto got = drive(rig.clock, cancellable<void>(testing::runtime(), signal, std::move(body)));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Cancelled");
  EXPECT_EQ(pages, 1);
  // The unanswered request is abandoned, not left holding a permit until its time-out.
  EXPECT_TRUE(net::testing::eventually([&] { return rig.http->in_flight() == 0; }));
  EXPECT_EQ(rig.http->count(), 2u);
}

// The download makes its next request while the sink stores a page, so a failure on either side
// must end the whole download.
TEST(TrainerBinance, FailureOfEitherOverlappingPageEndsTheDownload) {
  {  // the page fetched ahead fails after the one before it is stored
    Rig rig;
    rig.script("/fapi/v1/klines", {ok_json(minute_rows(kT0, 1000)), HttpReply::status_only(400, "bad page")});
    std::vector<size_t> pages;
    auto got = drive(rig.clock, rig.client->klines_1m("BTCUSDT", kT0, kT0 + 5000 * kMin,
                                                      [&](std::vector<Candle> page) -> net::Task<Result<void>> {
                                                        pages.push_back(page.size());
                                                        co_return Result<void>();
                                                      }));
    ASSERT_FALSE(got);
    // A 400 on the plain futures klines is an error, because that request treats no answer as
    // soft.
    EXPECT_EQ(got.error().message, "Binance HTTP 400 Bad Request: bad page");
    EXPECT_EQ(pages, (std::vector<size_t>{1000}));
    EXPECT_EQ(rig.http->count(), 2u);
  }
  {  // storing fails while the next page is in flight: that request ends before the download does
    Rig rig;
    rig.script("/fapi/v1/klines", {ok_json(minute_rows(kT0, 1000)), HttpReply::silence()});
    int pages = 0;
    auto got = drive(rig.clock, rig.client->klines_1m("BTCUSDT", kT0, kT0 + 5000 * kMin,
                                                      [&](std::vector<Candle>) -> net::Task<Result<void>> {
                                                        ++pages;
                                                        EXPECT_TRUE(net::testing::eventually([&] { return rig.http->count() == 2; }));
                                                        co_return Result<void>(fail("disk full"));
                                                      }));
    ASSERT_FALSE(got);
    // The sink's error is returned as is, and the request still in flight has been dropped by the
    // time the call returns.
    EXPECT_EQ(got.error().message, "disk full");
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(rig.http->in_flight(), 0);
  }
}

// The fake answers this symbol with 400 and code -1121. Spot klines take that as no market and end
// without calling the sink.
TEST(TrainerBinance, SpotWithoutAMarketEndsQuietly) {
  Rig rig;
  int calls = 0;
  auto got = drive(rig.clock, rig.client->spot_klines_1m("NOSPOTUSDT", kT0, kT0 + 10 * kMin,
                                                         [&](std::vector<Candle>) -> net::Task<Result<void>> {
                                                           ++calls;
                                                           co_return Result<void>();
                                                         }));
  EXPECT_TRUE(got);
  EXPECT_EQ(calls, 0);
  // The futures download of an unknown symbol is an error.
  auto fut = drive(rig.clock, rig.client->klines_1m("NOSPOTUSDT", kT0, kT0 + 10 * kMin,
                                                    [&](std::vector<Candle>) -> net::Task<Result<void>> {
                                                      co_return Result<void>();
                                                    }));
  ASSERT_FALSE(fut);
  // The same answer fails the futures minute download, with the raw body in the text.
  EXPECT_EQ(fut.error().message, R"(Binance HTTP 400 Bad Request: {"code":-1121,"msg":"Invalid symbol."})");
}

TEST(TrainerBinance, PerpetualsFromExchangeInfo) {
  Rig rig;
  auto perps = drive(rig.clock, rig.client->perps());
  ASSERT_TRUE(perps) << perps.error().message;
  // Only BLZUSDT survives from the fake's exchangeInfo, with its base and its listing time.
  EXPECT_EQ(*perps, (std::vector<Perp>{{"BLZUSDT", "BLZ", 1'598'252'400'000}}));
  rig.script("/fapi/v1/exchangeInfo", {ok_json(R"({"timezone":"UTC"})")});
  // A reply without the expected fields fails with one fixed text.
  EXPECT_EQ(drive(rig.clock, rig.client->perps()).error().message, "bad exchangeInfo");
}

TEST(TrainerBinance, FundingPagesAndDailyRows) {
  Rig rig;
  rig.fake.set_funding("BTCUSDT", kT0, kT0 + 3 * 86'400'000);
  std::vector<db::FundingRow> rows;
  auto got = drive(rig.clock, rig.client->funding_rates("BTCUSDT", kT0, kT0 + 86'400'000,
                                                        [&](std::vector<db::FundingRow> page) -> net::Task<Result<void>> {
                                                          rows.insert(rows.end(), page.begin(), page.end());
                                                          co_return Result<void>();
                                                        }));
  ASSERT_TRUE(got);
  // Funding every 8 h over one day from kT0 gives kT0, kT0 + 8 h and kT0 + 16 h, so rows[1] is the
  // 8 h point.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (db::FundingRow{kT0 + 8 * 3'600'000, 0.0001}));

  rig.fake.set_minutes("spot", "BTCUSDT", kT0, kT0 + 5 * 86'400'000);
  auto daily = drive(rig.clock, rig.client->klines_daily(true, "BTCUSDT", kT0, kT0 + 3 * 86'400'000));
  ASSERT_TRUE(daily);
  ASSERT_EQ(daily->size(), 3u);
  // Three days from the midnight kT0 give three daily rows, the last opening at kT0 + 2 days.
  EXPECT_EQ(daily->back().open_time, kT0 + 2 * 86'400'000);
}

TEST(TrainerBinance, RowReaders) {
  using nlohmann::json;
  const json good = json::parse(R"([1712738460000,"1.5","2","1","1.25","10",1712738519999,"15",7,"4","6","0"])");
  auto k = parse_kline(good);
  ASSERT_TRUE(k);
  // Candle's fields, in the order shown, come from row indexes 0 to 5, then 7, 9, 10 and finally 8
  // (trades = 7).
  EXPECT_EQ(*k, (Candle{1712738460000, 1.5, 2, 1, 1.25, 10, 15, 4, 6, 7}));
  struct Case {
    const char* row;
    const char* error;
  };
  const Case cases[] = {
      {R"({"a":1})", "kline not an array"},
      {R"([1,"1","1","1","1","1",2,"1",3,"1"])", "short kline row"},
      {R"([1.5,"1","1","1","1","1",2,"1",3,"1","1"])", "bad open time"},
      {R"([1,1.0,"1","1","1","1",2,"1",3,"1","1"])", "kline field not a string"},
      {R"([1,"","1","1","1","1",2,"1",3,"1","1"])", "cannot parse float from empty string"},
      {R"([1,"1x","1","1","1","1",2,"1",3,"1","1"])", "invalid float literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_kline(json::parse(c.row)).error().message, c.error) << c.row;
  // A trade count that is not an integer is read as 0 rather than refused.
  EXPECT_EQ(parse_kline(json::parse(R"([1,"1","1","1","1","1",2,"1","x","1","1"])"))->trades, 0);
  // Decimal texts: a leading plus, the nearest double, a value too small for a double read as 0,
  // one too large refused.
  EXPECT_EQ(parse_decimal("+1.5"), 1.5);
  EXPECT_EQ(parse_decimal("-.5"), -0.5);
  EXPECT_EQ(parse_decimal("0.1"), 0.1);
  EXPECT_EQ(parse_decimal("67012.30000000"), 67012.3);
  // 1e-400 underflows: from_chars reports it out of range, the strtod path returns 0, and 0 is
  // finite, so it is accepted. 1e400 comes back infinite and is refused.
  EXPECT_EQ(parse_decimal("1e-400"), 0.0);
  EXPECT_EQ(parse_decimal("1e400").error().message, "invalid float literal");
  EXPECT_EQ(parse_decimal("1.5 ").error().message, "invalid float literal");

  EXPECT_EQ(parse_price(json::parse(R"([5,"1","1","1","2.5"])"))->close, 2.5);
  // Four elements is too short for the close at index 4, so the row is refused with "bad row".
  EXPECT_EQ(parse_price(json::parse(R"([5,"1","1","1"])")).error().message, "bad row");
  EXPECT_EQ(parse_price(json::parse("[]")).error().message, "bad row");
  EXPECT_EQ(parse_price(json::parse(R"(["5","1","1","1","2"])")).error().message, "bad time");
  // A funding rate written as a JSON number is refused, because the rate must be a string.
  EXPECT_EQ(parse_funding(json::parse(R"({"fundingTime":1,"fundingRate":0.0001})")).error().message, "bad rate");
  EXPECT_EQ(parse_funding(json::parse(R"({"fundingTime":"1","fundingRate":"0.1"})")).error().message, "bad fundingTime");

  // 250 splits into two windows of 100 and a last window of 50 ending at the end.
  EXPECT_EQ(split_windows(0, 250, 100), (std::vector<std::pair<int64_t, int64_t>>{{0, 100}, {100, 200}, {200, 250}}));
  EXPECT_TRUE(split_windows(5, 5, 100).empty());
}

// The same doubles as the C library's reader, also where rounding, range and signs are delicate.
TEST(TrainerBinance, DecimalsReadAsTheCLibraryReadsThem) {
  // Each text must give the same 64 bits as strtod. That covers a leading plus, a bare point,
  // leading zeros, a halfway case, subnormals, negative zero and underflow to ±0.
  const char* texts[] = {"71481.90", "0.1", "0.30000000000000004", "-0", "+1.5", "1.", ".5", "007",
                         "1e5", "1E-5", "2.5e+3", "123456789012345678901234567890",
                         "0.1000000000000000055511151231257827021181583404541015625",  // halfway between two doubles
                         "9007199254740993", "1e308", "4.9e-324", "2.2250738585072011e-308", "1e-400", "-1e-400"};
  for (const char* text : texts) {
    auto read = parse_decimal(text);
    ASSERT_TRUE(read) << text;
    const double expected = std::strtod(text, nullptr);
    EXPECT_EQ(std::bit_cast<uint64_t>(*read), std::bit_cast<uint64_t>(expected)) << text;
  }
  // These are refused: overflow to infinity, an exponent with no digits, two signs, hex, "nan", a
  // leading blank and a decimal comma.
  for (const char* text : {"1e309", "-1e400", "1e", "+-1", "0x10", "nan", " 1", "1,5"})
    EXPECT_FALSE(parse_decimal(text)) << text;
}

}  // namespace
}  // namespace tw::bt::binance
