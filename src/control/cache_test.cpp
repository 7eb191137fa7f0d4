/*
 * Tests for the answer cache, driven by a virtual wall clock and a counting inner fetch. `ttl_ms`
 * is checked as a table of addresses and instants. The fixture's tests use gated fetches, spawned
 * tasks and `eventually` polls to check four things: that calls in flight together are joined,
 * that an aborted first caller hands over its place, that failures are not stored, and that
 * entries expire, fill the store and are refreshed through a fresh view.
 */
#include "control/cache.h"

#include "net/runtime.h"
#include "net/semaphore.h"
#include "net/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tw::control::cache {
namespace {

using fetch::Context;

// Explicit origins in futures, spot, coingecko order, so the configured endpoints cannot change
// which rule an address meets.
const fetch::Origins kPublic{"https://fapi.binance.com", "https://api.binance.com", "https://api.coingecko.com"};

// 2023-11-14 00:00:00 UTC, a midnight.
constexpr int64_t kMidnight = 1'699'920'000'000;
constexpr int64_t kHour = 3'600'000;

TEST(TtlMs, FollowsTheAddressAndTheClock) {
  const std::string daily = "https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1d&limit=8";
  const std::string spot_daily = "https://api.binance.com/api/v3/klines?symbol=BTCUSDT&interval=1d&limit=8";
  const std::string ratio = "https://fapi.binance.com/futures/data/globalLongShortAccountRatio?symbol=BTCUSDT&period=5m&limit=1";
  struct Case {
    std::string url;
    int64_t at;
    std::optional<int64_t> ttl;
  };
  // Worked numbers: one second before midnight gives 1 s plus 5 s = 6,000; at noon, 12 h plus 5 s
  // is capped at 6 h; exactly at midnight the next midnight is 24 h away, so the 6 h cap applies
  // again. For the ratio, 12:04:59 gives 1 s plus 10 s = 11,000; 12:00:05 gives 295 s plus 10 s,
  // capped to 300,000; 12:00:10 lands exactly on the cap.
  const std::vector<Case> cases = {
      {daily, kMidnight + 24 * kHour - 1'000, 6'000},
      {spot_daily, kMidnight + 12 * kHour, 21'600'000},
      {daily, kMidnight, 21'600'000},
      {ratio, kMidnight + 12 * kHour + 4 * 60'000 + 59'000, 11'000},
      {ratio, kMidnight + 12 * kHour + 5'000, 300'000},
      {ratio, kMidnight + 12 * kHour + 10'000, 300'000},
      {"https://fapi.binance.com/fapi/v1/exchangeInfo", kMidnight, 1'800'000},
      {"https://fapi.binance.com/fapi/v1/fundingInfo", kMidnight, 1'800'000},  // one list for every ticker of an analysis
      {"https://api.binance.com/api/v3/exchangeInfo", kMidnight, std::nullopt},
      {"https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1d&limit=08", kMidnight, std::nullopt},
      {"https://fapi.binance.com/fapi/v1/klines?symbol=BTCUSDT&interval=1h&limit=8", kMidnight, std::nullopt},
      {"https://fapi.binance.com/futures/data/takerlongshortRatio?symbol=X&period=1h&limit=1", kMidnight, std::nullopt},
      {"https://api.coingecko.com/api/v3/search?query=btc", kMidnight, std::nullopt},
      {"not a url", kMidnight, std::nullopt},
      // Form-decoded: "%31%64" is "1d".
      {"https://fapi.binance.com/fapi/v1/klines?symbol=X&interval=%31%64&limit=8", kMidnight, 21'600'000},
  };
  for (const Case& c : cases) EXPECT_EQ(ttl_ms(c.url, c.at, kPublic), c.ttl) << c.url << " at " << c.at;
  // Spot and futures on one origin (as the loopback fakes serve them): each path keeps its rule.
  const fetch::Origins shared{"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"};
  // The query pairs come in another order than in the table's addresses; the rule still matches,
  // because values are looked up by name.
  EXPECT_EQ(ttl_ms("http://127.0.0.1:9/api/v3/klines?interval=1d&limit=8&symbol=X", kMidnight, shared), 21'600'000);
  EXPECT_EQ(ttl_ms("http://127.0.0.1:9/fapi/v1/exchangeInfo", kMidnight, shared), 1'800'000);
}

// An inner fetch that counts its calls, answers {"n": call number} (or nothing for addresses
// containing "fail"), and when `gated` waits for a permit of `gate` first.
struct FakeInner final : fetch::Fetch {
  // `started` counts entries before the gate, `calls` counts those that got through it, so a call
  // aborted at the gate shows in the first but never in the second.
  std::atomic<int> calls{0};
  std::atomic<int> started{0};
  bool gated = false;
  net::Semaphore gate{0};

  net::Task<std::optional<nlohmann::json>> json(std::string url, Context) override {
    ++started;
    if (gated) {
      net::Permit p = co_await gate.acquire();
      // The permit is not handed back to `gate`, so each `add_permits(1)` lets exactly one waiting
      // fetch through; the abort test relies on this.
      p.forget();
    }
    const int n = ++calls;
    if (url.find("fail") != std::string::npos) co_return std::nullopt;
    co_return nlohmann::json{{"n", n}};
  }
  std::optional<std::string> budget_low(const Context&) override { return std::nullopt; }
};

const std::string kInfo = "https://fapi.binance.com/fapi/v1/exchangeInfo";

struct CacheTest : ::testing::Test {
  // Starts at a midnight, so daily klines stored at the start get the full 6 h lifetime.
  base::VirtualClock clock{kMidnight};
  std::shared_ptr<FakeInner> inner = std::make_shared<FakeInner>();
  net::Runtime rt;

  std::shared_ptr<CachedFetch> make(StoreConfig config = {}) { return CachedFetch::over(inner, clock, kPublic, config); }

  std::optional<nlohmann::json> get(const std::shared_ptr<CachedFetch>& c, std::string url, Context ctx = {}) {
    // A coroutine lambda without captures that takes its arguments by value, so they live in the
    // coroutine frame for the whole await.
    return rt.block_on([](std::shared_ptr<CachedFetch> f, std::string u, Context x) -> net::Task<std::optional<nlohmann::json>> {
      co_return co_await f->json(u, x);
    }(c, std::move(url), std::move(ctx)));
  }
  net::TaskHandle spawn_get(const std::shared_ptr<CachedFetch>& c, std::string url, Context ctx,
                            std::shared_ptr<std::optional<nlohmann::json>> out) {
    // The result is written through a shared pointer, so the test can read it after the task ends;
    // the returned handle lets it poll or abort the task.
    return rt.spawn([](std::shared_ptr<CachedFetch> f, std::string u, Context x,
                       std::shared_ptr<std::optional<nlohmann::json>> o) -> net::Task<void> {
      *o = co_await f->json(u, x);
    }(c, std::move(url), std::move(ctx), std::move(out)));
  }
};

TEST_F(CacheTest, JoinsConcurrentCallsIntoOneFetchAndTalliesBoth) {
  inner->gated = true;
  auto cache = make();
  auto t1 = std::make_shared<Tally>(), t2 = std::make_shared<Tally>();
  auto a = std::make_shared<std::optional<nlohmann::json>>(), b = std::make_shared<std::optional<nlohmann::json>>();
  auto ha = spawn_get(cache, kInfo, Context{std::nullopt, t1}, a);
  // Waits until the first call is blocked inside the inner fetch, which makes it the one that
  // started the fetch and the second call a joiner.
  ASSERT_TRUE(net::testing::eventually([&] { return inner->started == 1; }));
  auto hb = spawn_get(cache, kInfo, Context{std::nullopt, t2}, b);
  // The second call must be waiting on the first one's fetch before that fetch may end: a call that
  // came only after it would find the answer stored instead and prove nothing here.
  ASSERT_TRUE(net::testing::eventually([&] {
    return inner->gate.waiting() == 1 && cache->store()->inflight() == 1 && cache->store()->waiting() == 1;
  }));
  inner->gate.add_permits(1);
  ASSERT_TRUE(net::testing::eventually([&] { return ha.done() && hb.done(); }));
  EXPECT_EQ(inner->calls, 1);
  ASSERT_TRUE(*a && *b);
  EXPECT_EQ(**a, **b);
  // Both calls are counted as answered, but only the initialiser is counted as fetched.
  EXPECT_EQ(t1->answered + t2->answered, 2u);
  EXPECT_EQ(t1->fetched + t2->fetched, 1u);
  EXPECT_EQ(cache->store()->inflight(), 0u);
  // Now stored: answered without a fetch, counted as an answer only.
  auto t3 = std::make_shared<Tally>();
  EXPECT_EQ(get(cache, kInfo, Context{std::nullopt, t3}), **a);
  EXPECT_EQ(inner->calls, 1);
  EXPECT_EQ(t3->answered, 1u);
  EXPECT_EQ(t3->fetched, 0u);
}

TEST_F(CacheTest, AnAbortedInitialiserHandsTheFetchToTheNextWaiter) {
  inner->gated = true;
  auto cache = make();
  auto a = std::make_shared<std::optional<nlohmann::json>>(), b = std::make_shared<std::optional<nlohmann::json>>();
  auto ha = spawn_get(cache, kInfo, Context{}, a);
  ASSERT_TRUE(net::testing::eventually([&] { return inner->started == 1; }));
  auto hb = spawn_get(cache, kInfo, Context{}, b);
  // The first call's cell is in flight before it is aborted.
  ASSERT_TRUE(net::testing::eventually([&] { return cache->store()->inflight() == 1; }));
  ha.abort();
  // `started` reaching 2 shows the waiting call began its own inner fetch after the abort. The
  // aborted fetch never passed the gate, so the single permit below yields `calls` == 1.
  ASSERT_TRUE(net::testing::eventually([&] { return ha.done() && inner->started == 2; }));
  inner->gate.add_permits(1);
  ASSERT_TRUE(net::testing::eventually([&] { return hb.done(); }));
  ASSERT_TRUE(*b);
  EXPECT_EQ(inner->calls, 1);
  // The aborted task never wrote its result.
  EXPECT_FALSE(*a);
}

TEST_F(CacheTest, AFailureIsNotStoredAndLeavesNoCell) {
  auto cache = make();
  const std::string url = kInfo + "?fail";
  // The address contains "fail", so the inner fetch answers nothing.
  EXPECT_FALSE(get(cache, url));
  EXPECT_EQ(cache->store()->size(), 0u);
  EXPECT_EQ(cache->store()->inflight(), 0u);
  EXPECT_FALSE(get(cache, url));
  // Nothing was stored, so the second call fetched again.
  EXPECT_EQ(inner->calls, 2);
}

TEST_F(CacheTest, AnEntryAnswersUntilItExpires) {
  auto cache = make();
  const auto first = get(cache, kInfo);
  // One millisecond before the 30-minute lifetime ends, the stored `{"n":1}` still answers.
  clock.advance(1'800'000 - 1);
  EXPECT_EQ(get(cache, kInfo), first);
  EXPECT_EQ(inner->calls, 1);
  clock.advance(1);
  // An entry counts as expired once the clock reaches its expiry time, so a new fetch answers
  // `{"n":2}`.
  EXPECT_NE(get(cache, kInfo), first);
  EXPECT_EQ(inner->calls, 2);
  // An address with no lifetime is fetched every time.
  const std::string spot_info = "https://api.binance.com/api/v3/exchangeInfo";
  get(cache, spot_info);
  get(cache, spot_info);
  // Spot exchangeInfo has no lifetime, so both calls reach the inner fetch: 2 + 2 = 4.
  EXPECT_EQ(inner->calls, 4);
}

TEST_F(CacheTest, AFullStoreKeepsNothingNewUntilEntriesExpire) {
  auto cache = make();
  // 6,000 daily entries (6 h), then a 30-minute one that does not fit.
  rt.block_on([](std::shared_ptr<CachedFetch> c) -> net::Task<void> {
    // 6,000 distinct symbols fill the default `max_entries` exactly, each with a 6 h lifetime.
    for (int i = 0; i < 6'000; ++i) {
      auto got = co_await c->json("https://fapi.binance.com/fapi/v1/klines?interval=1d&limit=8&symbol=S" + std::to_string(i), {});
      (void)got;
    }
  }(cache));
  EXPECT_EQ(cache->store()->size(), 6'000u);
  EXPECT_TRUE(get(cache, kInfo));  // returned, though not kept
  EXPECT_EQ(cache->store()->size(), 6'000u);
  EXPECT_TRUE(get(cache, kInfo));
  // 6,000 klines plus the two unkept exchangeInfo fetches.
  EXPECT_EQ(inner->calls, 6'002);
  clock.advance(21'600'000);  // the daily entries expire: the next insert purges them
  get(cache, kInfo);
  EXPECT_EQ(cache->store()->size(), 1u);
  get(cache, kInfo);
  // After the purge the exchangeInfo answer was kept, so only the first of the last two calls
  // fetched.
  EXPECT_EQ(inner->calls, 6'003);
}

TEST_F(CacheTest, AFreshViewFetchesAndRefreshesTheSharedEntry) {
  auto cache = make();
  const auto first = get(cache, kInfo);
  auto fresh = cache->fresh_view();
  const auto second = get(fresh, kInfo);
  EXPECT_NE(first, second);
  // A fresh view fetches even though an entry exists, and stores what it fetched.
  EXPECT_EQ(get(fresh, kInfo), nlohmann::json({{"n", 3}}));
  // The plain view now answers the `{"n":3}` that the fresh view stored over the older entry.
  EXPECT_EQ(get(cache, kInfo), nlohmann::json({{"n", 3}}));
  EXPECT_EQ(inner->calls, 3);
}

}  // namespace
}  // namespace tw::control::cache
