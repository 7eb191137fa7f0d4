/*
 * Tests the per-coin past-unlock view and the around-the-unlock market view of Unlocks, using a
 * scripted Binance fetch and a virtual clock. Each test builds a Rig, loads a dataset with
 * set_dataset, and calls coin or market through the host runtime's block_on. The Rig wires a
 * ScriptedFetch into the view sources, and that fetch answers daily candles from a formula.
 * Assertions read the returned JSON and also the recorded addresses and priorities, so both the
 * order of requests and how often a start time was asked matter. Advancing the clock between calls
 * drives the caching checks.
 */
#include "feeds/unlocks/past.h"

#include "base/clock.h"
#include "feeds/unlocks/test_support.h"
#include "feeds/unlocks/unlocks.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>

namespace tw::feeds::unlocks {
namespace {

using nlohmann::json;
using testing::dataset_event;
using testing::ScriptedFetch;
using testing::TestHost;

constexpr int64_t kDay = 86'400'000;
constexpr int64_t D = 1'767'225'600'000;  // a UTC day start
constexpr std::string_view kFapi = "https://fapi.test";

// Reads the integer after `key=` in an address. std::stoll stops at the next `&`, so
// `startTime=5&limit=29` gives 5 for startTime. Answers -1 when the key is absent.
int64_t query_int(const std::string& url, const std::string& key) {
  const size_t at = url.find(key + "=");
  if (at == std::string::npos) return -1;
  return std::stoll(url.substr(at + key.size() + 1));
}

// Daily candles as Binance answers them: from startTime, `limit` of them, none opening after now;
// each opens at 1 + its day number / 100 and closes 1 % higher.
json daily_rows(const std::string& url, int64_t now) {
  json rows = json::array();
  const int64_t start = query_int(url, "startTime");
  const int64_t limit = query_int(url, "limit");
  // Stops at `limit` rows or at the first day opening after now. A window reaching past today
  // therefore ends with today's still-open candle.
  for (int64_t i = 0; i < limit && start + i * kDay <= now; ++i) {
    const int64_t t = start + i * kDay;
    // The day number from D is an integer, then divided by 100. A candle opening 40 days before D
    // opens at 1 - 0.40 = 0.6 and closes at 0.606.
    const double open = 1 + static_cast<double>((t - D) / kDay) / 100;
    rows.push_back(json::array({t, std::to_string(open), "9", "0.1", std::to_string(open * 1.01), "100"}));
  }
  return rows;
}

// Bundles a virtual clock, a test host, a fresh Unlocks and the view sources, with Binance
// answered by daily_rows. The lambdas capture `this`, so a Rig is only used where it was built.
struct Rig {
  explicit Rig(int64_t now) : clk(now) {
    binance.answer = [this](const std::string& url) -> Result<json> {
      if (url.find("interval=1d") != std::string::npos) {
        // Lets a test empty one window by naming its start. Every other daily request gets formula
        // candles up to the clock's now.
        if (empty_start >= 0 && query_int(url, "startTime") == empty_start) return json::array();
        return daily_rows(url, clk.now_ms());
      }
      // Any other address (4-hour candles, funding, ratios) gets an empty array.
      return json::array();
    };
    src.fetch = binance.fetch();
    src.fapi_base = std::string(kFapi);
    src.site_base = "https://llama.test";
    // Only ABCUSDT has a ticker, priced 1.0, so other coins find no perpetual.
    src.ticks = [] { return Ticks{{"ABCUSDT", 1.0}}; };
    src.clock = &clk;
  }

  // Runs the view coroutine to completion on the host's runtime.
  Result<json> coin(const std::string& slug) { return host->runtime().block_on(u->coin(slug, src)); }
  Result<json> market(const std::string& slug) { return host->runtime().block_on(u->market(slug, src)); }
  // Counts requests of any endpoint whose startTime equals `start`. This tells a cached window
  // from a refetched one.
  size_t asked(int64_t start) const {
    size_t n = 0;
    for (const std::string& url : binance.urls())
      if (query_int(url, "startTime") == start) ++n;
    return n;
  }

