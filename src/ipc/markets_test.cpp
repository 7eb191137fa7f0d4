/*
 * Tests the market list and the market caps against local fake servers for Binance, Bybit, OKX and
 * CoinGecko, with each base address in MarketsConfig pointed at its fake. The fixture gives each
 * venue markets that exercise precedence between venues, the kinds of market that are left out,
 * and asset classes. The tests advance the Rig's clock to move across the 20-second list cache and
 * the one-day caps bound. They count requests per path to show whether a call went to the network,
 * and they read the key-value store to check what market_caps saved.
 */
#include "ipc/markets.h"

#include <gtest/gtest.h>

#include "fakes/binance_fake.h"
#include "fakes/bybit_fake.h"
#include "fakes/coingecko_fake.h"
#include "fakes/okx_fake.h"
#include "hub/hub.h"
#include "ipc/test_support.h"
#include "store/db.h"

namespace tw::ipc {
namespace {

using fakes::BinanceFake;
using fakes::HttpReply;
using nlohmann::json;
using testing::kDay;
using testing::kNow;
using testing::Rig;

// The ticker paths whose request counts show whether list_markets fetched or answered from its
// cache.
constexpr const char* kBinanceTickers = "/fapi/v1/ticker/24hr";
constexpr const char* kBybitTickers = "/v5/market/tickers";
constexpr const char* kOkxTickers = "/api/v5/market/tickers";

// The three venues and CoinGecko on loopback, a hub whose market commands point at them.
struct Markets : ::testing::Test {
  Markets() {
    // The volumes set the expected order. BTCUSDT_240628 is a dated contract and ETHBTC is not
    // USDT-margined; both must be dropped.
    json list = json::array({BinanceFake::ticker_24hr("BTCUSDT", "5167027510.68728707"),
                             BinanceFake::ticker_24hr("ETHUSDT", "900"),
                             BinanceFake::ticker_24hr("XAUUSDT", "1000"),
                             BinanceFake::ticker_24hr("US100USDT", "1"),
                             BinanceFake::ticker_24hr("BTCUSDT_240628", "5000"),
                             BinanceFake::ticker_24hr("ETHBTC", "7000")});
    binance.server().route("GET", kBinanceTickers, HttpReply::json(list.dump()));
    // A perpetual with a traditional underlying.
    json info = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
    // One exchangeInfo symbol is reshaped into XAUUSDT, a traditional commodity perpetual, so the
    // class lookup has a non-crypto case.
    json gold = info["symbols"].at(0);
    gold["symbol"] = "XAUUSDT";
    gold["contractType"] = "TRADIFI_PERPETUAL";
    gold["underlyingType"] = "COMMODITY";
    info["symbols"] = json::array({gold});
    binance.server().route("GET", "/fapi/v1/exchangeInfo", HttpReply::json(info.dump()));

    // Bybit: the recorded BTCUSDT (also on Binance) and one of its own.
    json recorded = json::parse(fakes::fixture("bybit/rest_ticker_linear.json"));
    json sol = recorded["result"]["list"].at(0);
    sol["symbol"] = "SOLUSDT";
    sol["turnover24h"] = "2000";
    sol["price24hPcnt"] = "-0.0125";
    sol["lastPrice"] = "150.5";
    // BTCUSD lacks the USDT suffix, so Bybit's copy of it must be left out.
    json inverse = sol;
    inverse["symbol"] = "BTCUSD";
    recorded["result"]["list"].push_back(sol);
    recorded["result"]["list"].push_back(inverse);
    bybit.server().route("GET", kBybitTickers, HttpReply::json(recorded.dump()));

    okx.list_ticker("US100-USDT-SWAP");

    config.binance_base = binance.rest_base();
    config.bybit_base = bybit.rest_base();
    config.okx_base = okx.rest_base();
    config.coingecko_base = coingecko.base_url();
  }

