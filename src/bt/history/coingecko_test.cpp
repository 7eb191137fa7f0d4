/*
 * Tests the CoinGecko client against a fake server through a counting HTTP client and a stepping
 * clock, so pacing sleeps, cool-down windows and cache ages are checked without real time passing.
 * Each test builds a Rig with its own client, offline flag and temporary database, then runs each
 * coroutine to completion with `drive`. Assertions read the recorded request starts, sleeps and
 * user agents. One test also reads the cache table directly under the database mutex.
 */
#include "bt/history/coingecko.h"

#include <gtest/gtest.h>

#include "bt/history/client_test_support.h"
#include "bt/store/settings.h"
#include "bt/store/test_support.h"
#include "fakes/coingecko_fake.h"

namespace tw::bt::coingecko {
namespace {

using fakes::HttpReply;
using testing::CountingHttp;
using testing::drive;
using testing::StepClock;
using testing::TempDir;

// The search fixtures hold an exact "BTC" coin and a "BTCAT" coin, so a ticker lookup has to pick
// by exact symbol.
struct Rig {
  TempDir dir;
  StepClock clock;
  std::atomic<bool> offline{false};
  fakes::CoinGeckoFake fake;
  std::shared_ptr<CountingHttp> http = std::make_shared<CountingHttp>(clock);
  std::shared_ptr<Coingecko> client;
  Store store;

