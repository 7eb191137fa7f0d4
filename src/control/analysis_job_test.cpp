/*
 * Tests the analysis job end to end against canned fetch answers, a virtual clock and a runtime
 * that blocks until each coroutine ends. It covers ticker checks and normalising, a card even when
 * every source fails, refusing a ticker nothing names, the resolver's listing cache and its
 * preference, CoinGecko caching and percent-encoding checked against a golden file. The fixture
 * shares one MapFetch, clock, memo and resolver across calls, so caching shows up as fetch counts.
 * run builds a fresh job each time and reads the results from its snapshot.
 */
#include "control/analysis_job.h"

#include "control/resolve.h"
#include "control/test_fetch.h"
#include "fakes/fake_server.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tw::control::analysis {
namespace {

using nlohmann::json;

// Builds an exchangeInfo-shaped answer: for example {{"BTCUSDT", "PERPETUAL"}} gives {"symbols":
// [{"symbol": "BTCUSDT", "contractType": "PERPETUAL"}]}.
json listing(std::vector<std::pair<std::string, std::string>> entries) {
  json s = json::array();
  for (const auto& [symbol, type] : entries) s.push_back({{"symbol", symbol}, {"contractType", type}});
  return {{"symbols", s}};
}

struct AnalysisTest : ::testing::Test {
  base::VirtualClock clock;
  CoinGeckoMemo memo;
  // Answers canned JSON by path and records every URL asked, so the tests can count requests by
  // substring.
  std::shared_ptr<testing::MapFetch> fetch = std::make_shared<testing::MapFetch>();
  net::Runtime rt;

  Sources sources() { return Sources{fetch, {}, testing::kTestOrigins, &clock, &memo}; }

  // Runs the job body over the tickers; answers the job's results.
  json run(std::vector<std::string> tickers, jobs::AnalysisOptions options = {}) {
    // A new job per run, so results never carry over between runs; the memo, resolver and fetch
    // fields are what the runs share.
    auto job = std::make_shared<jobs::Job>("a_1", jobs::JobKind::analysis, json::object(), std::nullopt, clock, 200);
    jobs::Env env;
    env.fetch = fetch;
    env.clock = &clock;
    env.origins = testing::kTestOrigins;
    env.memo = &memo;
    // Reads the resolver member declared below; members are built before any test body runs, so it
    // is set by the time run is called.
    env.resolver = resolver;
    // block_on drives analyze_one to completion, so the snapshot read next is final.
    rt.block_on(jobs::analyze_one(std::move(tickers), std::move(options), job, env, {}));
    return job->snapshot()["results"];
  }
  // Holds the cached exchange listing, timed by the fixture's clock; tests that need an empty
  // cache replace it together with fetch.
  std::shared_ptr<resolve::Resolver> resolver = std::make_shared<resolve::Resolver>(clock);
};

TEST_F(AnalysisTest, InvalidTickersAreItemsAndTheJobGoesOn) {
  // Six tickers: one with a hyphen, an empty one, one 33 letters long, one padded with spaces, and
  // upper and lower case. The last three trim and upper-case to BTC and resolve to BTCUSDT; an
  // invalid ticker still comes back upper-cased.
  const json results = run({"BTC-PERP", "", std::string(33, 'a'), " btc ", "BTC", "btc"});
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0], json({{"error", "invalid ticker"}, {"ticker", "BTC-PERP"}}));
  EXPECT_EQ(results[1]["error"], "invalid ticker");
  EXPECT_EQ(results[2]["ticker"], std::string(33, 'A'));
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(results[i]["symbol"], "BTCUSDT");
    EXPECT_EQ(results[i]["ticker"], "BTC");
  }
  // Each Binance URL carrying a symbol asked for BTCUSDT only, so none of the invalid tickers
  // reached a fetch.
  for (const auto& url : fetch->asked())
    if (url.find("binance") != std::string::npos && url.find("symbol=") != std::string::npos) {
      EXPECT_NE(url.find("symbol=BTCUSDT"), std::string::npos) << url;
    }
}

