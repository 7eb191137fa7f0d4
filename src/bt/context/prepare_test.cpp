/*
 * Tests prepare_ahead against fake Binance and CoinGecko servers, reached through one counting
 * HTTP client and a virtual step clock. Each test builds a fresh Rig with a temporary SQLite
 * database and the two feed clients, lists a coin on the fakes, and runs prepare_ahead through
 * drive. It then checks the warnings returned, the URLs requested in order, the rows stored and
 * the coverage intervals recorded. Running prepare a second time on the same Rig shows which
 * requests the recorded coverage spares and which it asks for again.
 */
#include "bt/context/prepare.h"

#include <gtest/gtest.h>

#include "bt/history/client_test_support.h"
#include "bt/store/coverage.h"
#include "bt/store/settings.h"
#include "bt/store/test_support.h"
#include "fakes/binance_history_fake.h"
#include "fakes/coingecko_fake.h"

namespace tw::bt::metric_data {
namespace {

using coverage::Interval;
using fakes::HttpReply;
using testing::CountingHttp;
using testing::drive;
using testing::StepClock;
using testing::TempDir;

// Lengths in milliseconds; every time in these tests is a millisecond count.
constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kStart = 1'700'000'000'000;  // the virtual clock's first reading

// One isolated world per test. Both feed clients share `http` and `clock`, so `urls()` lists every
// request from either service in the order it started.
struct Rig {
  TempDir dir;
  StepClock clock;
  std::atomic<bool> binance_offline{false};
  std::atomic<bool> coingecko_offline{false};
  fakes::BinanceHistoryFake binance_fake;
  fakes::CoinGeckoFake coingecko_fake;
  // Built from `clock`, which is declared earlier and so already exists when this initializer
  // runs.
  std::shared_ptr<CountingHttp> http = std::make_shared<CountingHttp>(clock);
  ingest::Env env;
  std::shared_ptr<coingecko::Coingecko> coingecko;

  Rig() {
    // The database file sits in the temporary directory; the helpers below take `env.db->mutex`
    // before they touch the connection.
    env.db = std::make_shared<db::Shared>(std::move(*db::open(dir.file("backtest.sqlite"))));
    binance::Config b;
    b.http = http;
    b.clock = &clock;
    // The client keeps a pointer to the atomic flag, so a test can switch a feed offline after
    // construction.
    b.offline = &binance_offline;
    // Futures and spot requests both go to the one fake server, which tells them apart by path.
    b.fapi_base = b.spot_base = binance_fake.base_url();
    env.feeds.binance = *binance::Binance::make(b);
    env.runtime = &testing::runtime();
    env.clock = &clock;
    coingecko::Config c;
    c.http = http;
    c.clock = &clock;
    c.offline = &coingecko_offline;
    c.base = coingecko_fake.base_url();
    coingecko = *coingecko::Coingecko::make(c);
  }

