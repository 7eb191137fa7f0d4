/*
 * Tests the Rest gateway end to end against a local fake HTTP server, with every limiter sleep and
 * retry back-off on a virtual clock that the test advances, so wait lengths are exact. Each test
 * gets a gateway from Rest::create on that clock; get starts get_json on a two-worker runtime, and
 * result waits for its outcome. The cases pin which failures are retried and after which sleeps,
 * how 429 and 418 pause a venue's budget, and how the used-weight header and the futures-data
 * count feed the budget-low reasons. The last case checks that external hosts draw on their own
 * budget.
 */
#include "reliability/limiter.h"

#include "fakes/fake_server.h"
#include "json/json.h"
#include "reliability/limiter_test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace tw::reliability {
namespace {

using fakes::HttpReply;
using testing::eventually;
using testing::LogCapture;
using testing::sleepers;
using testing::start;
using types::ExchangeId;

constexpr int64_t kStart = 1'700'000'000'000;

// Weight 0, as the tools send "/futures/data/" requests: only the count grows.
net::Task<bool> sequential_gets(std::shared_ptr<Rest> rest, std::string url, int n) {
  // Stops at the first failed request and returns false, so a caller can assert that all n
  // succeeded.
  for (int i = 0; i < n; ++i) {
    auto v = co_await rest->get_json(ExchangeId::Binance, url, 0, Prio::scan);
    if (!v) co_return false;
  }
  co_return true;
}

class RestGateway : public ::testing::Test {
 protected:
  base::VirtualClock clock{kStart};
  fakes::FakeServer server;
  std::shared_ptr<Rest> rest = make_rest();
  net::Runtime rt{{.workers = 2}};

  // A failed creation is reported as a test failure and yields a null gateway instead of throwing.
  std::shared_ptr<Rest> make_rest() {
    auto r = Rest::create({}, clock);
    EXPECT_TRUE(r.has_value());
    return r ? *r : nullptr;
  }

  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }

  std::shared_ptr<testing::Outcome<Result<nlohmann::json>>> get(ExchangeId venue, std::string path, double weight = 1,
                                                                Prio prio = Prio::live) {
    return start(rt, rest->get_json(venue, url(path), weight, prio));
  }

  // Waits until the request sleeps, checks that the sleep lasts exactly `ms`, and lets it end.
  void expect_sleep(int64_t ms) {
    ASSERT_TRUE(sleepers(clock, 1)) << "no sleep of " << ms << " ms";
    clock.advance(ms - 1);
    ASSERT_EQ(clock.pending(), 1u) << "the sleep was shorter than " << ms << " ms";
    // The sleep ends here; whether the request's next wait has already been registered by the time
    // this thread looks is a race, so the length is pinned by the total time in the callers instead.
    clock.advance(1);
  }

  template <class T>
  static const T& result(const std::shared_ptr<testing::Outcome<T>>& out) {
    EXPECT_TRUE(eventually([&] { return out->done.load(); }));
    return *out->value;
  }
};

TEST_F(RestGateway, SuccessReturnsTheParsedBody) {
  server.route("GET", "/api/v3/time", HttpReply::json(R"({"serverTime":1})"));
  auto r = get(ExchangeId::Binance, "/api/v3/time");
  const auto& value = result(r);
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ((*value)["serverTime"], 1);
  // Every request carries a fixed User-Agent header.
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "marrowfin-desk/0.1");
}

TEST_F(RestGateway, OtherStatusFailsAtOnceWithTheStartOfTheBody) {
  const std::string body = std::string(150, 'a') + std::string(150, 'b');
  server.route("GET", "/fapi/v1/missing", HttpReply::text(body, 404));
  auto r = get(ExchangeId::Binance, "/fapi/v1/missing?symbol=BTCUSDT");
  const auto& value = result(r);
  ASSERT_FALSE(value.has_value());
  // The error quotes the status, the full URL and only the first 200 bytes of the body, 150 'a'
  // and 50 'b'. A 404 is neither retried nor treated as a rate limit, so no pause is set and the
  // clock stays where it was.
  EXPECT_EQ(value.error().message, "HTTP 404 Not Found for " + url("/fapi/v1/missing?symbol=BTCUSDT") + ": " +
                                       std::string(150, 'a') + std::string(50, 'b'));
  EXPECT_EQ(server.request_count("/fapi/v1/missing"), 1u);
  EXPECT_EQ(rest->limiter(ExchangeId::Binance)->pause_until_ms(), 0);
  EXPECT_EQ(clock.now_ms(), kStart);
}