TEST_F(AnalysisTest, EverySourceFailingStillGivesACard) {
  // No canned answers at all, so every source fails; the card still carries the T + USDT symbol.
  const json r = run({"eth"})[0];
  EXPECT_EQ(r["ticker"], "ETH");
  EXPECT_EQ(r["symbol"], "ETHUSDT");
  EXPECT_EQ(r["error"], "no futures data");
  // Nothing loaded: no score and no all-clear, but the card says why (an outage is no "Calm").
  EXPECT_FALSE(r["metrics"].contains("composite_score"));
  ASSERT_EQ(r["flags"].size(), 1u);
  EXPECT_EQ(r["flags"][0]["rule"], "no_reading");
  // Eight warnings, one per failed source, in the order the job gathers them.
  EXPECT_EQ(r["metrics"]["warnings"],
            json({"Klines unavailable (RSI/vol)", "Weekly volume history unavailable (needed for volume spike check)",
                  "Spot ticker unavailable", "Futures ticker unavailable (may not have derivatives)", "Funding rate unavailable",
                  "Open interest unavailable", "Global long/short ratio unavailable", "CoinGecko: no coin match"}));
  EXPECT_TRUE(r.contains("report"));
  // With these options the card comes without a report.
  EXPECT_FALSE(run({"eth"}, {"strict", false, "summary", "user"})[0].contains("report"));
}

TEST_F(AnalysisTest, ATickerThatNamesNothingIsRefusedNotScored) {
  // The listing names 1000PEPEUSDT but no PEPEUSDT, and the search finds no coin.
  fetch->on("/fapi/v1/exchangeInfo", listing({{"BTCUSDT", "PERPETUAL"}, {"1000PEPEUSDT", "PERPETUAL"}}));
  fetch->on("/api/v3/search", json{{"coins", json::array()}});
  const json results = run({"nopecoin", "pepe"});
  // NOPECOIN is neither listed nor found by the search, so it becomes a bare error item with no
  // metrics.
  EXPECT_EQ(results[0], json({{"error", std::string(jobs::kNoSuchTicker)}, {"ticker", "NOPECOIN"}}));
  // Listed per thousand: not refused (its Binance figures are simply absent here).
  EXPECT_TRUE(results[1].contains("metrics"));
  // Offline (no listing, no search answer) proves nothing: a card that says the data did not load.
  fetch = std::make_shared<testing::MapFetch>();
  resolver = std::make_shared<resolve::Resolver>(clock);
  EXPECT_TRUE(run({"nopecoin"})[0].contains("metrics"));
}

TEST_F(AnalysisTest, TheResolverPrefersThePlainSymbolAndSkipsTraditionalOnes) {
  auto resolve = [&](std::string t, bool tradfi = false) {
    // Calls the resolver directly against the futures origin; the last argument admits traditional
    // contracts.
    return rt.block_on(resolver->resolve(fetch, {}, testing::kTestOrigins.futures, t, tradfi));
  };
  fetch->on("/fapi/v1/exchangeInfo", listing({{"1000PEPEUSDT", "PERPETUAL"}, {"GOLDUSDT", "TRADIFI_PERPETUAL"}}));
  // Spaces are trimmed and case folded; with no plain PEPEUSDT listed, the per-thousand symbol is
  // chosen.
  EXPECT_EQ(resolve(" pepe "), "1000PEPEUSDT");
  // A TRADIFI_PERPETUAL contract is skipped unless traditional contracts are asked for.
  EXPECT_EQ(resolve("GOLD"), std::nullopt);
  EXPECT_EQ(resolve("GOLD", true), "GOLDUSDT");
  EXPECT_EQ(fetch->count("exchangeInfo"), 1u);  // kept for 30 minutes
  // 1,800,000 ms is 30 minutes, so the cached listing expires and the next resolve asks again.
  clock.advance(1'800'000);
  fetch->on("/fapi/v1/exchangeInfo", listing({{"1000PEPEUSDT", "PERPETUAL"}, {"PEPEUSDT", "PERPETUAL"}}));
  // With both symbols listed, the plain one wins over the per-thousand one.
  EXPECT_EQ(resolve("PEPE"), "PEPEUSDT");
  EXPECT_EQ(fetch->count("exchangeInfo"), 2u);
  // The job: "auto" asks the listing and falls back to T + USDT; "strict" never asks.
  EXPECT_EQ(run({"gold"}, {"auto", false, "summary", "user"})[0]["symbol"], "GOLDUSDT");
  EXPECT_EQ(run({"pepe"}, {"strict", false, "summary", "user"})[0]["symbol"], "PEPEUSDT");
  clock.advance(1'800'000);
  // The cache expired again, yet a strict run must not ask for the listing; counting before and
  // after proves it.
  const size_t asked = fetch->count("exchangeInfo");
  run({"pepe"}, {"strict", false, "summary", "user"});
  EXPECT_EQ(fetch->count("exchangeInfo"), asked);
}

