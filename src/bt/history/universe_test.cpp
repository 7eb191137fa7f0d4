/*
 * Checks the trainer's coin rules and universe lists against local fake Binance, Bitunix and
 * CoinGecko servers. The first three tests call the exclusion, ticker-resolution and
 * symbol-metadata rules directly. `Rig` wires both venue clients to one counting HTTP client, one
 * stepping clock, one offline flag and a fresh SQLite file, and serves a default set of perpetuals
 * and market rows. The universe tests then drive `majors`, `perps_cached` and `small_coins` to
 * completion and inspect their results, the day caches kept in settings, and the requests sent.
 */
#include "bt/history/universe.h"

#include <gtest/gtest.h>

#include "bt/history/client_test_support.h"
#include "bt/history/resolve.h"
#include "bt/store/settings.h"
#include "bt/store/test_support.h"
#include "fakes/binance_history_fake.h"
#include "fakes/bitunix_fake.h"
#include "fakes/coingecko_fake.h"

namespace tw::bt::universe {
namespace {

using binance::Perp;
using fakes::HttpReply;
using metric_data::CoinMeta;
using testing::CountingHttp;
using testing::drive;
using testing::StepClock;
using testing::TempDir;
using json = nlohmann::json;

// The table pins the exclusion rules: stablecoin tickers in any case, bridged, staked and wrapped
// coins are dropped. A name containing "USD" in any case is dropped only when the price lies in
// [0.97, 1.03): 1.0299 is excluded, but 0.9699, 1.03 and a missing price of 0 are kept. A
// dollar-priced coin whose name lacks "USD" ("One Dollar") is kept.
TEST(TrainerResolve, Exclusions) {
  struct Case {
    const char* ticker;
    const char* name;
    double price;
    bool excluded;
  };
  const Case cases[] = {
      {"USDC", "anything", 5, true},        {"usdc", "x", 0, true},          {"USDC.E", "Bridged", 1, true},
      {"BSC-USD", "x", 1, true},            {"STETH", "Lido", 3000, true},   {"WBTC", "x", 60000, true},
      {"ETH", "Ethereum", 3000, false},     {"HYPE", "Hyper Liquid", 30, true}, {"X", "Wrapped Thing", 2, true},
      {"USDX1", "Some USD coin", 0.97, true}, {"USDX1", "Some usd coin", 1.0299, true},
      {"USDX1", "Some USD coin", 0.9699, false}, {"USDX1", "Some USD coin", 1.03, false},
      {"USDX1", "Some USD coin", 0, false}, {"ONE", "One Dollar", 1.0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded(c.ticker, c.name, c.price), c.excluded) << c.ticker << " " << c.name;
}

// Resolution trims ASCII and ideographic whitespace, ignores case, accepts a trailing "USDT" and
// skips "1000" style prefixes. "BTCUSDTUSDT" finds nothing. An empty ticker matches the perpetual
// with an empty base, and a plain "PEPEUSDT" wins over "1000PEPEUSDT".
TEST(TrainerResolve, TickersToPerpetuals) {
  const std::vector<Perp> perps = {{"BTCUSDT", "BTC", 1}, {"1000PEPEUSDT", "1000PEPE", 2}, {"1000000MOGUSDT", "1000000MOG", 3},
                                   {"USDT", "", 4}};
  EXPECT_EQ(resolve(perps, "  btc\t")->symbol, "BTCUSDT");
  EXPECT_EQ(resolve(perps, "btcusdt")->symbol, "BTCUSDT");
  EXPECT_EQ(resolve(perps, "\u3000pepe ")->symbol, "1000PEPEUSDT");
  EXPECT_EQ(resolve(perps, "MOG")->symbol, "1000000MOGUSDT");
  EXPECT_FALSE(resolve(perps, "BTCUSDTUSDT"));
  EXPECT_EQ(resolve(perps, "")->symbol, "USDT");
  EXPECT_FALSE(resolve({}, "BTC"));
  const std::vector<Perp> both = {{"1000PEPEUSDT", "1000PEPE", 2}, {"PEPEUSDT", "PEPE", 5}};
  EXPECT_EQ(resolve(both, "pepe")->symbol, "PEPEUSDT");
}

// A power-of-ten prefix ("1000", "10000", "1000000", "1M") becomes the multiplier and leaves the
// rest as the base. "10001INCH" keeps its digits and multiplier 1, and "1000USDT" keeps "1000"
// because nothing would remain after the prefix. A bare "BTC" gains "USDT" for its spot symbol.
TEST(TrainerResolve, CoinMetaOfSymbols) {
  struct Case {
    const char* symbol;
    const char* base;
    const char* spot;
    double multiplier;
  };
  const Case cases[] = {{"BTCUSDT", "BTC", "BTCUSDT", 1},          {"1000PEPEUSDT", "PEPE", "PEPEUSDT", 1000},
                        {"1000000MOGUSDT", "MOG", "MOGUSDT", 1e6}, {"1MBABYDOGEUSDT", "BABYDOGE", "BABYDOGEUSDT", 1e6},
                        {"BTC", "BTC", "BTCUSDT", 1},              {"USDT", "", "USDT", 1},
                        {"10000LADYSUSDT", "LADYS", "LADYSUSDT", 1e4}, {"10001INCHUSDT", "10001INCH", "10001INCHUSDT", 1},
                        {"1000USDT", "1000", "1000USDT", 1}};
  for (const auto& c : cases) {
    const auto m = CoinMeta::from_symbol(c.symbol);
    EXPECT_EQ(m.symbol, c.symbol);
    EXPECT_EQ(m.base, c.base) << c.symbol;
    EXPECT_EQ(m.spot_symbol, c.spot) << c.symbol;
    EXPECT_EQ(m.multiplier, c.multiplier) << c.symbol;
  }
}

// exchangeInfo with these perpetuals, each entry shaped after the recorded one.
std::string exchange_info(const std::vector<Perp>& perps) {
  // The first recorded symbol is copied as a template, so every field the parser reads besides
  // symbol, base and onboard date keeps a realistic value.
  json info = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  const json templ = info["symbols"][0];
  info["symbols"] = json::array();
  for (const auto& p : perps) {
    json s = templ;
    s["symbol"] = p.symbol;
    s["baseAsset"] = p.base;
    s["onboardDate"] = p.onboard_ms;
    info["symbols"].push_back(s);
  }
  // The extra "SETTLING" entry must be filtered out: the Rig serves 7 perpetuals and the perpetual
  // cache later holds exactly 7.
  json delisted = templ;
  delisted["symbol"] = "OLDUSDT";
  delisted["status"] = "SETTLING";
  info["symbols"].push_back(delisted);
  return info.dump();
}

// The market cap is the same for every row, so CoinGecko's row order alone sets the majors' order.
json market(const std::string& symbol, const std::string& name, double price) {
  return {{"id", name}, {"symbol", symbol}, {"name", name}, {"current_price", price}, {"market_cap", 1e9}};
}

// Member order matters. `clock` is built before `http`, which takes it, and `dir` must exist
// before the constructor opens the database inside it.
struct Rig {
  TempDir dir;
  StepClock clock;
  std::atomic<bool> offline{false};
  fakes::BinanceHistoryFake binance_fake;
  fakes::BitunixFake bitunix_fake;
  fakes::CoinGeckoFake cg_fake;
  std::shared_ptr<CountingHttp> http = std::make_shared<CountingHttp>(clock);
  Env env;
  feeds::Feeds clients;

  Rig() {
    env.db = std::make_shared<db::Shared>(std::move(*db::open(dir.file("backtest.sqlite"))));
    env.runtime = &testing::runtime();
    env.clock = &clock;
    env.coingecko_base = cg_fake.base_url();
    binance::Config b;
    b.http = http;
    b.clock = &clock;
    b.offline = &offline;
    b.fapi_base = b.spot_base = binance_fake.base_url();
    clients.binance = *binance::Binance::make(b);
    bitunix::Config u;
    u.http = http;
    u.clock = &clock;
    u.offline = &offline;
    u.base = bitunix_fake.base_url();
    clients.bitunix = *bitunix::Bitunix::make(u);
    // The defaults make the first majors BTC, ETH and PEPE. USDT has no perpetual, "nope" is not
    // on Binance, and "pepe" resolves to 1000PEPEUSDT. USDC, USDE, ZZZ and AAA are left for the
    // small-coin lists.
    perps({{"BTCUSDT", "BTC", 10}, {"ETHUSDT", "ETH", 11}, {"1000PEPEUSDT", "1000PEPE", 12}, {"USDCUSDT", "USDC", 13},
           {"USDEUSDT", "USDE", 14}, {"ZZZUSDT", "ZZZ", 15}, {"AAAUSDT", "AAA", 16}});
    top({market("btc", "Bitcoin", 60000), market("usdt", "Tether", 1), market("eth", "Ethereum", 3000),
         market("nope", "Not On Binance", 5), market("pepe", "Pepe", 0.00001)});
  }
  void perps(const std::vector<Perp>& list) {
    binance_fake.server().route("GET", "/fapi/v1/exchangeInfo", HttpReply::json(exchange_info(list)));
  }
  void top(const json& rows) { cg_fake.server().route("GET", "/api/v3/coins/markets", HttpReply::json(rows.dump())); }
  // The database lock is held for the read, just as the code under test holds it around each
  // settings access.
  std::optional<json> setting(const std::string& key) {
    std::lock_guard lock(env.db->mutex);
    return *db::get_setting(env.db->conn, key);
  }
  void set(const std::string& key, const json& value) {
    std::lock_guard lock(env.db->mutex);
    ASSERT_TRUE(db::set_setting(env.db->conn, key, value));
  }
  std::vector<std::string> tickers(const std::vector<Major>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.ticker);
    return out;
  }
};

TEST(TrainerUniverse, MajorsFromCoinGeckoAreKeptForTheDay) {
  Rig rig;
  auto got = drive(rig.clock, majors(rig.env, rig.clients.binance));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(got->note);
  EXPECT_EQ(got->list, (std::vector<Major>{{"BTC", "BTCUSDT", "Bitcoin", 10}, {"ETH", "ETHUSDT", "Ethereum", 11},
                                           {"PEPE", "1000PEPEUSDT", "Pepe", 12}}));
  const auto stored = rig.setting("majors_cache");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["date"], day_of(rig.clock.now_ms()));
  EXPECT_EQ((*stored)["list"].size(), 3u);
  EXPECT_EQ((*rig.setting("perps_cache"))["list"].size(), 7u);
  // The rest of the day is served from the settings.
  const size_t requests = rig.http->count();
  ASSERT_TRUE(drive(rig.clock, majors(rig.env, rig.clients.binance)));
  EXPECT_EQ(rig.http->count(), requests);
  // Request 0 is the exchangeInfo download and request 1 is CoinGecko's: the perpetuals are
  // fetched before the market rows.
  EXPECT_NE(rig.http->starts()[1].first.find("/api/v3/coins/markets?vs_currency=usd&order=market_cap_desc&per_page=80&page=1"),
            std::string::npos);
}

TEST(TrainerUniverse, AtMostTwentyMajors) {
  Rig rig;
  std::vector<Perp> many;
  json rows = json::array();
  // The 30 coins are all valid and all listed on Binance, so only the cap of 20 cuts the list. It
  // keeps CoinGecko's order, which ends at C19.
  for (int i = 0; i < 30; ++i) {
    const std::string t = "C" + std::to_string(i);
    many.push_back({t + "USDT", t, i});
    rows.push_back(market(t, "Coin " + t, 1));
  }
  rig.perps(many);
  rig.top(rows);
  auto got = drive(rig.clock, majors(rig.env, rig.clients.binance));
  ASSERT_EQ(got->list.size(), 20u);
  EXPECT_EQ(got->list.back().ticker, "C19");
}

TEST(TrainerUniverse, OfflineFallbacks) {
  Rig rig;
  // With no cache at all, each of the three calls fails with the exchangeInfo refusal, because
  // each needs the perpetuals first.
  rig.offline = true;
  const std::string refusal = "offline mode: not fetching " + rig.binance_fake.base_url() + "/fapi/v1/exchangeInfo";
  EXPECT_EQ(drive(rig.clock, perps_cached(rig.env, rig.clients.binance)).error().message, refusal);
  EXPECT_EQ(drive(rig.clock, majors(rig.env, rig.clients.binance)).error().message, refusal);
  EXPECT_EQ(drive(rig.clock, small_coins(rig.env, rig.clients)).error().message, refusal);

  // Perpetuals of an earlier day: the built-in majors resolved against them.
  rig.set("perps_cache", json{{"date", "2001-01-01"}, {"list", {{{"symbol", "BTCUSDT"}, {"base", "BTC"}, {"onboard_ms", 1}},
                                                              {{"symbol", "1000SHIBUSDT"}, {"base", "1000SHIB"}, {"onboard_ms", 2}}}}});
  auto builtin = drive(rig.clock, majors(rig.env, rig.clients.binance));
  ASSERT_TRUE(builtin) << builtin.error().message;
  EXPECT_EQ(rig.tickers(builtin->list), (std::vector<std::string>{"BTC", "SHIB"}));
  EXPECT_EQ(*builtin->note, "CoinGecko unreachable (offline mode: not fetching " + rig.cg_fake.base_url() +
                                "/api/v3/coins/markets?vs_currency=usd&order=market_cap_desc&per_page=80&page=1); "
                                "showing built-in fallback list");
  // Majors of an earlier day beat the built-in list.
  rig.set("majors_cache", json{{"date", "2001-01-01"},
                               {"list", {{{"ticker", "ETH"}, {"symbol", "ETHUSDT"}, {"name", "Ethereum"}, {"onboard_ms", 3}}}}});
  auto last = drive(rig.clock, majors(rig.env, rig.clients.binance));
  EXPECT_EQ(rig.tickers(last->list), (std::vector<std::string>{"ETH"}));
  EXPECT_NE(last->note->find("); showing last cached list"), std::string::npos);
  // Offline mode refuses before sending anything, so no request reached the counting client.
  EXPECT_EQ(rig.http->count(), 0u);
}

TEST(TrainerUniverse, ManualListThatResolvesNothingLeavesEveryPerpetualSmall) {
  Rig rig;
  // The non-string entry and the unknown tickers give an empty list, yet the manual note still
  // says where the list came from.
  rig.set("majors_override", json::array({"nothing", 5, "nada"}));
  auto got = drive(rig.clock, majors(rig.env, rig.clients.binance));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->list.empty());
  EXPECT_EQ(*got->note, "Manual list (settings)");
  rig.set("majors_override", json::array({"btc", "pepe"}));
  auto manual = drive(rig.clock, majors(rig.env, rig.clients.binance));
  // Manual majors take the ticker as their name and their onboard time from the matching
  // perpetual.
  EXPECT_EQ(manual->list, (std::vector<Major>{{"BTC", "BTCUSDT", "BTC", 10}, {"PEPE", "1000PEPEUSDT", "PEPE", 12}}));
  // A manual list is never written to the majors day cache.
  EXPECT_FALSE(rig.setting("majors_cache"));

