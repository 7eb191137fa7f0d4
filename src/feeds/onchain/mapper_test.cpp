/*
 * Tests the mapper's pure steps on hand-built slim coins, perpetuals and rows, then its network
 * steps against loopback fakes of CoinGecko, an Ethereum node and the Solana node. Each test that
 * touches the network builds a MapRig, which points the endpoint table at those fakes and runs a
 * step on the host runtime. A virtual clock advanced by drive makes the retry waits and page
 * pauses instant.
 */
#include "feeds/onchain/mapper.h"

#include "base/endpoints.h"
#include "fakes/coingecko_fake.h"
#include "fakes/rpc_node_fake.h"
#include "feeds/market.h"
#include "feeds/test_support.h"
#include "net/http_client.h"
#include "store/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tw::feeds::onchain {
namespace {

using fakes::CoinGeckoFake;
using fakes::CoinMarket;
using fakes::HttpReply;
using fakes::RpcNodeFake;
using feeds::testing::Logs;
using feeds::testing::TestHost;
using nlohmann::json;

// Lower-case 42-character form, the form slim_coin stores; the first test feeds a mixed-case copy
// to check lowering.
const std::string kPepe = "0x6982508145454ce325ddbe47a25d4ec3d2311933";
// The eth_call answer the fake node gives; the tests expect it to read as 18 decimals.
const std::string kWord18 = "0x0000000000000000000000000000000000000000000000000000000000000012";

// The short "0x123" and the tron entry are dropped, and the mixed-case Ethereum address comes back
// lower-cased.
TEST(SlimCoin, KeepsOnlyUsableContracts) {
  const json coin = {{"id", "pepe"},
                     {"symbol", "pepe"},
                     {"platforms",
                      {{"ethereum", "0x6982508145454Ce325dDbE47a25d4ec3d2311933"},
                       {"binance-smart-chain", "0x123"},
                       {"solana", "So11111111111111111111111111111111111111112"},
                       {"tron", "TXYZ"}}}};
  EXPECT_EQ(slim_coin(coin),
            json({{"id", "pepe"}, {"p", {{"eth", kPepe}, {"sol", "So11111111111111111111111111111111111111112"}}}, {"s", "PEPE"}}));
  EXPECT_FALSE(slim_coin({{"id", "x"}, {"symbol", "x"}, {"platforms", {{"tron", "T"}}}}));
  // A symbol that is not a string gives an empty "s", and a mint at the short end of the accepted
  // length still counts as a contract.
  EXPECT_EQ((*slim_coin({{"symbol", 5}, {"platforms", {{"solana", "So11111111111111111111111111111111"}}}}))["s"], "");

  // The bare 7 and the coin without platforms are dropped, leaving one entry.
  auto slim = slim_coin_list(json::array({coin, 7, {{"id", "none"}}}).dump());
  ASSERT_TRUE(slim) << slim.error().message;
  EXPECT_EQ(slim->size(), 1u);
  // A top-level object and a truncated array both fail.
  EXPECT_FALSE(slim_coin_list(R"({"id":1})"));
  EXPECT_FALSE(slim_coin_list(R"([{"id":1})"));
}

// One candidates scenario, and whether it should map any contract.
struct Case {
  const char* what;
  std::vector<json> coins;
  Perp perp;
  MarketRows rows;
  bool mapped;
};

// Builds an entry already in slim form, as cg_list returns it.
json coin(const std::string& id, const std::string& s, const std::string& address) {
  return {{"id", id}, {"p", {{"eth", address}}}, {"s", s}};
}

TEST(Candidates, PriceBandStablecoinsAndNamesakes) {
  const std::string a = kPepe;
  // With a row price of 1, the perpetual's last price is the band ratio itself.
  const Case cases[] = {
      {"ratio 0.6", {coin("x", "XX", a)}, {"XX", "XXUSDT", 0.6}, {{"x", {"XX", 1e6, 1, 1}}}, true},
      {"ratio 1.67", {coin("x", "XX", a)}, {"XX", "XXUSDT", 1.67}, {{"x", {"XX", 1e6, 1, 1}}}, true},
      {"ratio 0.59", {coin("x", "XX", a)}, {"XX", "XXUSDT", 0.59}, {{"x", {"XX", 1e6, 1, 1}}}, false},
      {"ratio 1.68", {coin("x", "XX", a)}, {"XX", "XXUSDT", 1.68}, {{"x", {"XX", 1e6, 1, 1}}}, false},
      {"USDC", {coin("usdc", "USDC", a)}, {"USDC", "USDCUSDT", 0.9998}, {{"usdc", {"USDC", 1e9, 1, 0.9998}}}, false},
      {"USD1", {coin("usd1", "USD1", a)}, {"USD1", "USD1USDT", 1.02}, {{"usd1", {"USD1", 1e9, 1, 1.02}}}, false},
      {"USDX at 1.05", {coin("usdx", "USDX", a)}, {"USDX", "USDXUSDT", 1.05}, {{"usdx", {"USDX", 1e9, 1, 1.05}}}, true},
      {"DAI", {coin("dai", "DAI", a)}, {"DAI", "DAIUSDT", 1.0}, {{"dai", {"DAI", 1e9, 1, 1.0}}}, false},
      {"no row", {coin("x", "XX", a)}, {"XX", "XXUSDT", 1}, {}, false},
      {"namesakes without rows: the later, then no row", {coin("x", "XX", a), coin("y", "XX", a)}, {"XX", "XXUSDT", 1},
       {}, false},
  };
  for (const Case& c : cases) {
    const Candidates got = candidates(json(c.coins), {c.perp}, c.rows);
    EXPECT_EQ(!got.empty(), c.mapped) << c.what;
  }
}

// pepe-fake loses on market cap despite its price of 0.5, and ZZ has no coin. The second call's
// 0.02 gives 0.00002 per PEPE, a ratio of about 1.69, which is out of band and logged.
TEST(Candidates, AThousandPepeIsOnePepeAtAThousandth) {
  Logs::get().clear();
  const json coins = json::array({coin("pepe", "PEPE", kPepe), coin("pepe-fake", "PEPE", "0x" + std::string(40, '1'))});
  const MarketRows rows = {{"pepe", {"PEPE", 4e9, 5e8, 0.0000118}}, {"pepe-fake", {"PEPE", 1e3, 1, 0.5}}};
  const Candidates got = candidates(coins, {{"1000PEPE", "1000PEPEUSDT", 0.012}, {"ZZ", "ZZUSDT", 5}}, rows);
  ASSERT_EQ(got.size(), 1u);
  const Candidate& c = got.at("eth").at(kPepe);
  EXPECT_EQ(c.token, (Token{"1000PEPEUSDT", 1000, 4e9, 5e8, 0.0000118, 0}));
  EXPECT_EQ(c.coin_id, "pepe") << "the larger market cap of the namesakes";

  candidates(coins, {{"1000PEPE", "1000PEPEUSDT", 0.02}}, rows);
  EXPECT_EQ(Logs::get().matching("INFO tarnwick::feeds::onchain onchain: 1000PEPEUSDT skipped, CoinGecko 'pepe' price "
                                 "0.0000118 vs Binance 0.00002").size(),
            1u);
}

// PEPEUSDC is not a USDT symbol and XAUUSDT is marked tradfi, so only PEPE remains.
TEST(Perpetuals, TraditionalAssetsAndOtherQuotesAreLeftOut) {
  market::Market market(market::LiveRules{});
  market.with_detector([](market::Detector& d) {
    d.on_ticker("PEPEUSDT", 1, 1, 0, 1e6);
    d.on_ticker("XAUUSDT", 1, 2000, 0, 1e6);
    d.on_ticker("PEPEUSDC", 1, 1, 0, 1e6);
    d.tradfi.insert("XAUUSDT");
  });
  const std::vector<Perp> perps = perpetuals(market);
  ASSERT_EQ(perps.size(), 1u);
  EXPECT_EQ(perps[0].stem, "PEPE");
}

// pepe outranks pepe2 on market cap. 0xa's 0.00001 against 0.000012 is in band, so it takes all
// three figures and keeps its 18 decimals. ZZ's 2 against 4 is out of band.
TEST(Refresh, FiguresMoveOnlyWithinTheBand) {
  TokenMap tokens = {{"eth", {{"0xa", {"1000PEPEUSDT", 1000, 1, 1, 0.00001, 18}}, {"0xb", {"ZZUSDT", 1, 1, 1, 2, 18}}}}};
  refresh_figures(tokens, {{"pepe", {"PEPE", 5e9, 6e8, 0.000012}}, {"pepe2", {"PEPE", 1, 1, 9}}, {"zz", {"ZZ", 1, 1, 4}}});
  EXPECT_EQ(tokens["eth"]["0xa"], (Token{"1000PEPEUSDT", 1000, 5e9, 6e8, 0.000012, 18}));
  EXPECT_EQ(tokens["eth"]["0xb"].price, 2) << "out of the band: kept";
}

// CoinGecko, one Ethereum node and the public Solana node on loopback; every other service refused.
struct MapRig {
  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  CoinGeckoFake gecko;
  RpcNodeFake eth;
  RpcNodeFake sol;
  std::shared_ptr<market::Market> market = std::make_shared<market::Market>(market::LiveRules{});
  std::shared_ptr<Onchain> state = std::make_shared<Onchain>(OnchainCfg{}, "{}");
  Mapper m;