TEST_F(AnalysisTest, AnEmptyOrFailedListingStoresNothing) {
  auto resolve = [&](std::string t) { return rt.block_on(resolver->resolve(fetch, {}, testing::kTestOrigins.futures, t, false)); };
  // No answer yields nothing and nothing is cached; the empty listing is not cached either, so all
  // three calls fetch, three in total.
  EXPECT_EQ(resolve("PEPE"), std::nullopt);  // nothing answers
  fetch->on("/fapi/v1/exchangeInfo", listing({}));
  EXPECT_EQ(resolve("PEPE"), std::nullopt);
  fetch->on("/fapi/v1/exchangeInfo", listing({{"1000PEPEUSDT", "PERPETUAL"}}));
  EXPECT_EQ(resolve("PEPE"), "1000PEPEUSDT");
  EXPECT_EQ(fetch->count("exchangeInfo"), 3u);
}

TEST_F(AnalysisTest, CoinGeckoIsAskedOncePerTenMinutes) {
  // Two coins, neither with the symbol ABC.
  fetch->on("/api/v3/search", json{{"coins", json::array({{{"id", "other-coin"}, {"symbol", "OTH"}},
                                                          {{"id", "second-coin"}, {"symbol", "XYZ"}}})}});
  fetch->on("/api/v3/coins/markets", json::array({{{"id", "other-coin"}, {"market_cap", 5e8}, {"current_price", 2.5},
                                                   {"fully_diluted_valuation", 1e9}, {"ath", nullptr}}}));
  // No symbol matches "abc": the first coin of the search.
  auto [entry, warnings] = rt.block_on(coingecko_entry(sources(), "abc"));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(warnings.empty());
  // The markets request names the chosen coin's id.
  EXPECT_EQ(fetch->count("ids=other-coin"), 1u);
  // One millisecond short of ten minutes: the upper-cased ABC is served from the memo, so only the
  // first search and markets requests exist.
  clock.advance(599'999);
  rt.block_on(coingecko_entry(sources(), "ABC"));
  EXPECT_EQ(fetch->count("/api/v3/"), 2u);
  // At exactly 600,000 ms the memo entry expires, so a search and a markets request are made
  // again.
  clock.advance(1);
  rt.block_on(coingecko_entry(sources(), "abc"));
  EXPECT_EQ(fetch->count("/api/v3/"), 4u);

  // Applies the entry to a record whose price came from the exchange.
  Data d = Data::fresh("ABC", "ABCUSDT");
  d.price = 3;
  apply_coingecko(d, *entry);
  EXPECT_EQ(d.price, 3);  // the exchange's price stays
  EXPECT_EQ(d.market_cap, 5e8);
  EXPECT_EQ(d.fdv, 1e9);
  // A null ath in the markets answer leaves ath absent.
  EXPECT_FALSE(d.ath);

  // A search coin without an id yields no entry and, unlike an empty markets answer, no warning.
  fetch->on("/api/v3/search", json{{"coins", json::array({{{"symbol", "NOID"}}})}});
  auto [no_id, quiet] = rt.block_on(coingecko_entry(sources(), "noid"));
  EXPECT_FALSE(no_id);
  EXPECT_TRUE(quiet.empty());
  fetch->on("/api/v3/search", json{{"coins", json::array({{{"id", "q"}, {"symbol", "Q"}}})}});
  fetch->on("/api/v3/coins/markets", json::array());
  // An empty markets answer yields no entry and this single warning.
  EXPECT_EQ(rt.block_on(coingecko_entry(sources(), "q")).second, std::vector<std::string>{"CoinGecko market data unavailable"});
}

// What node's encodeURIComponent answers (tests/golden/encode_component.mjs, re-run by make test).
TEST(EncodeComponent, AgreesWithJavaScript) {
  // The golden file sits beside the fixtures directory and is made by running node.
  std::ifstream in(fakes::fixtures_dir() + "/../../golden/encode_component.json");
  ASSERT_TRUE(in);
  const json golden = json::parse(in);
  // More than 128 rows, so the table covers more than the ASCII range.
  ASSERT_GT(golden.size(), 128u);
  for (const auto& row : golden) EXPECT_EQ(encode_component(row[0].get<std::string>()), row[1].get<std::string>()) << row;
}

}  // namespace
}  // namespace tw::control::analysis