  // A coin both markets list over the last 1,200 days, with its CoinGecko records.
  void list(const std::string& symbol, const std::string& spot, const std::string& base, const std::string& id,
            bool spot_market = true) {
    // Minute data runs from 1,200 days before kStart to a day after it, so every window the tests
    // ask for lies inside it.
    binance_fake.set_minutes("fapi", symbol, kStart - 1200 * kDay, kStart + kDay);
    // With spot_market false no spot data is listed for `spot`, which the third test relies on.
    if (spot_market) binance_fake.set_minutes("spot", spot, kStart - 1200 * kDay, kStart + kDay);
    binance_fake.set_funding(symbol, kStart - 1200 * kDay, kStart + kDay);
    coingecko_fake.add_search_coin({id, base, base, 100});
    coingecko_fake.add_market({.id = id, .symbol = id, .name = base, .current_price = 1, .market_cap = 5e7});
    coingecko_fake.add_chart(id, {{kStart - kDay, 1.0}}, {{kStart - kDay, 5e7}});
  }
  // Returns prepare_ahead's warnings; an empty vector means every step succeeded.
  std::vector<std::string> prepare(const std::string& symbol, int64_t onboard, int64_t cursor) {
    return drive(clock, prepare_ahead(env, coingecko, symbol, onboard, cursor, kPanelSpans));
  }
  // Reads the covered intervals stored for a ticker and coverage key, such as "d_fut" or
  // "px_mark".
  std::vector<Interval> coverage(const std::string& ticker, const std::string& key) {
    std::lock_guard lock(env.db->mutex);
    return *coverage::load(env.db->conn, ticker, key);
  }
  // Records an interval as already covered, so prepare treats that span as done.
  void cover(const std::string& ticker, const std::string& key, int64_t a, int64_t b) {
    std::lock_guard lock(env.db->mutex);
    ASSERT_TRUE(coverage::add(env.db->conn, ticker, key, a, b));
  }
  int64_t count(const std::string& sql) {
    std::lock_guard lock(env.db->mutex);
    return testing::scalar(env.db->conn, sql);
  }
  // The URL of every request started so far, oldest first; the start times are dropped.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& [url, at] : http->starts()) out.push_back(url);
    return out;
  }
};

// Substring test used to match URL paths and query parameters.
bool has(const std::string& url, const std::string& part) { return url.find(part) != std::string::npos; }

// Reads the integer after "key=". stoll stops at the first non-digit: in
// "…&endTime=1700000000000&limit=500" it reads 1700000000000. A missing key gives -1.
int64_t query_time(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return -1;
  return std::stoll(url.substr(at + key.size() + 1));
}

TEST(TrainerPrepare, SecondRunAsksOnlyForTheFuturesDataTailsTheCursorLiesIn) {
  Rig rig;
  rig.list("1000PEPEUSDT", "PEPEUSDT", "PEPE", "pepe");
  // The cursor sits five days before the clock's start, well before the last two unsettled hours.
  const int64_t cursor = kStart - 5 * kDay;
  EXPECT_EQ(rig.prepare("1000PEPEUSDT", kStart - 30 * kDay, cursor), std::vector<std::string>{});

  // Requests of the first run; later runs are measured from its end.
  const auto first = rig.urls();
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](auto& u) {
    return has(u, "/api/v3/klines") && has(u, "symbol=PEPEUSDT") && has(u, "interval=1m");
  }));
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](auto& u) { return has(u, "/api/v3/search?query=PEPE"); }));
  // The first run caches the coin id lookup, its market record and its chart, one row each.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM cg_cache WHERE key IN ('cg:id:PEPE','cg:markets:pepe','cg:chart:pepe')"), 3);
  EXPECT_GT(rig.count("SELECT COUNT(*) FROM candles_1d WHERE symbol='PEPEUSDT' AND source='spot_1d'"), 0);
  // Three distinct price kinds and seven futures-data kinds are stored for the futures symbol.
  EXPECT_EQ(rig.count("SELECT COUNT(DISTINCT kind) FROM price_1m WHERE symbol='1000PEPEUSDT'"), 3);
  EXPECT_EQ(rig.count("SELECT COUNT(DISTINCT kind) FROM futures_data WHERE symbol='1000PEPEUSDT'"), 7);
  // The daily window reaches past today: it stops at today's start.
  EXPECT_EQ(rig.coverage("1000PEPEUSDT", "d_fut").back().end, kStart / kDay * kDay);

  // The cursor lies before the unsettled last two hours: nothing as of it needs them, so none is
  // asked again; only the hourly windows' few seconds that have settled since are.
  EXPECT_EQ(rig.prepare("1000PEPEUSDT", kStart - 30 * kDay, cursor), std::vector<std::string>{});
  // Requests issued after the first `from` requests, that is, by the latest run.
  auto later = [&](size_t from) {
    const auto all = rig.urls();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  };
  // A futures-data request whose endTime falls within two hours of the current virtual time asks
  // for unsettled data.
  const auto unsettled = [&](const std::string& u) {
    return has(u, "/futures/data/") && query_time(u, "endTime") >= rig.clock.now_ms() - 2 * kHour;
  };
  // Every request of the second run is an hourly futures-data request, and none of them reaches
  // into the unsettled hours.
  const auto second = later(first.size());
  for (const auto& u : second) {
    EXPECT_TRUE(has(u, "/futures/data/") && has(u, "period=1h")) << u;
    EXPECT_FALSE(unsettled(u)) << u;
  }

  // A cursor inside them asks each kind's tail again on every run.
  const int64_t recent = rig.clock.now_ms() - kHour;
  EXPECT_EQ(rig.prepare("1000PEPEUSDT", kStart - 30 * kDay, recent), std::vector<std::string>{});
  // The third run settles nothing for good, so the fourth asks again. Exactly one unsettled tail
  // request for each of the seven kinds is expected.
  const size_t before_fourth = rig.urls().size();
  EXPECT_EQ(rig.prepare("1000PEPEUSDT", kStart - 30 * kDay, recent), std::vector<std::string>{});
  const auto fourth = later(before_fourth);
  EXPECT_EQ(std::count_if(fourth.begin(), fourth.end(), unsettled), 7);
}