  // block_on drives the coroutine to completion on the Rig's runtime so the test can look at its
  // result directly.
  Result<json> list() { return r.rig.runtime.block_on(list_markets(r.rig.hub, config)); }
  json caps() { return r.rig.runtime.block_on(market_caps(r.rig.hub, config)); }
  // The sum over the three venues; one full fetch adds 3.
  size_t ticker_requests() {
    return binance.server().request_count(kBinanceTickers) + bybit.server().request_count(kBybitTickers) +
           okx.server().request_count(kOkxTickers);
  }
  static std::vector<std::string> symbols(const json& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m["symbol"]);
    return out;
  }
  static json find(const json& list, const std::string& symbol) {
    for (const auto& m : list)
      if (m["symbol"] == symbol) return m;
    return nullptr;
  }

  BinanceFake binance;
  fakes::BybitFake bybit;
  fakes::OkxFake okx;
  fakes::CoinGeckoFake coingecko;
  Rig r;
  MarketsConfig config;
};

TEST_F(Markets, OneListFromTheThreeVenuesHighestVolumeFirst) {
  auto got = list();
  ASSERT_TRUE(got) << got.error().message;
  // The OKX index perpetual (volume 9999.99 x 2222) replaces Binance's; dated, inverse and non-USDT
  // markets are left out.
  EXPECT_EQ(symbols(*got), (std::vector<std::string>{"BTCUSDT", "US100USDT", "SOLUSDT", "XAUUSDT", "ETHUSDT"}));

  const json btc = find(*got, "BTCUSDT");
  // Bybit also lists BTCUSDT, but the row keeps Binance's figures, its trade count and venue
  // "binance".
  EXPECT_EQ(btc, (json{{"symbol", "BTCUSDT"}, {"base", "BTC"}, {"price", 73369.84}, {"change", 1.647},
                       {"volume", 5167027510.68728707}, {"trades", 3187938.0}, {"venue", "binance"},
                       {"class", "crypto"}}));
  const json sol = find(*got, "SOLUSDT");
  EXPECT_EQ(sol["venue"], "bybit");
  EXPECT_FALSE(sol.contains("trades"));
  EXPECT_DOUBLE_EQ(sol["change"].get<double>(), -1.25);
  EXPECT_EQ(sol["volume"], 2000.0);
  const json index = find(*got, "US100USDT");
  EXPECT_EQ(index["venue"], "okx");
  EXPECT_EQ(index["class"], "index");
  EXPECT_EQ(index["base"], "US100");
  // The fixture's OKX open is 9000, so the change is (last / open - 1) × 100.
  EXPECT_DOUBLE_EQ(index["change"].get<double>(), (9999.99 / 9000 - 1) * 100);
  EXPECT_DOUBLE_EQ(index["volume"].get<double>(), 9999.99 * 2222);
  EXPECT_EQ(find(*got, "XAUUSDT")["class"], "commodity");
}

TEST_F(Markets, AListYoungerThanTwentySecondsIsAnsweredWithoutARequest) {
  auto first = list();
  ASSERT_TRUE(first);
  const size_t sent = ticker_requests();
  EXPECT_EQ(sent, 3u);
  // 19,999 ms later the list is younger than the 20-second bound, so the same list comes back with
  // no new requests.
  r.rig.clock.advance(19'999);
  EXPECT_EQ(list(), first);
  EXPECT_EQ(ticker_requests(), sent);
  // At exactly 20,000 ms the list is stale, and all three venues are asked again.
  r.rig.clock.advance(1);
  ASSERT_TRUE(list());
  EXPECT_EQ(ticker_requests(), sent + 3);
}

TEST_F(Markets, AVenueDownIsLeftOutAndAllDownIsTheError) {
  // exchangeInfo is refused as well, so classes come only from what tradfi can give without it.
  binance.server().route("GET", kBinanceTickers, HttpReply::status_only(403));
  binance.server().route("GET", "/fapi/v1/exchangeInfo", HttpReply::status_only(403));
  auto got = list();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(symbols(*got), (std::vector<std::string>{"BTCUSDT", "US100USDT", "SOLUSDT"}));
  // With Binance gone, no row has a trade count.
  for (const auto& m : *got) EXPECT_FALSE(m.contains("trades")) << m;
  // Without the exchange information the index perpetual is still an index.
  EXPECT_EQ(find(*got, "US100USDT")["class"], "index");

  bybit.server().route("GET", kBybitTickers, HttpReply::status_only(403));
  okx.server().route("GET", kOkxTickers, HttpReply::status_only(403));
  // The list has to age past 20 s; otherwise the cached list would be answered and no venue would
  // be asked.
  r.rig.clock.advance(20'000);
  auto none = list();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "market list unavailable (network / rate limit)");
  // The earlier list stays in the cache.
  auto kept = r.hub().cached(kMarketsCacheKey);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->value, *got);
}

TEST(MarketFields, TheBaseLosesEveryTrailingUsdt) {
  EXPECT_EQ(base_of("BTCUSDT"), "BTC");
  EXPECT_EQ(base_of("USDTUSDT"), "");
  EXPECT_EQ(base_of("USDT"), "");
}

// 600 coins, largest first: coin-0 "c0" with the largest cap ...; a second "c0" on page 2.
void add_coins(fakes::CoinGeckoFake& cg) {
  // Caps fall by 1e6 per coin. Coin 300, on page 2, reuses the ticker c0 of the largest coin.
  for (int i = 0; i < 600; ++i) {
    fakes::CoinMarket m;
    m.id = "coin-" + std::to_string(i);
    m.symbol = i == 300 ? "c0" : "c" + std::to_string(i);
    m.market_cap = 1e12 - i * 1e6;
    cg.add_market(m);
  }
}

TEST_F(Markets, MarketCapsStopAtAFailedPageAndAreKeptADay) {
  add_coins(coingecko);
  // Pages 1 and 2 succeed and page 3 returns 404, so paging stops there and page 4 is never asked.
  coingecko.server().route("GET", "/api/v3/coins/markets", HttpReply::status_only(404), fakes::RouteMatch{{"page=3"}});
  const json got = caps();
  // 500 coins from two pages, less the repeated c0, give 499 tickers.
  EXPECT_EQ(got.size(), 499u);  // pages 1 and 2, one ticker twice
  EXPECT_EQ(got["C0"], 1e12);   // the page-1 coin of that ticker
  EXPECT_EQ(got["C499"], 1e12 - 499 * 1e6);
  // Pages 1 and 2 plus the failed page 3.
  EXPECT_EQ(coingecko.market_requests(), 3u);
  const json stored = json::parse(*r.hub().db()->kv_get(kCapsKey));
  EXPECT_EQ(stored, (json{{"data", got}, {"ts", kNow}}));

  // One millisecond short of a day the stored table is still fresh, so no request is made.
  r.rig.clock.advance(86'399'999);
  EXPECT_EQ(caps(), got);
  EXPECT_EQ(coingecko.market_requests(), 3u);
  r.rig.clock.advance(1);
  // One millisecond later a day has passed. The refetch again stops at page 3, which adds three
  // more requests, and the stored ts moves to the new now.
  EXPECT_EQ(caps().size(), 499u);
  EXPECT_EQ(coingecko.market_requests(), 6u);
  EXPECT_EQ(json::parse(*r.hub().db()->kv_get(kCapsKey))["ts"], kNow + 86'400'000);
}

TEST_F(Markets, WithoutFreshCapsStaleOnesAreAnsweredThenNothing) {
  coingecko.server().route("GET", "/api/v3/coins/markets", HttpReply::status_only(404));
  // With every page failing and nothing stored, the answer is {} and nothing is written.
  EXPECT_EQ(caps(), json::object());
  EXPECT_FALSE(r.hub().db()->kv_get(kCapsKey));

  const std::string week_old = json{{"data", {{"BTC", 1.2e12}}}, {"ts", kNow - 7 * kDay}}.dump();
  ASSERT_TRUE(r.hub().db()->kv_set(kCapsKey, week_old));
  // A week-old table is older than the bound, so a fetch is tried; when it fails, the stale data
  // is answered and the stored text is left as it was.
  EXPECT_EQ(caps(), (json{{"BTC", 1.2e12}}));
  EXPECT_EQ(*r.hub().db()->kv_get(kCapsKey), week_old);
}

}  // namespace
}  // namespace tw::ipc