TEST_F(RestGateway, TheToolsRoadFollowsNoRedirectAndReadsNoOversizedBody) {
  fakes::FakeServer elsewhere;
  elsewhere.route("GET", "/secret", HttpReply::json(R"({"leaked":true})"));
  HttpReply moved = HttpReply::status_only(302);
  moved.headers.push_back({"Location", elsewhere.base_url() + "/secret"});
  server.route("GET", "/fapi/v1/moved", moved);
  server.route("GET", "/fapi/v1/big", HttpReply::json("[" + std::string(5000, ' ') + "]"));
  // With these limits no redirect is followed, so the 302 fails without reaching the other server,
  // and a 5000-byte body over the 4096 limit fails after a single request.
  const ReadLimits tools{.max_redirects = 0, .max_body_bytes = 4096};

  auto redirect_out = start(rt, rest->get_json(ExchangeId::Binance, url("/fapi/v1/moved"), 1, Prio::user, tools));
  const auto& redirected = result(redirect_out);
  ASSERT_FALSE(redirected.has_value());
  EXPECT_EQ(redirected.error().message, "HTTP 302 Found for " + url("/fapi/v1/moved") + ": redirect not followed");
  EXPECT_EQ(elsewhere.request_count("/secret"), 0u);

  auto big_out = start(rt, rest->get_json(ExchangeId::Binance, url("/fapi/v1/big"), 1, Prio::user, tools));
  const auto& big = result(big_out);
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().message.find("body over 4096 bytes"), std::string::npos) << big.error().message;
  EXPECT_EQ(server.request_count("/fapi/v1/big"), 1u);  // not asked again

  // Other callers keep following redirects.
  auto followed_out = get(ExchangeId::Binance, "/fapi/v1/moved");
  const auto& followed = result(followed_out);
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ((*followed)["leaked"], true);
}