TEST(TrainerPrepare, WindowsReachingPastNowStopAtNow) {
  Rig rig;
  rig.list("AUSDT", "AUSDT", "A", "a-coin");
  // The cursor is an hour before kStart, so the windows around it reach past the current time.
  const int64_t cursor = kStart - kHour;
  EXPECT_EQ(rig.prepare("AUSDT", kStart - 20 * kDay, cursor), std::vector<std::string>{});
  const int64_t now = rig.clock.now_ms();
  for (const auto& u : rig.urls()) {
    // Only the CoinGecko paths are left out of the endTime check.
    if (has(u, "/api/v3/search") || has(u, "/api/v3/coins")) continue;
    EXPECT_LT(query_time(u, "endTime"), now) << u;
  }
  // Minute coverage ends no later than now rounded down to its minute; if now were kStart +
  // 90,000, the bound would be kStart + 60,000.
  EXPECT_LE(rig.coverage("AUSDT", "px_mark").back().end, now / kMin * kMin);
  // Daily spot coverage ends at the start of kStart's day.
  EXPECT_EQ(rig.coverage("AUSDT", "d_spot").back().end, kStart / kDay * kDay);
  // Futures data of the last two hours is asked for but never recorded as covered.
  EXPECT_TRUE(rig.coverage("AUSDT", "fd_oi_5m").empty());
  EXPECT_LE(rig.coverage("AUSDT", "fd_oi_1h").back().end, now - 2 * kHour);
}