  rig.set("majors_override", json::array({"nothing"}));
  auto coins = drive(rig.clock, small_coins(rig.env, rig.clients));
  ASSERT_TRUE(coins);
  std::vector<std::string> symbols;
  for (const auto& c : *coins) symbols.push_back(c.symbol);
  // With no majors, every Binance perpetual except USDC is a small coin; USDE survives here. The
  // list is in ticker order.
  EXPECT_EQ(symbols, (std::vector<std::string>{"1000PEPEUSDT", "AAAUSDT", "BTCUSDT", "ETHUSDT", "USDEUSDT", "ZZZUSDT"}));
}

TEST(TrainerUniverse, SmallCoinsAddBitunixPairsBinanceLacks) {
  Rig rig;
  // Dropped because BTC is a major on this Binance list.
  rig.bitunix_fake.add_pair("BTCUSDT", "BTC", "OPEN", R"("5")");  // a Binance major: dropped anyway
  rig.bitunix_fake.add_pair("AAAUSDT", "AAA", "OPEN", R"("5")");  // Binance lists it
  rig.bitunix_fake.add_pair("MOONUSDT", "MOON", "OPEN", R"("1700000000000")");
  rig.bitunix_fake.add_pair("AAA2USDT", "AAA", "OPEN", "7");      // same ticker as a Binance coin
  rig.bitunix_fake.add_pair("FDUSDUSDT", "FDUSD", "OPEN", "7");
  auto coins = drive(rig.clock, small_coins(rig.env, rig.clients));
  ASSERT_TRUE(coins) << coins.error().message;
  // Bitunix pairs are dropped by symbol, not ticker: AAA2USDT stays beside Binance's AAA and sorts
  // after it. FDUSD is filtered, and onboard times arrive as strings or as numbers.
  EXPECT_EQ(*coins, (std::vector<Coin>{{"AAA", "AAAUSDT", "binance", 16},
                                       {"AAA", "AAA2USDT", "bitunix", 7},
                                       {"MOON", "MOONUSDT", "bitunix", 1'700'000'000'000},
                                       {"USDE", "USDEUSDT", "binance", 14},
                                       {"ZZZ", "ZZZUSDT", "binance", 15}}));
  EXPECT_EQ((*rig.setting("shitcoins_cache"))["list"].size(), 5u);
}

