#include "control/fetch.h"

#include "fakes/binance_fake.h"
#include "net/runtime.h"
#include "reliability/limiter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tw::control::fetch {
namespace {

const Origins kPublic{"https://fapi.binance.com", "https://api.binance.com", "https://api.coingecko.com"};

TEST(BinanceWeight, FollowsBinancesTable) {
  struct Case {
    const char* url;
    std::optional<double> weight;
  };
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
      {"https://api.binance.com/api/v3/ticker/24hr", 40},
      {"https://FAPI.binance.com:443/fapi/v1/premiumIndex", 2},
      {"https://fapi.binance.com/api/v3/klines", std::nullopt},
      {"https://api.binance.com/fapi/v1/klines", std::nullopt},
      {"https://api.coingecko.com/api/v3/coins/list", std::nullopt},
      {"https://example.com/fapi/v1/klines", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(binance_weight(c.url, kPublic), c.weight) << c.url;
}

TEST(RouteOf, AdmitsOnlyTheListedServicesAndPaths) {
  struct Case {
    const char* url;
    std::optional<Route> route;
    const char* error;
  };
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
  auto bad = route_of("no scheme at all", kPublic);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("bad url: ")) << bad.error().message;
}

TEST(FetchRoutedAs, ChargesTheWeightOnBinanceAndRefusesOtherHosts) {
  fakes::BinanceFake fake;
  auto rest = reliability::Rest::create();
  ASSERT_TRUE(rest);
  const Origins origins{fake.rest_base(), fake.rest_base(), "https://api.coingecko.com"};
  net::Runtime rt;
  auto [answer, refused] = rt.block_on([](reliability::Rest& r, Origins o,
                                          std::string base) -> net::Task<std::pair<Result<nlohmann::json>, Result<nlohmann::json>>> {
    auto a = co_await fetch_routed_as(r, base + "/fapi/v1/exchangeInfo", reliability::Prio::scan, o);
    auto b = co_await fetch_routed_as(r, "https://example.com/fapi/v1/exchangeInfo", reliability::Prio::scan, o);
    co_return std::make_pair(std::move(a), std::move(b));
  }(**rest, origins, fake.rest_base()));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(answer->contains("symbols"));
  EXPECT_EQ((*rest)->limiter(types::ExchangeId::Binance)->weight_used_now(), 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "host not allowed");
  EXPECT_EQ(fake.server().request_count("/fapi/v1/exchangeInfo"), 1u);
}

}  // namespace
}  // namespace tw::control::fetch