TEST(TrainerPrepare, QuietEndsCoverAndAFailureInsideAGapDoesNot) {
  Rig rig;
  // No spot market at all (HTTP 400), and steps 1 and 2 already stored.
  rig.list("AUSDT", "AUSDT", "A", "a-coin", false);
  // An empty page ends a gap as quietly.
  rig.binance_fake.server().route("GET", "/fapi/v1/markPriceKlines", HttpReply::json("[]"));
  // The onboard date lies 1,100 days before the cursor, so the daily window is long enough to need
  // a second page.
  const int64_t cursor = kStart - 20 * kDay;
  const int64_t onboard = cursor - 1100 * kDay;
  // Marks the "binance" and "spot" keys as already covered around the cursor, so those steps have
  // nothing to fetch.
  rig.cover("AUSDT", "binance", cursor - 200 * kHour, cursor + 4 * kDay);
  rig.cover("AUSDT", "spot", cursor - 200 * kHour, cursor + 4 * kDay);
  // The futures daily window needs two pages; the second fails.
  rig.binance_fake.script_kline(2, HttpReply::json(R"({"code":-1003,"msg":"busy"})", 403));

  // Only the failed futures daily step reports a warning; the 400 from spot and the empty
  // mark-price page stay quiet.
  EXPECT_EQ(rig.prepare("AUSDT", onboard, cursor),
            std::vector<std::string>{R"(futures daily: Binance HTTP 403 Forbidden: {"code":-1003,"msg":"busy"})"});
  // The failed window leaves neither coverage nor rows, although its first page had succeeded.
  EXPECT_TRUE(rig.coverage("AUSDT", "d_fut").empty());
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1d WHERE source='binance_1d'"), 0);
  // The start of the day 12 days before the cursor. Spot daily coverage runs from there to 8 days
  // after the cursor, even though spot answered nothing.
  const int64_t spot_from = (cursor - 12 * kDay) / kDay * kDay;
  EXPECT_EQ(rig.coverage("AUSDT", "d_spot"), (std::vector<Interval>{{spot_from, cursor + 8 * kDay}}));
  // Mark-price coverage starts five minutes before the cursor, rounded down to the minute, and
  // ends a day after it, despite the empty page.
  EXPECT_EQ(rig.coverage("AUSDT", "px_mark"), (std::vector<Interval>{{(cursor - 5 * kMin) / kMin * kMin, cursor + kDay}}));

  // The next run asks for the failed gap again from its start, and then finishes it.
  const size_t before = rig.urls().size();
  EXPECT_EQ(rig.prepare("AUSDT", onboard, cursor), std::vector<std::string>{});
  const auto urls = rig.urls();
  ASSERT_GT(urls.size(), before);
  // The retry's first request is the futures daily page, starting again at the onboard day's start
  // rather than where the first page ended.
  EXPECT_TRUE(has(urls[before], "/fapi/v1/klines") && has(urls[before], "interval=1d")) << urls[before];
  EXPECT_EQ(query_time(urls[before], "startTime"), onboard / kDay * kDay);
  // After the retry the whole daily window is one covered interval.
  EXPECT_EQ(rig.coverage("AUSDT", "d_fut"), (std::vector<Interval>{{onboard / kDay * kDay, cursor + 8 * kDay}}));
  // Spot klines are covered by now, so the retry run asks for none.
  for (size_t i = before; i < urls.size(); ++i) EXPECT_FALSE(has(urls[i], "/api/v3/klines")) << urls[i];
}

TEST(TrainerPrepare, FuturesDataOlderThanTwentyNineDaysIsCoveredUnasked) {
  Rig rig;
  rig.list("AUSDT", "AUSDT", "A", "a-coin");
  // The cursor is 40 days back, so the 5-minute futures-data window lies wholly beyond 29 days.
  const int64_t cursor = kStart - 40 * kDay;
  EXPECT_EQ(rig.prepare("AUSDT", cursor - 10 * kDay, cursor), std::vector<std::string>{});
  for (const auto& u : rig.urls()) EXPECT_FALSE(has(u, "period=5m")) << u;
  // Covered without any request: from 1,800,000 ms (30 minutes) before the cursor to 129,600,000
  // ms (36 hours) after it.
  EXPECT_EQ(rig.coverage("AUSDT", "fd_taker_5m"), (std::vector<Interval>{{cursor - 1'800'000, cursor + 129'600'000}}));
  // The hourly window reaches into the last 29 days: only that part was asked for.
  std::vector<int64_t> hourly_starts;
  // Start times of the hourly open-interest requests, in request order.
  for (const auto& u : rig.urls())
    if (has(u, "openInterestHist") && has(u, "period=1h")) hourly_starts.push_back(query_time(u, "startTime"));
  ASSERT_FALSE(hourly_starts.empty());
  // The first hourly request starts no earlier than 29 days before kStart.
  EXPECT_GE(hourly_starts.front(), kStart - 29 * kDay);

  // A repeat run with the same cursor finds everything covered and sends no request.
  const size_t before = rig.urls().size();
  EXPECT_EQ(rig.prepare("AUSDT", cursor - 10 * kDay, cursor), std::vector<std::string>{});
  EXPECT_EQ(rig.urls().size(), before);
}