  // Declared before `host`, which is built from it; members initialize in declaration order.
  base::VirtualClock clk;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(clk);
  std::shared_ptr<Unlocks> u = std::make_shared<Unlocks>();
  ScriptedFetch binance;
  ViewSources src;
  int64_t empty_start = -1;  // the daily candles from this start answer []
};

TEST(UnlockCoin, ACompleteWindowIsFetchedOnceAnIncompleteOneAtEveryRequest) {
  // Six hours into day D, so today's candle exists but is not yet complete.
  Rig rig(D + 6 * 3'600'000);
  // Unlock days 15 and 14 days back: the first window ended at D, the second ends tomorrow.
  rig.u->set_dataset({dataset_event("abc", "ABC", D - 15 * kDay + 3'600'000), dataset_event("abc", "ABC", D - 14 * kDay)},
                     D - kDay);
  // The unlock 15 days back lies on day D-15. Its window starts 14 days earlier, and its last
  // candle closed by D.
  const int64_t complete = D - 29 * kDay;
  // The unlock 14 days back has the window D-28 to D, whose last candle is today's and still open.
  const int64_t incomplete = D - 28 * kDay;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.coin("abc")) << i;
  EXPECT_EQ(rig.asked(complete), 1u);
  EXPECT_EQ(rig.asked(incomplete), 3u);
  for (reliability::Prio p : rig.binance.prios()) EXPECT_EQ(p, reliability::Prio::user);
  // The newest unlock's window is asked first, for 29 daily candles.
  EXPECT_EQ(rig.binance.urls().front(), std::string(kFapi) + "/fapi/v1/klines?symbol=ABCUSDT&interval=1d&startTime=" +
                                            std::to_string(incomplete) + "&limit=29");
}

TEST(UnlockCoin, TenPastUnlocksGiveSixRowsNewestFirstAndFourPaths) {
  const int64_t now = D + 6 * 3'600'000;
  std::vector<Event> events;
  // Ten unlocks 40 days apart, the newest 40 days before D, each an hour into its day, plus one
  // unlock 40 days ahead.
  for (int i = 10; i >= 1; --i) events.push_back(dataset_event("abc", "ABC", D - i * 40 * kDay + 3'600'000, 100, 1.0));
  events.push_back(dataset_event("abc", "ABC", D + 40 * kDay, 100, 1.0));
  Rig rig(now);
  // 42 is the fetched time, echoed back as `updated`.
  rig.u->set_dataset(events, 42);

  Result<json> got = rig.coin("abc");
  ASSERT_TRUE(got) << got.error().message;
  const json& v = *got;
  // Only the six newest of the ten past unlocks are listed.
  ASSERT_EQ(v["past"].size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v["past"][i]["ts"], D - (i + 1) * 40 * kDay + 3'600'000) << i;
  ASSERT_EQ(v["paths"].size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v["paths"][i]["ts"], v["past"][i]["ts"]) << i;
  // 14 days before the unlock day to 14 after: 29 candles, so 30 points from [-14, 0] to [15, ...].
  const json& pts = v["paths"][0]["pts"];
  ASSERT_EQ(pts.size(), 30u);
  EXPECT_EQ(pts[0], json::parse("[-14, 0]"));
  EXPECT_EQ(pts[29][0], 15);
  // Worth on its day: 100 tokens at that day's open.
  const double open = 1 + static_cast<double>(-40) / 100;
  EXPECT_NEAR(v["past"][0]["value_then"].get<double>(), 100 * open, 1e-9);
  EXPECT_EQ(v["past"][0]["since_pct"], nullptr);
  EXPECT_EQ(v["upcoming"].size(), 1u);
  EXPECT_EQ(v["now_path"], nullptr) << "the next unlock is 40 days away";
  EXPECT_EQ(v["symbol"], "ABCUSDT");
  EXPECT_EQ(v["price"], 1.0);
  // Comes from the Project built by dataset_event.
  EXPECT_EQ(v["circ"], 1000.0);
  EXPECT_EQ(v["url"], "https://llama.test/unlocks/abc");
  EXPECT_EQ(v["updated"], 42);
  EXPECT_EQ(v["coin"], "ABC");
  EXPECT_EQ(v["name"], "ABC project");

  // Without candles around the newest unlock, only the next three get paths.
  Rig bare(now);
  bare.u->set_dataset(events, 42);
  // The start of the newest past unlock's window: its day D-40, minus 14 days.
  bare.empty_start = D - 40 * kDay - 14 * kDay;
  Result<json> fewer = bare.coin("abc");
  ASSERT_TRUE(fewer);
  // The unlock without candles loses its path, and the count falls to three; no fifth unlock takes
  // its place.
  ASSERT_EQ((*fewer)["paths"].size(), 3u);
  EXPECT_EQ((*fewer)["paths"][0]["ts"], (*fewer)["past"][1]["ts"]);
  EXPECT_FALSE((*fewer)["past"][0].contains("value_then"));
}

TEST(UnlockCoin, TheValueOnTheDayIsPerTokenOnAMultipliedContract) {
  const int64_t now = D + 6 * 3'600'000;
  const int64_t unlock_day = D - 40 * kDay;
  const double contract_open = 1 + static_cast<double>(-40) / 100;  // of 1,000 tokens
  struct Case {
    const char* symbol;
    double ticker;
    double per_contract;
  };
  // A contract of 1,000 tokens quotes 1000 times the per-token price. The view reports whichever
  // symbol the tickers list.
  for (const Case c : {Case{"ABCUSDT", 1.0, 1}, Case{"1000ABCUSDT", 1000.0, 1000}}) {
    Rig rig(now);
    rig.src.ticks = [c] { return Ticks{{c.symbol, c.ticker}}; };
    rig.u->set_dataset({dataset_event("abc", "ABC", unlock_day + 3'600'000, 100, 1.0)}, 1);
    Result<json> got = rig.coin("abc");
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ((*got)["symbol"], c.symbol);
    // With 1000ABCUSDT the daily open of 0.6 is per 1,000 tokens, so 100 tokens come to 100 × 0.6
    // / 1000 = 0.06.
    EXPECT_NEAR((*got)["past"][0]["value_then"].get<double>(), 100 * contract_open / c.per_contract, 1e-9) << c.symbol;
  }
}

TEST(UnlockCoin, ThePathIntoTheNextUnlockOnlyWithinFourteenDays) {
  struct Case {
    int64_t day_ahead;
    bool path;
  };
  // Unlock days 14 and 15 ahead of today, D; only the first is within reach.
  for (const Case c : {Case{14, true}, Case{15, false}}) {
    Rig rig(D);
    rig.u->set_dataset({dataset_event("abc", "ABC", D + c.day_ahead * kDay + 3'600'000)}, 1);
    Result<json> got = rig.coin("abc");
    ASSERT_TRUE(got);
    const json& now_path = (*got)["now_path"];
    if (!c.path) {
      EXPECT_EQ(now_path, nullptr) << c.day_ahead;
      continue;
    }
    ASSERT_TRUE(now_path.is_object()) << c.day_ahead;
    EXPECT_EQ(now_path["ts"], D + 14 * kDay + 3'600'000);
    // Asked for 15 days from 14 days before the unlock day; only today's candle exists yet.
    EXPECT_EQ(rig.binance.urls().back(),
              std::string(kFapi) + "/fapi/v1/klines?symbol=ABCUSDT&interval=1d&startTime=" + std::to_string(D) + "&limit=15");
    EXPECT_EQ(now_path["pts"][0], json::parse("[-14, 0]"));
    // The first point [-14, 0], plus the point after today's candle.
    EXPECT_EQ(now_path["pts"].size(), 2u);
  }
}

TEST(UnlockViews, AnUnknownSlugOrOneDifferingInCaseHasNoUnlocks) {
  Rig rig(D);
  rig.u->set_dataset({dataset_event("abc", "ABC", D - kDay)}, 1);
  // Slugs match exactly; the dataset slug is the lowercase `abc`.
  for (const char* slug : {"nope", "ABC", "Abc"}) {
    Result<json> coin = rig.coin(slug);
    ASSERT_FALSE(coin) << slug;
    EXPECT_EQ(coin.error().message, "no unlocks on record for this coin");
    Result<json> market = rig.market(slug);
    ASSERT_FALSE(market) << slug;
    EXPECT_EQ(market.error().message, "no unlocks on record for this coin");
  }
  // No Binance request is made for an unknown slug.
  EXPECT_TRUE(rig.binance.urls().empty());
}

TEST(UnlockViews, WithoutAPerpetualNoCandlesAndAMarketOfOnlyTheEmptySymbol) {
  Rig rig(D);
  // No XYZUSDT ticker exists, so the coin has no perpetual, and its price comes from the dataset's
  // 0.25.
  rig.u->set_dataset({dataset_event("xyz", "XYZ", D - kDay, 100, 0.25), dataset_event("xyz", "XYZ", D + kDay, 100, 0.25)}, 1);
  rig.u->set_manual({testing::manual_entry("m1", "ZZZ", D - 2 * kDay)});
  Result<json> coin = rig.coin("xyz");
  ASSERT_TRUE(coin);
  EXPECT_EQ((*coin)["symbol"], "");
  EXPECT_EQ((*coin)["price"], 0.25);
  EXPECT_EQ((*coin)["paths"], json::array());
  EXPECT_EQ((*coin)["now_path"], nullptr);
  EXPECT_FALSE((*coin)["past"][0].contains("value_then"));
  Result<json> market = rig.market("xyz");
  ASSERT_TRUE(market);
  EXPECT_EQ(*market, json({{"symbol", ""}}));
  // A coin of the user's own has no DefiLlama page.
  Result<json> mine = rig.coin("manual-zzz");
  ASSERT_TRUE(mine) << mine.error().message;
  EXPECT_EQ((*mine)["url"], "");
  // Neither view reaches Binance without a symbol.
  EXPECT_TRUE(rig.binance.urls().empty());
}

TEST(UnlockMarket, FourRequestsBuildTheViewWhichIsKeptFiveMinutes) {
  Rig rig(D + 100 * kDay);
  // Far enough past D that the 40-day-old unlock falls outside the window.
  const int64_t now = D + 100 * kDay;
  rig.u->set_dataset({dataset_event("abc", "ABC", now - 40 * kDay), dataset_event("abc", "ABC", now - 10 * kDay),
                      dataset_event("abc", "ABC", now + 3 * kDay), dataset_event("abc", "ABC", now + 9 * kDay)},
                     1);
  // Scripts one 4-hour candle, one funding row, a failing top-trader request and one crowd row.
  rig.binance.answer = [](const std::string& url) -> Result<json> {
    if (url.find("/fapi/v1/klines") != std::string::npos) return json::parse(R"([[1000,"1","1","1","2.5","1"]])");
    if (url.find("fundingRate") != std::string::npos) return json::parse(R"([{"fundingTime":7,"fundingRate":"0.0001"}])");
    if (url.find("topLongShort") != std::string::npos) return fail("HTTP 400");
    return json::parse(R"([{"timestamp":"9","longShortRatio":"1.25"}])");
  };
  Result<json> first = rig.market("abc");
  ASSERT_TRUE(first) << first.error().message;
  // 179 four-hour steps before now: 179 × 14,400,000 ms.
  const int64_t from = now - 2'577'600'000;
  const std::string f = std::string(kFapi);
  std::vector<std::string> urls = rig.binance.urls();
  // Sorted, because the four requests run together and are recorded in any order.
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{
                      f + "/fapi/v1/fundingRate?symbol=ABCUSDT&startTime=" + std::to_string(from) + "&limit=1000",
                      f + "/fapi/v1/klines?symbol=ABCUSDT&interval=4h&startTime=" + std::to_string(from) + "&limit=200",
                      f + "/futures/data/globalLongShortAccountRatio?symbol=ABCUSDT&period=4h&limit=180",
                      f + "/futures/data/topLongShortPositionRatio?symbol=ABCUSDT&period=4h&limit=180",
                  }));
  for (reliability::Prio p : rig.binance.prios()) EXPECT_EQ(p, reliability::Prio::user);
  // Only the unlock 10 days back lies after `from`, and `next` is the nearest upcoming unlock. The
  // candle opening at 1000 is placed at its end, 1000 + 14,400,000. Funding 0.0001 reads as 0.01
  // percent, and the failed top request leaves [].
  EXPECT_EQ(*first, json::parse(R"({"symbol":"ABCUSDT","from":)" + std::to_string(from) + R"(,"now":)" +
                                std::to_string(now) + R"(,"next":)" + std::to_string(now + 3 * kDay) + R"(,"unlocks":[)" +
                                std::to_string(now - 10 * kDay) +
                                R"(],"price":[[14401000,2.5]],"funding":[[7,0.01]],"top":[],"crowd":[[9,1.25]]})"));

  // One millisecond short of five minutes, the view is served from cache: no new request, and the
  // old `now`.
  rig.clk.advance(299'999);
  Result<json> again = rig.market("abc");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["now"], now);
  EXPECT_EQ(rig.binance.urls().size(), 4u);

  // At exactly 300,000 ms the view is rebuilt with four new requests.
  rig.clk.advance(1);
  Result<json> later = rig.market("abc");
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["now"], now + 300'000);
  EXPECT_EQ(rig.binance.urls().size(), 8u);
}

TEST(UnlockMarket, TheFourRequestsAreInFlightTogether) {
  Rig rig(D);
  rig.u->set_dataset({dataset_event("abc", "ABC", D - kDay)}, 1);
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  // This fetch counts requests in flight and raises `most` to the highest count seen. It uses
  // compare-and-swap so that concurrent raises are not lost.
  rig.src.fetch = [in_flight, most](std::string, reliability::Prio) -> boost::asio::awaitable<Result<json>> {
    const int n = ++*in_flight;
    int seen = most->load();
    while (n > seen && !most->compare_exchange_weak(seen, n)) {
    }
    // Wait (for two seconds at most) until all four are asked; one at a time never gets there.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 2000 && most->load() < 4; ++i) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    --*in_flight;
    co_return json::array();
  };
  ASSERT_TRUE(rig.market("abc"));
  // Four means all four requests had started before any of them finished.
  EXPECT_EQ(most->load(), 4);
}

}  // namespace
}  // namespace tw::feeds::unlocks