TEST_F(RestGateway, AWaitForThePausedBudgetIsTold) {
  server.route("GET", "/fapi/v1/time", {HttpReply::status_only(429), HttpReply::json("[]")});
  std::vector<int64_t> heard;
  std::mutex m;
  WaitNote note = [&](int64_t ms) {
    std::lock_guard l(m);
    heard.push_back(ms);
  };
  // With no Retry-After, the first 429 pauses the budget for the 2000 ms step; the note hears 2000
  // before the sleep and 0 once the request is let through.
  auto r = start(rt, rest->get_json(ExchangeId::Binance, url("/fapi/v1/time"), 1, Prio::user, {}, note));
  ASSERT_TRUE(sleepers(clock, 1));
  EXPECT_TRUE(rest->throttled(ExchangeId::Binance));
  clock.advance(2'000);
  ASSERT_TRUE(result(r).has_value());
  std::lock_guard l(m);
  EXPECT_EQ(heard, (std::vector<int64_t>{2'000, 0}));
}

TEST_F(RestGateway, ServerErrorIsRetriedAfterItsBackOff) {
  server.route("GET", "/v5/market/time", {HttpReply::status_only(503), HttpReply::json("[1]")});
  auto r = get(ExchangeId::Bybit, "/v5/market/time");
  // The 503 is retried after 500 ms, and the second reply succeeds.
  expect_sleep(500);
  const auto& value = result(r);
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ(*value, nlohmann::json::parse("[1]"));
  EXPECT_EQ(server.request_count("/v5/market/time"), 2u);
}

TEST_F(RestGateway, PersistentServerErrorReturnsTheLastOne) {
  server.route("GET", "/err", HttpReply::status_only(500));
  auto r = get(ExchangeId::Okx, "/err");
  // The sleeps grow by 500 ms each: 500 + 1000 + 1500 + 2000 = 5000 ms over four requests, and the
  // error names the last status.
  for (int64_t ms : {500, 1000, 1500, 2000}) expect_sleep(ms);
  const auto& value = result(r);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message, "server error 500 Internal Server Error");
  EXPECT_EQ(server.request_count("/err"), 4u);
  EXPECT_EQ(clock.now_ms() - kStart, 5000);
}

TEST_F(RestGateway, TransportFailureIsRetriedWithGrowingSleeps) {
  server.route("GET", "/gone", HttpReply::drop());
  auto r = get(ExchangeId::Gate, "/gone");
  // Dropped connections are retried with sleeps that grow by 400 ms each, 4000 ms in total.
  for (int64_t ms : {400, 800, 1200, 1600}) expect_sleep(ms);
  const auto& value = result(r);
  ASSERT_FALSE(value.has_value());
  EXPECT_FALSE(value.error().message.empty());
  EXPECT_EQ(clock.now_ms() - kStart, 4000);
}

TEST_F(RestGateway, InvalidJsonInASuccessIsNotRetried) {
  server.route("GET", "/bad", HttpReply::text("not json"));
  auto r = get(ExchangeId::Htx, "/bad");
  const auto& value = result(r);
  ASSERT_FALSE(value.has_value());
  // A 2xx whose body does not parse fails after one request, with no retry.
  EXPECT_EQ(server.request_count("/bad"), 1u);
}

TEST_F(RestGateway, RateLimitPausesTheVenueForRetryAfterOrTheBackOff) {
  auto& logs = LogCapture::install();
  struct Case {
    std::optional<std::string> retry_after;
    int64_t pause;
  };
  const Case cases[] = {
      {"0", 1000},
      {"7", 7000},
      {std::nullopt, 2000},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 2000},  // not a number of seconds: counts as absent
      {"99999999999999999", 3'600'000},         // bounded to an hour
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("<absent>"));
    // A new gateway per case, so each 429 starts from the 2000 ms first step instead of doubling
    // the previous case's step.
    rest = make_rest();  // a fresh back-off step each time
    auto limited = HttpReply::status_only(429);
    if (c.retry_after) limited.header("Retry-After", *c.retry_after);
    const std::string path = "/limited/" + std::to_string(++n);
    server.route("GET", path, {limited, HttpReply::json("{}")});

    auto r = get(ExchangeId::Bybit, path);
    ASSERT_TRUE(sleepers(clock, 1));
    const auto bybit = rest->limiter(ExchangeId::Bybit);
    // Only the Bybit budget is paused; Okx stays unthrottled.
    EXPECT_EQ(bybit->pause_until_ms() - clock.now_ms(), c.pause);
    EXPECT_TRUE(rest->throttled(ExchangeId::Bybit));
    EXPECT_FALSE(rest->throttled(ExchangeId::Okx));
    expect_sleep(c.pause);
    const auto& value = result(r);
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(bybit->backoff_ms(), 1000);  // 2000, halved by the success
    EXPECT_TRUE(logs.has(log::Level::warn, "rate limited (HTTP 429): all requests to this venue paused for " +
                                               std::to_string(c.pause) + " ms"));
    EXPECT_TRUE(logs.has(log::Level::info, "limiter wait: bybit live request (1 weight) waited " +
                                               std::to_string(c.pause) + " ms (venue paused (429/418))"));
  }
}

TEST_F(RestGateway, BanPausesForTwoMinutesFirstAndFailsAfterFourAttempts) {
  auto& logs = LogCapture::install();
  server.route("GET", "/banned", HttpReply::status_only(418));
  auto r = get(ExchangeId::Binance, "/banned", 5, Prio::user);
  // Each 418 grows the step: 120,000 ms, then doubled to 240,000, then capped at 300,000. After
  // the fourth 418 the request fails, and both budget-low reasons report rate_limited.
  for (int64_t ms : {120'000, 240'000, 300'000}) expect_sleep(ms);
  const auto& value = result(r);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message, "rate limited (418 I'm a teapot)");
  EXPECT_EQ(server.request_count("/banned"), 4u);
  EXPECT_TRUE(logs.has(log::Level::error, "IP BANNED (HTTP 418): no requests to this venue for 120000 ms"));
  EXPECT_EQ(rest->user_budget_low(), "rate_limited");
  EXPECT_EQ(rest->scan_budget_low(), "rate_limited");
}

TEST_F(RestGateway, UsedWeightHeaderIsTakenOnlyAsADecimalInteger) {
  struct Case {
    std::string header;
    int64_t reported;
    int64_t counted;
  };
  const Case cases[] = {
      {"1500", 1500, 1500},
      {"15a0", 0, 1},  // ignored: only this request's own weight of 1 is counted
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    rest = make_rest();
    const std::string path = "/weight/" + std::to_string(++n);
    // The header is read even on a 400; a value that is not all decimal digits is dropped, leaving
    // only this request's own weight of 1 in the window.
    server.route("GET", path, HttpReply::text("oops", 400).header("x-mbx-used-weight-1m", c.header));
    auto r = get(ExchangeId::Binance, path);
    ASSERT_FALSE(result(r).has_value());  // noted on any status
    EXPECT_EQ(rest->used_weight(ExchangeId::Binance), c.reported);
    EXPECT_EQ(rest->limiter(ExchangeId::Binance)->weight_used_now(), c.counted);
  }
}

TEST_F(RestGateway, FuturesDataRequestsAreCountedPerAttemptOverFiveMinutes) {
  server.route("GET", "/futures/data/openInterestHist", {HttpReply::status_only(502), HttpReply::json("[]")});
  // Weight 0 adds nothing to the window, but every attempt is counted, including the retry after
  // the 502.
  auto r = get(ExchangeId::Binance, "/futures/data/openInterestHist?symbol=BTCUSDT", 0);
  expect_sleep(500);
  ASSERT_TRUE(result(r).has_value());
  EXPECT_EQ(rest->futures_data_used(), 2u);  // sent at 0 and 500 ms
  // The clock is now 300,000 ms past the first send: a send exactly five minutes old still counts,
  // and one ms later it does not.
  clock.advance(299'500);                      // the first is exactly five minutes old: still counted
  EXPECT_EQ(rest->futures_data_used(), 2u);
  clock.advance(1);
  EXPECT_EQ(rest->futures_data_used(), 1u);
}

TEST_F(RestGateway, BudgetLowReasons) {
  server.route("GET", "/futures/data/takerlongshortRatio", HttpReply::json("[]"));
  const std::string address = url("/futures/data/takerlongshortRatio");
  EXPECT_EQ(rest->scan_budget_low(), std::nullopt);
  // 749 sends leave both reasons empty; the 750th makes both report futures_data.
  ASSERT_TRUE(result(start(rt, sequential_gets(rest, address, 749))));
  EXPECT_EQ(rest->scan_budget_low(), std::nullopt);
  EXPECT_EQ(rest->user_budget_low(), std::nullopt);
  ASSERT_TRUE(result(start(rt, sequential_gets(rest, address, 1))));
  EXPECT_EQ(rest->scan_budget_low(), "futures_data");
  EXPECT_EQ(rest->user_budget_low(), "futures_data");

  // Weight is judged for scans only, and before the futures-data count.
  rest->limiter(ExchangeId::Binance)->note_used_weight(1351);
  // 1351 is one more than 1800 minus scan's 450 reserve.
  EXPECT_EQ(rest->scan_budget_low(), "weight");
  EXPECT_EQ(rest->user_budget_low(), "futures_data");
}

TEST_F(RestGateway, ExternalHostsHaveTheirOwnBudget) {
  server.route("GET", "/api/v3/search", HttpReply::json(R"({"coins":[]})"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(result(start(rt, rest->get_external(url("/api/v3/search"), Prio::live))).has_value());
  // Five tokens refilled at 0.4 per second: the sixth waits 2.5 s; the venues are untouched.
  auto r = start(rt, rest->get_external(url("/api/v3/search"), Prio::live));
  // One token at 0.4 per second takes 2500 ms, plus 1.
  expect_sleep(2501);
  ASSERT_TRUE(result(r).has_value());
  EXPECT_DOUBLE_EQ(rest->limiter(ExchangeId::Binance)->tokens_now(), 600);
}

}  // namespace
}  // namespace tw::reliability