TEST(TrainerPrepare, CoinGeckoRateLimit) {
  // Binance is offline here (its failures are dropped), so only CoinGecko speaks.
  struct Case {
    const char* name;
    bool stale_records;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"stale records stand in", true, {}},
      {"nothing stored", false, {"CoinGecko: CoinGecko rate limit (cooling down for 65s)"}},
  };
  for (const auto& c : cases) {
    // A fresh Rig for each case, so nothing cached by one case leaks into the next.
    Rig rig;
    // Binance is offline, so only CoinGecko requests reach a server.
    rig.binance_offline = true;
    rig.list("AUSDT", "AUSDT", "A", "a-coin");
    // The CoinGecko fake answers every request with too many requests.
    rig.coingecko_fake.set_too_many_requests(true);
    if (c.stale_records) {
      std::lock_guard lock(rig.env.db->mutex);
      // Records fetched three days before kStart, stored straight into the cache.
      ASSERT_TRUE(db::cg_set(rig.env.db->conn, "cg:markets:a-coin", kStart - 3 * kDay, {{"market_cap", 1}}));
      ASSERT_TRUE(db::cg_set(rig.env.db->conn, "cg:chart:a-coin", kStart - 3 * kDay, {{"prices", nullptr}}));
    }
    EXPECT_EQ(rig.prepare("AUSDT", kStart - 30 * kDay, kStart - 5 * kDay), c.warnings) << c.name;
    // In both cases the chart endpoint is never reached.
    EXPECT_EQ(rig.coingecko_fake.chart_requests("a-coin"), 0u) << c.name;
    if (c.stale_records) {
      std::lock_guard lock(rig.env.db->mutex);
      // The stale record keeps its fetch time; the rate limit leaves it as it was.
      EXPECT_EQ((*db::cg_get(rig.env.db->conn, "cg:markets:a-coin"))->fetched_ms, kStart - 3 * kDay);
    }
  }
}

TEST(TrainerPrepare, NoCoinMatchAndOfflineMode) {
  Rig rig;
  // No coin is listed on the fakes, so the CoinGecko search finds no match and that becomes the
  // only warning.
  rig.binance_offline = true;
  EXPECT_EQ(rig.prepare("AUSDT", kStart - 30 * kDay, kStart - 5 * kDay),
            std::vector<std::string>{"CoinGecko: CoinGecko: no coin match"});

  // With CoinGecko offline as well, nothing is fetched, nothing is warned about, and no table gets
  // a row, the cache and coverage included.
  rig.coingecko_offline = true;
  EXPECT_EQ(rig.prepare("1000PEPEUSDT", kStart - 30 * kDay, kStart - 5 * kDay), std::vector<std::string>{});
  for (const char* table : {"candles_1m", "candles_1d", "funding_history", "price_1m", "futures_data", "cg_cache",
                            "candle_coverage"})
    EXPECT_EQ(rig.count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

TEST(TrainerPrepare, RepliesOfTheWrongShapeFailOnlyTheirStep) {
  Rig rig;
  rig.list("AUSDT", "AUSDT", "A", "a-coin");
  // A mark-price row with only four entries.
  rig.binance_fake.server().route("GET", "/fapi/v1/markPriceKlines", HttpReply::json(R"([[1700000000000,"1","1","1"]])"));
  // An object where an array of klines is expected.
  rig.binance_fake.server().route("GET", "/fapi/v1/indexPriceKlines", HttpReply::json(R"({"rows":[]})"));
  // An object where an array of rows is expected.
  rig.binance_fake.server().route("GET", "/futures/data/takerlongshortRatio", HttpReply::json(R"({"a":1})"));
  const int64_t cursor = kStart - 20 * kDay;
  // Each malformed reply fails only its own step. The warnings come back in step order.
  EXPECT_EQ(rig.prepare("AUSDT", cursor - 10 * kDay, cursor),
            (std::vector<std::string>{"mark price: bad row", "index price: unexpected price klines response",
                                      "taker_5m: unexpected futures_data response"}));
  // The steps after them ran.
  EXPECT_GT(rig.count("SELECT COUNT(*) FROM price_1m WHERE kind='premium'"), 0);
  EXPECT_GT(rig.count("SELECT COUNT(*) FROM futures_data WHERE kind='glsr_1h'"), 0);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM cg_cache"), 3);
  // The failed mark-price step records no coverage.
  EXPECT_TRUE(rig.coverage("AUSDT", "px_mark").empty());
}

}  // namespace
}  // namespace tw::bt::metric_data