TEST(TrainerUniverse, SmallCoinsWithoutBitunixAreNotKeptForTheDay) {
  Rig rig;
  // A reply with no pair data makes the Bitunix read fail, so the list must fall back to Binance
  // coins alone.
  rig.bitunix_fake.server().route("GET", "/api/v1/futures/market/trading_pairs", HttpReply::json(R"({"code":0})"));
  ::testing::internal::CaptureStderr();
  auto coins = drive(rig.clock, small_coins(rig.env, rig.clients));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(coins);
  // Only AAA, USDE and ZZZ remain once USDC and the three majors are removed.
  EXPECT_EQ(coins->size(), 3u);
  EXPECT_NE(err.find("Bitunix pair list unavailable: bad trading_pairs\n"), std::string::npos);
  EXPECT_FALSE(rig.setting("shitcoins_cache"));
}

}  // namespace
}  // namespace tw::bt::universe

namespace tw::bt::universe {
namespace {

// A day cache stamped today whose "list" is not an array counts as a miss, so each one is fetched
// again and rewritten as an array.
TEST(TrainerUniverse, DayCachesThatDoNotReadAreFetchedAgain) {
  Rig rig;
  const std::string today = day_of(rig.clock.now_ms());
  for (const char* key : {"perps_cache", "majors_cache", "shitcoins_cache"})
    rig.set(key, json{{"date", today}, {"list", "written by hand"}});
  auto coins = drive(rig.clock, small_coins(rig.env, rig.clients));
  ASSERT_TRUE(coins) << coins.error().message;
  EXPECT_FALSE(coins->empty());
  for (const char* key : {"perps_cache", "majors_cache", "shitcoins_cache"})
    EXPECT_TRUE((*rig.setting(key))["list"].is_array()) << key;
}

}  // namespace
}  // namespace tw::bt::universe