  Rig() {
    Config c;
    c.http = http;
    c.clock = &clock;
    c.offline = &offline;
    c.base = fake.base_url();
    client = *Coingecko::make(std::move(c));
    // The database file lives in the rig's temporary directory, so each test starts from an empty
    // cache.
    store.db = std::make_shared<db::Shared>(std::move(*db::open(dir.file("backtest.sqlite"))));
    store.runtime = &testing::runtime();
    fake.add_search_coin({"bitcoin", "BTC", "Bitcoin", 1});
    fake.add_search_coin({"batcat", "BTCAT", "Batcat", 900});
  }
  // Returns only the URLs of the recorded request starts, in order, without their times.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& [url, at] : http->starts()) out.push_back(url);
    return out;
  }
};

// Trace: the first call starts at 0 with no wait; the second, at 1000, sleeps 1500 to reach 2500;
// the third, at 5500, is 3000 after that and does not wait, so exactly one wait of 1500 is
// recorded.
TEST(TrainerCoinGecko, OneCallStartEveryTwoAndAHalfSeconds) {
  Rig rig;
  ASSERT_TRUE(drive(rig.clock, rig.client->get("/search?query=a")));
  rig.clock.advance(1000);
  ASSERT_TRUE(drive(rig.clock, rig.client->get("/search?query=b")));
  rig.clock.advance(3000);
  ASSERT_TRUE(drive(rig.clock, rig.client->get("/search?query=c")));
  EXPECT_EQ(rig.clock.waits(), (std::vector<int64_t>{1500}));
  EXPECT_EQ(rig.http->user_agents().front(), "tarnwick-trainer/0.1");
}

TEST(TrainerCoinGecko, CoolsDownAfterARateLimit) {
  Rig rig;
  // The route answers 429 first and then a JSON body, so the next request that is actually sent
  // succeeds.
  rig.fake.server().route("GET", "/api/v3/search", {HttpReply::status_only(429), HttpReply::json(R"({"coins":[]})")});
  EXPECT_EQ(drive(rig.clock, rig.client->get("/search?query=a")).error().message, "CoinGecko rate limit (cooling down for 65s)");
  rig.clock.advance(10'000);
  auto cooling = drive(rig.clock, rig.client->get("/search?query=a"));
  // 10 s into the 65 s window the message shows 55s, and no request is sent, so the count stays at
  // one.
  EXPECT_EQ(cooling.error().message, "CoinGecko rate limit (cooling down for 55s)");
  EXPECT_EQ(rig.http->count(), 1u);
  // 56 000 ms more puts the clock 66 000 ms past the 429, beyond the 65 000 ms window, so the call
  // goes out.
  rig.clock.advance(56'000);
  EXPECT_TRUE(drive(rig.clock, rig.client->get("/search?query=a")));
  EXPECT_EQ(rig.http->count(), 2u);

  rig.fake.server().route("GET", "/api/v3/ping", HttpReply::status_only(503));
  // A failing status other than 429 gives the status number with its reason text.
  EXPECT_EQ(drive(rig.clock, rig.client->get("/ping")).error().message, "CoinGecko HTTP 503 Service Unavailable");
}

TEST(TrainerCoinGecko, CoinIdIsCachedByTickerInCapitals) {
  Rig rig;
  // The lowercase ticker goes into the query as typed, but the cache key is uppercased, so the
  // "BTC" lookup is served from cache and only one request starts.
  EXPECT_EQ(*drive(rig.clock, rig.client->coin_id(rig.store, "btc")), "bitcoin");
  EXPECT_EQ(*drive(rig.clock, rig.client->coin_id(rig.store, "BTC")), "bitcoin");
  ASSERT_EQ(rig.urls().size(), 1u);
  EXPECT_NE(rig.urls()[0].find("/api/v3/search?query=btc"), std::string::npos);
  {
    std::lock_guard lock(rig.store.db->mutex);
    auto entry = db::cg_get(rig.store.db->conn, "cg:id:BTC");
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->value, nlohmann::json::parse(R"({"id":"bitcoin"})"));
  }
  // Fresh until exactly 30 days have passed.
  rig.clock.advance(kIdFreshMs - 1);
  ASSERT_TRUE(drive(rig.clock, rig.client->coin_id(rig.store, "BTC")));
  EXPECT_EQ(rig.http->count(), 1u);
  // One more millisecond makes the age equal to kIdFreshMs, which the strict comparison treats as
  // stale, so a second request is sent.
  rig.clock.advance(1);
  ASSERT_TRUE(drive(rig.clock, rig.client->coin_id(rig.store, "BTC")));
  EXPECT_EQ(rig.http->count(), 2u);
}

TEST(TrainerCoinGecko, OnlyAnExactSymbolCounts) {
  Rig rig;
  // "DOGE" matches neither fixture coin, so the fetch fails with no match.
  auto got = drive(rig.clock, rig.client->coin_id(rig.store, "DOGE"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "CoinGecko: no coin match");
  rig.fake.server().route("GET", "/api/v3/search", HttpReply::json(R"({"coins":[{"symbol":"NOID"}]})"));
  // A matching symbol without an id passes the search but fails in coin_id.
  EXPECT_EQ(drive(rig.clock, rig.client->coin_id(rig.store, "NOID")).error().message, "CoinGecko: no id");
  rig.fake.server().route("GET", "/api/v3/search", HttpReply::json(R"({"categories":[]})"));
  // A body without "coins" fails before any symbol is checked.
  EXPECT_EQ(drive(rig.clock, rig.client->coin_id(rig.store, "XYZ")).error().message, "no coins");
}

// After the market entry ages past one day, offline mode makes the fetch fail and the stale entry
// comes back unchanged; an id never cached has nothing to fall back on, so the offline error
// surfaces.
TEST(TrainerCoinGecko, StaleEntriesStandInForFailures) {
  Rig rig;
  rig.fake.add_market({.id = "bitcoin", .symbol = "btc", .name = "Bitcoin", .current_price = 42000.0});
  auto first = drive(rig.clock, rig.client->markets(rig.store, "bitcoin"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["current_price"], 42000.0);
  rig.clock.advance(kMarketFreshMs + 1);
  rig.offline = true;
  auto stale = drive(rig.clock, rig.client->markets(rig.store, "bitcoin"));
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, *first);
  auto none = drive(rig.clock, rig.client->markets(rig.store, "ethereum"));
  EXPECT_EQ(none.error().message, "offline mode: not fetching CoinGecko");
  rig.offline = false;
  // Back online, the fake's answer for an unknown id is reported as unavailable and nothing is
  // cached.
  EXPECT_EQ(drive(rig.clock, rig.client->markets(rig.store, "ethereum")).error().message,
            "CoinGecko market data unavailable");
  // Two requests: the first bitcoin fetch and the online ethereum one; neither offline call sent
  // anything.
  EXPECT_EQ(rig.http->count(), 2u);

  rig.fake.server().route("GET", "/api/v3/coins/bitcoin/market_chart",
                          HttpReply::json(R"({"prices":[[1,2]],"market_caps":[[1,3]],"total_volumes":[[1,4]]})"));
  auto chart = drive(rig.clock, rig.client->chart(rig.store, "bitcoin"));
  // chart's reshaping drops total_volumes.
  EXPECT_EQ(*chart, nlohmann::json::parse(R"({"prices":[[1,2]],"market_caps":[[1,3]]})"));
}

}  // namespace
}  // namespace tw::bt::coingecko