  MapRig() {
    // The Ethereum node is registered as "onchain.eth.1" and the Solana node as "solana"; the "*"
    // entry sends every other name to a closed loopback port.
    EXPECT_TRUE(base::set_endpoints(json{{"*", "127.0.0.1:1"},
                                         {"coingecko", gecko.base_url()},
                                         {"onchain.eth.1", eth.base_url()},
                                         {"solana", sol.base_url()}}
                                        .dump()));
    // Default config; the RPC link shares the rig's virtual clock.
    m = Mapper{host, market, state, RpcLink{*net::CurlHttpClient::create(), &clk, {}}, {}};
  }
  // Clears the endpoint table so later tests start from the default.
  ~MapRig() { (void)base::set_endpoints(""); }

  // Runs a step, moving virtual time on in seconds whenever it sleeps.
  template <class T>
  T drive(net::Task<T> task) {
    // Spawns the task with a wrapper that stores the result and raises done. While any sleeper is
    // pending the clock moves on 1 s, otherwise the loop yields 1 ms of real time for loopback
    // I/O. A 90 s retry wait therefore takes 90 turns.
    std::optional<T> out;
    std::atomic<bool> done{false};
    host->runtime().spawn([](net::Task<T> t, std::optional<T>& o, std::atomic<bool>& d) -> net::Task<void> {
      T got = co_await std::move(t);
      o = std::move(got);
      d = true;
    }(std::move(task), out, done));
    while (!done) {
      if (clk.pending() > 0) clk.advance(1'000);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::move(*out);
  }
  // Wraps a void task in one that returns true, so drive can wait on it.
  void drive_void(net::Task<void> task) {
    drive([](net::Task<void> t) -> net::Task<bool> {
      co_await std::move(t);
      co_return true;
    }(std::move(task)));
  }
  // Stores a one-coin cache whose "ts" is age_ms before the virtual now.
  void store_list(int64_t age_ms) {
    (void)host->db().kv_set(kCoinListKey, json{{"list", json::array({coin("c", "CC", kPepe)})}, {"ts", clk.now_ms() - age_ms}}.dump());
  }
};

// A 23-hour cache is served without a request. At exactly 24 hours the list is fetched, the cache
// is rewritten with the current time, and the old key is deleted.
TEST(CoinList, ADayOldCacheIsFetchedAgain) {
  MapRig r;
  r.gecko.add_listed_coin("pepe", "pepe", {{"ethereum", kPepe}});
  r.store_list(82'800'000);  // 23 h
  EXPECT_EQ(r.drive(cg_list(r.m))->at(0)["id"], "c");
  EXPECT_EQ(r.gecko.coin_list_requests(), 0u);

  (void)r.host->db().kv_set(kOldCoinListKey, "[]");
  r.store_list(86'400'000);
  const std::optional<json> fetched = r.drive(cg_list(r.m));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->at(0)["id"], "pepe");
  EXPECT_EQ(r.gecko.server().requests().back().target, "/api/v3/coins/list?include_platform=true");
  const json stored = json::parse(*r.host->db().kv_get(kCoinListKey));
  EXPECT_EQ(stored["list"], *fetched);
  EXPECT_EQ(stored["ts"], r.clk.now_ms());
  EXPECT_FALSE(r.host->db().kv_get(kOldCoinListKey));
}

// The four scripted answers are an object, plain text, a 500 and a valid list, so only the fourth
// attempt succeeds. After a day the cache is stale and four 503s give nothing, for 8 requests in
// all.
TEST(CoinList, FourFailedAttemptsGiveNothing) {
  MapRig r;
  r.gecko.server().route("GET", "/api/v3/coins/list",
                         {HttpReply::json("{}"), HttpReply::text("nope"), HttpReply::status_only(500),
                          HttpReply::json(R"([{"id":"a","symbol":"a","platforms":{"ethereum":")" + kPepe + R"("}}])")});
  EXPECT_TRUE(r.drive(cg_list(r.m))) << "the fourth attempt answers";
  r.gecko.server().route("GET", "/api/v3/coins/list", HttpReply::status_only(503));
  r.clk.advance(86'400'000);
  EXPECT_FALSE(r.drive(cg_list(r.m)));
  EXPECT_EQ(r.gecko.coin_list_requests(), 8u);
}

// With one coin per page, page 2 answers 429, waits 65 s, answers 429 again and stops the paging,
// so row "a" survives and page 3 is never asked.
TEST(Markets, TwoRateLimitsOnAPageKeepTheRowsReadBefore) {
  Logs::get().clear();
  MapRig r;
  r.m.config.per_page = 1;
  r.gecko.add_market(CoinMarket{.id = "a", .symbol = "a", .name = "A", .current_price = 1, .market_cap = 3e9});
  r.gecko.add_market(CoinMarket{.id = "b", .symbol = "b", .name = "B", .current_price = 2, .market_cap = 2e9});
  r.gecko.script_markets_page(2, {HttpReply::status_only(429), HttpReply::status_only(429)});
  const MarketRows rows = r.drive(cg_markets(r.m));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at("a").symbol, "A");
  EXPECT_EQ(rows.at("a").mcap, 3e9);
  EXPECT_EQ(r.gecko.market_requests(), 3u) << "page 1, page 2 twice, no page 3";
  EXPECT_EQ(Logs::get().matching("WARN tarnwick::feeds::onchain onchain: CoinGecko markets page 2: HTTP 429 Too Many Requests").size(), 1u);
}

// The three addresses fit one batch. "0x0" and "0x28" fall outside 1 to 36 and are neither kept
// nor cached. The second run finds PEPE in the cache and sends no eth_call. On Solana, a mint with
// 0 decimals is kept and a mint without an account is dropped.
TEST(Decimals, ReadOnceFromTheChainAndCached) {
  MapRig r;
  const std::string b = "0x" + std::string(40, 'b');
  const std::string c = "0x" + std::string(40, 'c');
  r.eth.set_call_result(kPepe, kWord18);
  r.eth.set_call_result(b, "0x0");
  r.eth.set_call_result(c, "0x28");
  std::map<std::string, Candidate> tokens = {{kPepe, {}}, {b, {}}, {c, {}}};
  r.drive_void(fill_decimals(r.m, *chain_def("eth"), public_urls(*chain_def("eth")), tokens));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens.at(kPepe).token.decimals, 18u);
  EXPECT_EQ(json::parse(*r.host->db().kv_get("onchain_dec_eth")), json({{kPepe, 18}}));
  EXPECT_EQ(r.eth.call_count("eth_call"), 3u) << "one batch";

