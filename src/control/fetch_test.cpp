/*
 * Tests the fetch layer. Table tests check binance_weight, route_of and read_address against the
 * public origins without sending anything. The fetch_routed_as and RestFetch tests send real
 * requests to a local Binance fake through a gateway, then check what the fake received and which
 * budget was charged or waited on.
 */
#include "control/fetch.h"

#include "base/clock.h"
#include "fakes/binance_fake.h"
#include "json/json.h"
#include "net/test_support.h"
#include "net/runtime.h"
#include "reliability/limiter.h"

#include <gtest/gtest.h>

namespace tw::control::fetch {
namespace {

// The services' public base addresses, used by the table tests that never send a request.
const Origins kPublic{"https://fapi.binance.com", "https://api.binance.com", "https://api.coingecko.com"};

TEST(BinanceWeight, FollowsBinancesTable) {
  struct Case {
    const char* url;
    std::optional<double> weight;
  };
  // Klines weight steps with limit: 99 gives 1, 100 gives 2, 1000 gives 5 and 1001 gives 10. An
  // absent, unreadable or out-of-range limit falls back to 5. Depth steps the same way from 5 up
  // to 250, and futures/data costs 0. A host in capitals with an explicit :443 still counts as the
  // futures origin. The other service's path, CoinGecko, unlisted hosts and text that is no
  // address get no weight.
  const std::vector<Case> cases = {
      {"https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1h&limit=1000", 5},
      {"https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1h&limit=1001", 10},
      {"https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1h&limit=99", 1},
      {"https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1h&limit=100", 2},
      {"https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1h", 5},
      {"https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&limit=abc", 5},
      {"https://fapi.binance.com/fapi/v1/klines?limit=%2B50", 1},  // "+50", decoded
      {"https://fapi.binance.com/fapi/v1/klines?limit=99999999999", 5},  // beyond 32 bits
      {"https://fapi.binance.com/fapi/v1/ticker/24hr", 40},
      {"https://fapi.binance.com/fapi/v1/ticker/24hr?symbol=BTCUSDT", 2},
      {"https://fapi.binance.com/fapi/v1/exchangeInfo", 20},
      {"https://fapi.binance.com/fapi/v1/aggTrades?symbol=BTCUSDT", 20},
      {"https://fapi.binance.com/fapi/v1/premiumIndex", 2},
      {"https://fapi.binance.com/futures/data/globalLongShortAccountRatio?symbol=BTCUSDT", 0},
      {"https://api.binance.com/api/v3/klines?symbol=BTCUSDT&limit=1000", 2},
      {"https://api.binance.com/api/v3/ticker/24hr", 80},
      {"https://api.binance.com/api/v3/ticker/24hr?symbol=BTCUSDT", 2},
      {"https://api.binance.com/api/v3/exchangeInfo", 20},
      {"https://api.binance.com/api/v3/depth?symbol=BTCUSDT", 5},
      {"https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=100", 5},
      {"https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=101", 25},
      {"https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=1000", 50},
      {"https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=5000", 250},
      {"https://FAPI.binance.com:443/fapi/v1/premiumIndex", 2},
      {"https://fapi.binance.com/api/v3/klines", std::nullopt},
      {"https://api.binance.com/fapi/v1/klines", std::nullopt},
      {"https://api.coingecko.com/api/v3/coins/list", std::nullopt},
      {"https://example.com/fapi/v1/klines", std::nullopt},
      {"not a url", std::nullopt},
  };
  // Each failure prints its address, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(binance_weight(c.url, kPublic), c.weight) << c.url;
}

TEST(RouteOf, AdmitsOnlyTheListedServicesAndPaths) {
  struct Case {
    const char* url;
    std::optional<Route> route;
    const char* error;
  };
  // The refusal text tells which check failed. A wrong scheme, a non-default port, credentials or
  // file: give "url not allowed". A trailing-dot host, a subdomain or the other service's path
  // give "host not allowed". In the dot-segment rows, /futures/data/../../fapi/v1/time becomes
  // /fapi/v1/time and is admitted, while /fapi/../api/v3/klines becomes a spot path on the futures
  // origin and is refused.
  const std::vector<Case> cases = {
      {"https://fapi.binance.com/fapi/v1/ticker/24hr", Route::futures, ""},
      {"https://fapi.binance.com/futures/data/openInterestHist", Route::futures, ""},
      {"https://api.binance.com/api/v3/ticker/24hr", Route::spot, ""},
      {"https://api.coingecko.com/api/v3/coins/markets", Route::coingecko, ""},
      {"https://fapi.binance.com:443/fapi/v1/time", Route::futures, ""},
      {"https://fapi.binance.com/api/v3/klines", std::nullopt, "host not allowed"},
      {"https://api.binance.com/fapi/v1/klines", std::nullopt, "host not allowed"},
      {"https://fapi.binance.com./fapi/v1/klines", std::nullopt, "host not allowed"},
      {"https://evil.fapi.binance.com/fapi/v1/klines", std::nullopt, "host not allowed"},
      {"http://fapi.binance.com/fapi/v1/klines", std::nullopt, "url not allowed"},
      {"https://fapi.binance.com:8443/fapi/v1/klines", std::nullopt, "url not allowed"},
      {"https://user:pw@fapi.binance.com/fapi/v1/klines", std::nullopt, "url not allowed"},
      {"file:///etc/passwd", std::nullopt, "url not allowed"},
      // Routed on the path the server sees once dot segments are gone.
      {"https://fapi.binance.com/fapi/../api/v3/klines", std::nullopt, "host not allowed"},
      {"https://fapi.binance.com/fapi/%2e%2E/api/v3/klines", std::nullopt, "host not allowed"},
      {"https://fapi.binance.com/fapi/v1/./../../api/v3/x", std::nullopt, "host not allowed"},
      {"https://api.binance.com/api/v3/../../fapi/v1/klines", std::nullopt, "host not allowed"},
      {"https://fapi.binance.com/futures/data/../../fapi/v1/time", Route::futures, ""},
  };
  for (const Case& c : cases) {
    auto got = route_of(c.url, kPublic);
    if (c.route) {
      ASSERT_TRUE(got) << c.url << ": " << got.error().message;
      EXPECT_EQ(*got, *c.route) << c.url;
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().message, c.error) << c.url;
    }
  }
  // Texts a lenient reader would take another way are not addresses at all.
  for (const char* text : {"no scheme at all", "https://fapi.binance.com\\@evil.com/fapi/v1/time",
                           "https://fapi.binance.com/fapi/v1/ time", "https://fapi.binance.com/fapi/v1/\ttime",
                           "https://fapi.binance.com/fapi/v1/time\r\nX: y", "https://fapi.binance.com/fapi\\v1/time",
                           " https://fapi.binance.com/fapi/v1/time"}) {
    auto bad = route_of(text, kPublic);
    ASSERT_FALSE(bad) << text;
    EXPECT_TRUE(bad.error().message.starts_with("bad url: ")) << bad.error().message;
  }
}

TEST(RouteOf, ServicesSharingAnOriginRouteByPath) {
  // All three services share one origin here, so only the path chooses. /api/v3/ goes to spot
  // rather than coingecko, and /fapi/ goes to futures.
  const Origins shared{"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"};
  EXPECT_EQ(route_of("http://127.0.0.1:9/api/v3/ticker/24hr?symbol=BTCUSDT", shared), Route::spot);
  EXPECT_EQ(route_of("http://127.0.0.1:9/fapi/v1/klines", shared), Route::futures);
}

TEST(ReadAddress, DecodesQueryPairsAsAFormDoes) {
  // limit appears twice, and value returns the first, "8". "+" decodes to a blank and %2B to a
  // plus, giving "a b+c". %64 decodes to "d", so interval reads "1d". A name that is absent gives
  // nullptr.
  auto a = read_address("https://fapi.binance.com/fapi/v1/klines?limit=8&x=a+b%2Bc&limit=9&interval=1%64", kPublic);
  ASSERT_TRUE(a);
  ASSERT_NE(a->value("limit"), nullptr);
  EXPECT_EQ(*a->value("limit"), "8");
  EXPECT_EQ(*a->value("x"), "a b+c");
  EXPECT_EQ(*a->value("interval"), "1d");
  EXPECT_EQ(a->value("symbol"), nullptr);
  // "+50" is " 50" to a form, which is no number: the default weight.
  EXPECT_EQ(binance_weight("https://fapi.binance.com/fapi/v1/klines?limit=+50", kPublic), 5);
}

TEST(FetchRoutedAs, ChargesTheWeightOnBinanceAndRefusesOtherHosts) {
  // One admitted request and one refused request on the same gateway. Only the admitted one
  // reaches the fake and charges weight.
  fakes::BinanceFake fake;
  auto rest = reliability::Rest::create();
  ASSERT_TRUE(rest);
  const Origins origins{fake.rest_base(), "https://api.binance.com", "https://api.coingecko.com"};
  net::Runtime rt;
  auto [answer, refused] = rt.block_on([](reliability::Rest& r, Origins o,
                                          std::string base) -> net::Task<std::pair<Result<nlohmann::json>, Result<nlohmann::json>>> {
    auto a = co_await fetch_routed_as(r, base + "/fapi/v1/exchangeInfo", reliability::Prio::scan, o);
    auto b = co_await fetch_routed_as(r, "https://example.com/fapi/v1/exchangeInfo", reliability::Prio::scan, o);
    co_return std::make_pair(std::move(a), std::move(b));
  }(**rest, origins, fake.rest_base()));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(answer->contains("symbols"));
  // Futures exchangeInfo weighs 20, and that is exactly what the Binance limiter shows as used
  // after the single admitted request.
  EXPECT_EQ((*rest)->limiter(types::ExchangeId::Binance)->weight_used_now(), 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "host not allowed");
  // The fake saw exactly one request, so the refused address never reached it.
  EXPECT_EQ(fake.server().request_count("/fapi/v1/exchangeInfo"), 1u);
}

TEST(FetchRoutedAs, ARedirectOffTheAllowListIsRefused) {
  fakes::BinanceFake fake;
  fakes::FakeServer elsewhere;
  elsewhere.route("GET", "/keys", fakes::HttpReply::json("{}"));
  fakes::HttpReply moved = fakes::HttpReply::status_only(301);
  // The Location points at a second local server. Its zero request count below shows the redirect
  // was never followed.
  moved.headers.push_back({"Location", "http://" + elsewhere.base_url().substr(7) + "/keys"});
  fake.server().route("GET", "/fapi/v1/time", moved);
  auto rest = reliability::Rest::create();
  ASSERT_TRUE(rest);
  const Origins origins{fake.rest_base(), "https://api.binance.com", "https://api.coingecko.com"};
  net::Runtime rt;
  auto answer = rt.block_on([](reliability::Rest& r, Origins o, std::string base) -> net::Task<Result<nlohmann::json>> {
    co_return co_await fetch_routed_as(r, base + "/fapi/v1/time", reliability::Prio::foreground, o);
  }(**rest, origins, fake.rest_base()));
  ASSERT_FALSE(answer);
  // The gateway's error for a 3xx answer ends with this text, whatever prefix it carries.
  EXPECT_TRUE(answer.error().message.ends_with(": redirect not followed")) << answer.error().message;
  EXPECT_EQ(elsewhere.request_count("/keys"), 0u);
}

TEST(FetchRoutedAs, SendsThePathWithoutDotSegments) {
  fakes::BinanceFake fake;
  auto rest = reliability::Rest::create();
  ASSERT_TRUE(rest);
  const Origins origins{fake.rest_base(), "https://api.binance.com", "https://api.coingecko.com"};
  net::Runtime rt;
  auto answer = rt.block_on([](reliability::Rest& r, Origins o, std::string base) -> net::Task<Result<nlohmann::json>> {
    // x/.. cancels out and %2E is a single dot, so the fake must receive /fapi/v1/exchangeInfo.
    co_return co_await fetch_routed_as(r, base + "/fapi/v1/x/../%2E/exchangeInfo", reliability::Prio::scan, o);
  }(**rest, origins, fake.rest_base()));
  ASSERT_TRUE(answer) << answer.error().message;
  auto seen = fake.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/fapi/v1/exchangeInfo");
}

// A gateway over a fake whose budgets never refill (virtual time stands still), to see the priority
// a request waits at.
struct StalledGateway {
  // A virtual clock only moves when a test advances it. A drained budget therefore never refills,
  // and a waiting request stays parked.
  base::VirtualClock clock;
  fakes::BinanceFake fake;
  std::shared_ptr<reliability::Rest> rest;
  StalledGateway() {
    reliability::RestConfig config;
    // A tools budget small enough that the first request below drains it, so every later request
    // has to wait.
    config.tools = {"tools", 2, 0.001, 0, false};
    auto made = reliability::Rest::create(config, clock);
    rest = std::move(*made);
  }
  Origins origins() const { return {fake.rest_base(), "https://api.binance.com", "https://api.coingecko.com"}; }
};

TEST(RestFetch, SendsAtTheContextsPriorityAndAtScanWithout) {
  StalledGateway gw;
  net::Runtime rt;
  auto fetch = std::make_shared<RestFetch>(gw.rest, gw.origins());
  const std::string url = gw.fake.rest_base() + "/fapi/v1/premiumIndex";
  // The first request takes both tools tokens; the next ones wait on the tools budget.
  auto first = rt.block_on([](std::shared_ptr<RestFetch> f, std::string u) -> net::Task<std::optional<nlohmann::json>> {
    co_return co_await f->json(u, Context{reliability::Prio::foreground, nullptr});
  }(fetch, url));
  EXPECT_TRUE(first);
  // Spawns one fetch under ctx and waits until it parks on the clock, with a pending timer. It
  // then reads how many user requests wait on the tools budget, aborts the task and waits for it
  // to finish, so the next call starts with nothing queued.
  auto waiting = [&](Context ctx) {
    net::TaskHandle task = rt.spawn([](std::shared_ptr<RestFetch> f, std::string u, Context c) -> net::Task<void> {
      auto got = co_await f->json(u, c);
      (void)got;
    }(fetch, url, ctx));
    const bool parked = net::testing::eventually([&] { return gw.clock.pending() > 0; });
    const int users = gw.rest->tools()->users_waiting();
    task.abort();
    net::testing::eventually([&] { return task.done(); });
    return std::make_pair(parked, users);
  };
  // A user context adds one waiting user. An empty context goes at Prio::scan and adds none,
  // although it still parks.
  EXPECT_EQ(waiting(Context{reliability::Prio::user, nullptr}), std::make_pair(true, 1));
  EXPECT_EQ(waiting(Context{}), std::make_pair(true, 0));
}

TEST(RestFetch, AsksTheUserBudgetQuestionOnlyForUserPriority) {
  StalledGateway gw;
  RestFetch fetch(gw.rest, gw.origins());
  // Little of Binance's weight window is left: scans hold back, a user's fetch does not.
  gw.rest->limiter(types::ExchangeId::Binance)->note_used_weight(1'700);
  EXPECT_EQ(fetch.budget_low(Context{}), std::optional<std::string>("weight"));
  EXPECT_EQ(fetch.budget_low(Context{reliability::Prio::scan, nullptr}), std::optional<std::string>("weight"));
  EXPECT_EQ(fetch.budget_low(Context{reliability::Prio::user, nullptr}), std::nullopt);
}

TEST(RestFetch, EveryRefusalIsAnAbsentValue) {
  StalledGateway gw;
  net::Runtime rt;
  auto fetch = std::make_shared<RestFetch>(gw.rest, gw.origins());
  // The four kinds of refusal: text that is no address, an unlisted host, plain http, and a
  // dot-segment path that lands on the spot path of the futures origin.
  for (std::string url : {std::string("not a url"), std::string("https://example.com/fapi/v1/time"),
                          std::string("http://fapi.binance.com/fapi/v1/time"),
                          gw.fake.rest_base() + "/fapi/../api/v3/klines"}) {
    auto got = rt.block_on([](std::shared_ptr<RestFetch> f, std::string u) -> net::Task<std::optional<nlohmann::json>> {
      co_return co_await f->json(u, Context{});
    }(fetch, url));
    EXPECT_FALSE(got) << url;
  }
  // No refused address produced a request at the fake.
  EXPECT_TRUE(gw.fake.server().requests().empty());
}

}  // namespace
}  // namespace tw::control::fetch