  std::map<std::string, Candidate> again = {{kPepe, {}}};
  r.drive_void(fill_decimals(r.m, *chain_def("eth"), public_urls(*chain_def("eth")), again));
  EXPECT_EQ(again.at(kPepe).token.decimals, 18u);
  EXPECT_EQ(r.eth.call_count("eth_call"), 3u) << "from the cache";

  const std::string mint = "So11111111111111111111111111111111111111112";
  r.sol.set_account(mint, {{"data", {{"parsed", {{"info", {{"decimals", 0}}}}}}}});
  std::map<std::string, Candidate> mints = {{mint, {}}, {"Missing1111111111111111111111111111", {}}};
  r.drive_void(sol_decimals(r.m, mints));
  ASSERT_EQ(mints.size(), 1u);
  EXPECT_EQ(mints.at(mint).token.decimals, 0u) << "a mint of 0 decimals is watched";
  EXPECT_EQ(json::parse(*r.host->db().kv_get("onchain_dec_sol")), json({{mint, 0}}));
}

// The first cycle maps PEPE through 1000PEPEUSDT (0.012 / 1000 against 0.0000118). The list is
// fetched once, because the second cg_list reads the cache the first one wrote.
TEST(MapperCycle, TheFirstCycleMapsAndReports) {
  MapRig r;
  r.m.config.pages = 1;
  r.gecko.add_listed_coin("pepe", "pepe", {{"ethereum", kPepe}});
  r.gecko.add_market(CoinMarket{.id = "pepe", .symbol = "pepe", .name = "Pepe", .current_price = 0.0000118, .market_cap = 4e9});
  r.eth.set_call_result(kPepe, kWord18);
  r.market->with_detector([](market::Detector& d) { d.on_ticker("1000PEPEUSDT", 1, 0.012, 0, 1e6); });
  EXPECT_EQ(r.drive(mapper_cycle(r.m)), 900'000);
  const TokenMap tokens = r.state->tokens();
  ASSERT_EQ(tokens.at("eth").size(), 1u);
  EXPECT_EQ(tokens.at("eth").at(kPepe), (Token{"1000PEPEUSDT", 1000, 4e9, 1e9, 0.0000118, 18}));
  EXPECT_EQ(r.state->status().at("map"), (SourceStatus{true, "watching tokens: 1 on Ethereum"}));
  EXPECT_TRUE(r.host->db().kv_get(kCoinListKey));
  EXPECT_TRUE(r.host->db().kv_get("onchain_dec_eth"));
  EXPECT_EQ(r.gecko.coin_list_requests(), 1u) << "the second look takes the cache";

  // Within six hours a cycle only refreshes the figures.
  r.gecko.add_market(CoinMarket{.id = "pepe", .symbol = "pepe", .name = "Pepe", .current_price = 0.000012, .market_cap = 5e9});
  r.market->with_detector([](market::Detector& d) { d.on_ticker("NEWUSDT", 1, 1, 0, 1e6); });
  // Within remap_after_ms and with a watched token, the cycle only refreshes. NEWUSDT is not
  // mapped, no new eth_call is made, and the market cap moves to 5e9.
  r.drive(mapper_cycle(r.m));
  EXPECT_EQ(r.state->tokens().at("eth").at(kPepe).mcap, 5e9);
  EXPECT_EQ(r.eth.call_count("eth_call"), 1u);
}

// No perpetual is listed, so candidates is empty and nothing is watched. The cycle asks for
// retry_ms and leaves last_full_ms at 0.
TEST(MapperCycle, NothingMappedIsRetriedInFull) {
  MapRig r;
  r.m.config.pages = 1;
  r.gecko.add_listed_coin("pepe", "pepe", {{"ethereum", kPepe}});
  r.gecko.add_market(CoinMarket{.id = "pepe", .symbol = "pepe", .name = "Pepe", .current_price = 0.0000118, .market_cap = 4e9});
  EXPECT_EQ(r.drive(mapper_cycle(r.m)), 120'000) << "no perpetual yet";
  EXPECT_EQ(r.state->status().at("map"), (SourceStatus{false, "no tokens mapped yet, retrying"}));
  EXPECT_EQ(r.m.last_full_ms, 0);
}

}  // namespace
}  // namespace tw::feeds::onchain
