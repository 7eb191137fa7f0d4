/*
 * Tests the history ingest against local Binance and Bitunix fakes, and the trainer's event
 * emitter at the end. Each `Rig` gives a test a fresh database in a temporary directory, plus both
 * clients sharing one counting HTTP layer, a virtual clock and an offline flag. A test runs an
 * operation to completion with `drive`, which steps the virtual clock. It then checks the request
 * URLs, the stored candle and funding rows, the merged coverage intervals and the progress
 * reports. Coverage is read and seeded under the database's mutex, the same lock the ingest's
 * database steps take.
 */
#include "bt/history/ingest.h"

#include <gtest/gtest.h>

#include "bt/history/client_test_support.h"
#include "bt/history/emit.h"
#include "bt/store/candles.h"
#include "bt/store/coverage.h"
#include "bt/store/market_tables.h"
#include "bt/store/test_support.h"
#include "fakes/binance_history_fake.h"
#include "fakes/bitunix_fake.h"

namespace tw::bt::ingest {
namespace {

using coverage::Interval;
using fakes::HttpReply;
using testing::CountingHttp;
using testing::drive;
using testing::StepClock;
using testing::TempDir;

// Page and gap sizes in the tests are written as multiples of these, so a count of minutes reads
// straight off the expected row counts.
constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
// The virtual clock starts at 1,700,000,000,000 (22:13:20 UTC); the test days lie before it.
constexpr int64_t kDay0 = 1'700'000'000'000 / kDay * kDay - 2 * kDay;

// One isolated trainer setup per test. Two rigs in one test share nothing but the runtime.
struct Rig {
  TempDir dir;
  StepClock clock;
  // Read by both clients at each request. Setting it turns every later fetch into an offline
  // error.
  std::atomic<bool> offline{false};
  fakes::BinanceHistoryFake binance_fake;
  fakes::BitunixFake bitunix_fake;
  // Both clients send through this one object, so `count()` and `starts()` see Binance and Bitunix
  // requests in the order they began.
  std::shared_ptr<CountingHttp> http = std::make_shared<CountingHttp>(clock);
  Env env;
  // Every (done, total) pair passed to the reporter, in call order.
  std::vector<std::pair<int64_t, int64_t>> reports;

  // Both clients point at their fake's base URL and share the rig's clock, so the grace rule is
  // judged against virtual time.
  Rig() {
    auto conn = db::open(dir.file("backtest.sqlite"));
    env.db = std::make_shared<db::Shared>(std::move(*conn));
    binance::Config b;
    b.http = http;
    b.clock = &clock;
    b.offline = &offline;
    b.fapi_base = b.spot_base = binance_fake.base_url();
    env.feeds.binance = *binance::Binance::make(b);
    bitunix::Config u;
    u.http = http;
    u.clock = &clock;
    u.offline = &offline;
    u.base = bitunix_fake.base_url();
    env.feeds.bitunix = *bitunix::Bitunix::make(u);
    env.runtime = &testing::runtime();
    env.clock = &clock;
  }
  // Appends to `reports`; captures `this`, so it must not outlive the rig.
  Reporter reporter() {
    return [this](int64_t done, int64_t total) { reports.emplace_back(done, total); };
  }
  Result<void> range(const std::string& symbol, const std::string& source, int64_t from, int64_t to) {
    return drive(clock, ensure_range(env, symbol, source, from, to, reporter()));
  }
  // Coverage as stored after merging: touching or overlapping intervals come back as one.
  std::vector<Interval> covered(const std::string& symbol, const std::string& key) {
    std::lock_guard lock(env.db->mutex);
    return *coverage::load(env.db->conn, symbol, key);
  }
  int64_t count(const std::string& sql) {
    std::lock_guard lock(env.db->mutex);
    return testing::scalar(env.db->conn, sql);
  }
  // Seeds coverage directly, with no candles behind it, to make a covered stretch the ingest must
  // skip.
  void cover(const std::string& symbol, const std::string& key, int64_t a, int64_t b) {
    std::lock_guard lock(env.db->mutex);
    ASSERT_TRUE(coverage::add(env.db->conn, symbol, key, a, b));
  }
  // URLs only, in start order, as recorded by `CountingHttp`.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& [url, at] : http->starts()) out.push_back(url);
    return out;
  }
};

bool has(const std::string& url, const std::string& part) { return url.find(part) != std::string::npos; }

// The 1,500- and 30-minute gaps sum to 1,530 minutes = 91,800,000 ms of total. The expected
// reports show pages of 1,000 minutes: 60,000,000 after the first page and 90,000,000 after the
// second. That figure repeats when the first gap finishes, and total comes twice for the 30-minute
// gap.
TEST(TrainerIngest, ProgressInMillisecondsOfHistory) {
  Rig rig;
  const int64_t a = kDay0;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", a, a + 2 * kDay);
  // Missing: 1,500 minutes, then (after a covered stretch) 30 minutes.
  rig.cover("BTCUSDT", "binance", a + 1500 * kMin, a + 1600 * kMin);
  ASSERT_TRUE(rig.range("BTCUSDT", "binance", a, a + 1630 * kMin));
  const int64_t total = 91'800'000;
  EXPECT_EQ(rig.reports, (std::vector<std::pair<int64_t, int64_t>>{
                             {60'000'000, total}, {90'000'000, total}, {90'000'000, total}, {total, total}, {total, total}}));
  // The two fetched gaps and the seeded stretch merge into one interval, although the seeded
  // stretch has no rows (1,530 rows, not 1,630).
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{a, a + 1630 * kMin}}));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m"), 1530);

  // Nothing missing: no request, no report.
  const size_t requests = rig.http->count();
  rig.reports.clear();
  ASSERT_TRUE(rig.range("BTCUSDT", "binance", a + 10 * kMin, a + 1000 * kMin));
  EXPECT_EQ(rig.http->count(), requests);
  EXPECT_TRUE(rig.reports.empty());
  // A reversed range asks nothing either.
  EXPECT_TRUE(rig.range("BTCUSDT", "binance", a + kDay, a));
  EXPECT_EQ(rig.http->count(), requests);
}

// The fake starts at minute 300, yet coverage starts at the gap start, so the 300 empty minutes
// before the listing are never asked for again.
TEST(TrainerIngest, ListingInsideAGapIsCoveredFromTheGapStart) {
  Rig rig;
  const int64_t listing = kDay0 + 300 * kMin;
  rig.binance_fake.set_minutes("fapi", "NEWUSDT", listing, kDay0 + kDay);
  ASSERT_TRUE(rig.range("NEWUSDT", "binance", kDay0, kDay0 + 600 * kMin));
  EXPECT_EQ(rig.covered("NEWUSDT", "binance"), (std::vector<Interval>{{kDay0, kDay0 + 600 * kMin}}));
  EXPECT_EQ(rig.count("SELECT MIN(open_time) FROM candles_1m") , listing);
  EXPECT_EQ(rig.http->count(), 1u);
}

// Exactly 1,000 minutes fill one full page that ends at the gap end, so no second, empty page is
// requested.
TEST(TrainerIngest, FullPageReachingTheGapEndAsksNoMore) {
  Rig rig;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
  ASSERT_TRUE(rig.range("BTCUSDT", "binance", kDay0, kDay0 + 1000 * kMin));
  EXPECT_EQ(rig.http->count(), 1u);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m"), 1000);
}

// 2,500 minutes take pages of 1,000, 1,000 and 500. The third page gets a 403, and the error text
// carries the status line and body.
TEST(TrainerIngest, ErrorOnTheThirdPageKeepsTheFirstTwo) {
  Rig rig;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
  rig.binance_fake.script_kline(3, HttpReply::json(R"({"code":-1003,"msg":"busy"})", 403));
  auto failed = rig.range("BTCUSDT", "binance", kDay0, kDay0 + 2500 * kMin);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, R"(Binance HTTP 403 Forbidden: {"code":-1003,"msg":"busy"})");
  // The two stored pages stay covered after the failure.
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{kDay0, kDay0 + 2000 * kMin}}));

  // The retry sends only one request (four in all), starting at the first uncovered minute, kDay0
  // + 2,000 min.
  ASSERT_TRUE(rig.range("BTCUSDT", "binance", kDay0, kDay0 + 2500 * kMin));
  const auto urls = rig.urls();
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_TRUE(has(urls[3], "startTime=" + std::to_string(kDay0 + 2000 * kMin))) << urls[3];
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m"), 2500);
}

// The trigger lets the first page's coverage row through (end = kDay0 + 1,000 min) and aborts any
// insert reaching past it. That is the second page's coverage, once merged to 1,500 minutes.
TEST(TrainerIngest, APageIsStoredWithItsCoverageOrNotAtAll) {
  Rig rig;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
  {
    // The second page's coverage (the first page's row grown to 1,500 minutes) is refused.
    std::lock_guard lock(rig.env.db->mutex);
    rig.env.db->conn.raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON candle_coverage WHEN NEW.end_ms > " +
                                std::to_string(kDay0 + 1000 * kMin) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  auto failed = rig.range("BTCUSDT", "binance", kDay0, kDay0 + 1500 * kMin);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("refused"), std::string::npos) << failed.error().message;
  // No row of the second page survives, so its candles went in the same transaction as its
  // coverage. The newest row is minute 999 of the first page.
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{kDay0, kDay0 + 1000 * kMin}}));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m"), 1000);
  EXPECT_EQ(rig.count("SELECT MAX(open_time) FROM candles_1m"), kDay0 + 999 * kMin);
}

// The second kline request never gets a reply. The test waits until it has been sent, then aborts
// the task in the middle of that request.
TEST(TrainerIngest, DroppedCallResumesWhereItsPagesEnd) {
  Rig rig;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
  rig.binance_fake.script_kline(2, HttpReply::silence());
  auto task = testing::runtime().spawn([](Env env) -> net::Task<void> {
    (void)co_await ensure_range(env, "BTCUSDT", "binance", kDay0, kDay0 + 1500 * kMin, nullptr);
  }(rig.env));
  ASSERT_TRUE(rig.binance_fake.server().wait_for_requests("/fapi/v1/klines", 2, std::chrono::seconds(10)));
  task.abort();
  auto joined = rig.env.runtime->block_on(task.join());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message, "task aborted");
  // Only the first page is covered, and the aborted join reports "task aborted".
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{kDay0, kDay0 + 1000 * kMin}}));

  ASSERT_TRUE(rig.range("BTCUSDT", "binance", kDay0, kDay0 + 1500 * kMin));
  // The rerun starts at the end of the stored page, not at kDay0.
  EXPECT_TRUE(has(rig.urls().back(), "startTime=" + std::to_string(kDay0 + 1000 * kMin)));
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{kDay0, kDay0 + 1500 * kMin}}));
}

// Three overlapping calls run concurrently: two inside one task, started before either is awaited,
// and one on the runtime. The minutes they share still give one row each (1,300 rows), and their
// coverage merges into one interval.
TEST(TrainerIngest, TwoCallsOverOneRangeLeaveOneRowPerMinute) {
  Rig rig;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
  auto both = [](Env env) -> net::Task<std::pair<Result<void>, Result<void>>> {
    auto first = ensure_range(env, "BTCUSDT", "binance", kDay0, kDay0 + 1200 * kMin, nullptr);
    auto second = ensure_range(env, "BTCUSDT", "binance", kDay0 + 100 * kMin, kDay0 + 1300 * kMin, nullptr);
    auto a = co_await std::move(first);
    auto b = co_await std::move(second);
    co_return std::pair{a, b};
  };
  auto other = testing::runtime().spawn([](Env env) -> net::Task<void> {
    (void)co_await ensure_range(env, "BTCUSDT", "binance", kDay0, kDay0 + 1200 * kMin, nullptr);
  }(rig.env));
  auto [a, b] = drive(rig.clock, both(rig.env));
  rig.env.runtime->block_on(other.join());
  EXPECT_TRUE(a && b);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m"), 1300);
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{kDay0, kDay0 + 1300 * kMin}}));
}

// The fake has candles only from minute 850, so the single backward page holds 150 candles. That
// short page ends the paging, and the whole gap back to kDay0 is covered.
TEST(TrainerIngest, BitunixPagesBackwardAndCoversTheWholeGap) {
  Rig rig;
  // 150 candles: stored, paging stops, the gap is covered although it reaches further back.
  rig.bitunix_fake.set_candles("PEPEUSDT", kMin, kDay0 + 850 * kMin, kDay0 + kDay);
  ASSERT_TRUE(rig.range("PEPEUSDT", "bitunix", kDay0, kDay0 + 1000 * kMin));
  EXPECT_EQ(rig.http->count(), 1u);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m WHERE source='bitunix'"), 150);
  EXPECT_EQ(rig.covered("PEPEUSDT", "bitunix"), (std::vector<Interval>{{kDay0, kDay0 + 1000 * kMin}}));

  // A longer stretch: pages of 200 stored one by one, each covering its own span.
  rig.bitunix_fake.set_candles("DOGUSDT", kMin, kDay0, kDay0 + kDay);
  ASSERT_TRUE(rig.range("DOGUSDT", "bitunix", kDay0, kDay0 + 450 * kMin));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m WHERE symbol='DOGUSDT'"), 450);
  EXPECT_EQ(rig.reports.back(), (std::pair<int64_t, int64_t>{450 * kMin, 450 * kMin}));
}

TEST(TrainerIngest, ViewLoadsCompleteBarsNativelyAndTheFormingBarByMinute) {
  Rig rig;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
  // ten is 10:00 UTC on kDay0.
  const int64_t ten = kDay0 + 10 * kHour;
  // An h1 view from 10:20 to 13:40. The bar holding 10:20 opens at 10:00, so the complete bars are
  // 10:00, 11:00 and 12:00. They come from one native request with endTime 12:59:59.999. The
  // forming 13:00 bar's 40 minutes come from one 1m request.
  ASSERT_TRUE(drive(rig.clock, ensure_view(rig.env, "BTCUSDT", "binance", model::Tf::h1, ten + 20 * kMin,
                                           ten + 3 * kHour + 40 * kMin, rig.reporter())));
  const auto urls = rig.urls();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_TRUE(has(urls[0], "interval=1h") && has(urls[0], "startTime=" + std::to_string(ten)) &&
              has(urls[0], "endTime=" + std::to_string(ten + 3 * kHour - 1)))
      << urls[0];
  EXPECT_TRUE(has(urls[1], "interval=1m") && has(urls[1], "startTime=" + std::to_string(ten + 3 * kHour))) << urls[1];
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_tf WHERE origin=1 AND tf=3600000"), 3);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m"), 40);
  // Native coverage sits under the key "tf:3600000:binance" and spans only the three whole bars.
  EXPECT_EQ(rig.covered("BTCUSDT", "tf:3600000:binance"), (std::vector<Interval>{{ten, ten + 3 * kHour}}));

  // Within one bar: only the minutes.
  Rig second;
  second.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
  // 13:20 to 13:40 lies inside the forming 13:00 bar, which leaves no complete bar and so no
  // native request.
  ASSERT_TRUE(drive(second.clock, ensure_view(second.env, "BTCUSDT", "binance", model::Tf::h1, ten + 3 * kHour + 20 * kMin,
                                              ten + 3 * kHour + 40 * kMin, nullptr)));
  ASSERT_EQ(second.urls().size(), 1u);
  EXPECT_TRUE(has(second.urls()[0], "interval=1m"));
}

TEST(TrainerIngest, ViewStartingInsideTheFormingBarLoadsThatBarWhole) {
  const int64_t ten = kDay0 + 10 * kHour;
  struct Case {
    const char* name;
    model::Tf tf;
    int64_t from, to, bar;
  };
  // Each case's minute request starts at from / bar * bar. For 10:20 in h1 that is 10:00; for
  // 10:03 in m15 it is also 10:00.
  const Case cases[] = {
      {"20 minutes into an hour", model::Tf::h1, ten + 20 * kMin, ten + 40 * kMin, kHour},
      {"one minute before the hour ends", model::Tf::h1, ten + 59 * kMin, ten + 59 * kMin + 30'000, kHour},
      {"3 minutes into 15", model::Tf::m15, ten + 3 * kMin, ten + 10 * kMin, 15 * kMin},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
    ASSERT_TRUE(drive(rig.clock, ensure_view(rig.env, "BTCUSDT", "binance", c.tf, c.from, c.to, nullptr))) << c.name;
    const int64_t open = c.from / c.bar * c.bar;
    ASSERT_EQ(rig.urls().size(), 1u) << c.name;
    EXPECT_TRUE(has(rig.urls()[0], "interval=1m&startTime=" + std::to_string(open))) << c.name << ": " << rig.urls()[0];
    // The forming bar the chart draws opens with its own first minute.
    std::lock_guard lock(rig.env.db->mutex);
    auto bars = db::aggregate_cached(rig.env.db->conn, "BTCUSDT", "binance", c.from, c.to, c.bar);
    ASSERT_TRUE(bars) << c.name;
    ASSERT_EQ(bars->size(), 1u) << c.name;
    EXPECT_EQ(bars->front().open_time, open) << c.name;
    // The fake's first minute opens 0.5 below its close, so the bar's open proves the bar starts
    // with the minute at `open`, not with the one at `from`.
    EXPECT_EQ(bars->front().o, fakes::BinanceHistoryFake::close_of(open) - 0.5) << c.name;
    // The fake gives each minute volume 1 twice over, so volume counts minutes. Case 1: 40
    // minutes, volume 80. Case 2: (10:59:30 − 10:00) / 60,000 = 59 by integer division, volume
    // 118. Case 3: 10 minutes, volume 20.
    EXPECT_EQ(bars->front().volume, 2.0 * static_cast<double>((c.to - open) / kMin)) << c.name;
  }
}

TEST(TrainerIngest, NativeBarsCoverOnlyWholeBars) {
  Rig rig;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + 2 * kDay);
  // Ten hours at h4 hold two whole bars (0–4 h and 4–8 h). The last two hours are neither stored
  // nor covered.
  ASSERT_TRUE(drive(rig.clock, ensure_tf_native(rig.env, "BTCUSDT", "binance", model::Tf::h4, kDay0, kDay0 + 10 * kHour)));
  EXPECT_EQ(rig.covered("BTCUSDT", "tf:14400000:binance"), (std::vector<Interval>{{kDay0, kDay0 + 8 * kHour}}));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_tf"), 2);

  // "spot" has one-minute candles but no native bars, and an unknown source fails before any
  // request.
  auto spot = drive(rig.clock, ensure_tf_native(rig.env, "BTCUSDT", "spot", model::Tf::h1, kDay0, kDay0 + 2 * kHour));
  EXPECT_EQ(spot.error().message, "no native candles for source spot");
  auto unknown = rig.range("BTCUSDT", "kraken", kDay0, kDay0 + kHour);
  EXPECT_EQ(unknown.error().message, "unknown candle source kraken");
}

// The fake has no spot market for NOSPOTUSDT. The hour is covered with no rows, so it is not asked
// again.
TEST(TrainerIngest, SpotWithoutAMarketIsCoveredEmptyButAnotherRefusalIsAnError) {
  Rig rig;
  ASSERT_TRUE(rig.range("NOSPOTUSDT", "spot", kDay0, kDay0 + kHour));
  EXPECT_EQ(rig.covered("NOSPOTUSDT", "spot"), (std::vector<Interval>{{kDay0, kDay0 + kHour}}));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_1m"), 0);

  rig.binance_fake.set_minutes("spot", "BTCUSDT", kDay0, kDay0 + kDay);
  // A 400 with code −1100 is not treated as a missing market: it fails and leaves nothing covered.
  rig.binance_fake.script_kline(1, HttpReply::json(R"({"code":-1100,"msg":"Illegal characters found."})", 400));
  auto refused = rig.range("BTCUSDT", "spot", kDay0, kDay0 + kHour);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"(Binance HTTP 400 Bad Request: {"code":-1100,"msg":"Illegal characters found."})");
  EXPECT_TRUE(rig.covered("BTCUSDT", "spot").empty());
}

TEST(TrainerIngest, NativeBarsOfAnUnknownSymbolAreCoveredEmptyButAnotherRefusalIsAnError) {
  struct Case {
    const char* name;
    std::optional<HttpReply> reply;  // none: the fake's own answer for a symbol it does not list
    bool ok;
  };
  // Only a missing symbol, whether the fake's own answer or a 404, is covered empty. Other 400
  // codes fail uncovered. In every case no bar is stored.
  const Case cases[] = {
      {"unknown symbol", std::nullopt, true},
      {"not found", HttpReply::json(R"({"code":-1,"msg":"missing"})", 404), true},
      {"illegal characters", HttpReply::json(R"({"code":-1100,"msg":"Illegal characters found."})", 400), false},
      {"bad parameter", HttpReply::json(R"({"code":-1130,"msg":"Data sent for parameter is not valid."})", 400), false},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.reply) {
      rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, kDay0 + kDay);
      rig.binance_fake.script_kline(1, *c.reply);
    }
    auto got = drive(rig.clock, ensure_tf_native(rig.env, c.reply ? "BTCUSDT" : "GONEUSDT", "binance", model::Tf::h1,
                                                 kDay0, kDay0 + 4 * kHour));
    EXPECT_EQ(static_cast<bool>(got), c.ok) << c.name;
    EXPECT_EQ(rig.covered(c.reply ? "BTCUSDT" : "GONEUSDT", "tf:3600000:binance").empty(), !c.ok) << c.name;
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM candles_tf"), 0) << c.name;
  }
}

// now is 22:13:20 and the grace 5 s. now − grace = 22:13:15 still falls in minute 22:13, so the
// last minute fetched is 22:12, and coverage ends at 22:13 although the request reaches an hour
// ahead.
TEST(TrainerIngest, TheLastMinuteWaitsForItsGrace) {
  Rig rig;
  const int64_t now = rig.clock.now_ms();  // 22:13:20
  const int64_t minute = now / kMin * kMin;
  rig.binance_fake.set_minutes("fapi", "BTCUSDT", kDay0, now + kHour);
  // 22:13:20 minus the grace is still in the minute 22:13: the range ends at 22:13, 22:13 itself
  // is never asked for, and neither is anything in the future.
  ASSERT_TRUE(rig.range("BTCUSDT", "binance", minute - 10 * kMin, now + kHour));
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{minute - 10 * kMin, minute}}));
  // With the clock 3 s into a minute the minute that just closed is left for the next call.
  rig.clock.advance(minute + kMin + 3000 - now);
  ASSERT_TRUE(rig.range("BTCUSDT", "binance", minute - 10 * kMin, now + kHour));
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{minute - 10 * kMin, minute}}));
  // At 22:14:06, now − grace = 22:14:01, so minute 22:13 is fetched and coverage grows by one
  // minute.
  rig.clock.advance(3000);
  ASSERT_TRUE(rig.range("BTCUSDT", "binance", minute - 10 * kMin, now + kHour));
  EXPECT_EQ(rig.covered("BTCUSDT", "binance"), (std::vector<Interval>{{minute - 10 * kMin, minute + kMin}}));
}

TEST(TrainerIngest, FundingPagesAndCoverage) {
  Rig rig;
  // Funding every 8 hours over 400 days gives 1,200 records.
  rig.binance_fake.set_funding("BTCUSDT", kDay0 - 400 * kDay, kDay0 + kDay);
  ASSERT_TRUE(drive(rig.clock, ensure_funding(rig.env, rig.env.feeds.binance, "BTCUSDT", kDay0 - 400 * kDay, kDay0)));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM funding_history"), 1200);
  const auto urls = rig.urls();
  ASSERT_EQ(urls.size(), 2u);
  // A page holds 1,000 records. The next request starts 1 ms after the page's last funding time,
  // record 999, so that record is not fetched twice.
  const int64_t last_of_page = kDay0 - 400 * kDay + 999 * 8 * kHour;
  EXPECT_TRUE(has(urls[1], "startTime=" + std::to_string(last_of_page + 1))) << urls[1];
  EXPECT_EQ(rig.covered("BTCUSDT", "funding"), (std::vector<Interval>{{kDay0 - 400 * kDay, kDay0}}));

  // A coin Binance does not list: its error.
  auto unknown = drive(rig.clock, ensure_funding(rig.env, rig.env.feeds.binance, "PEPEUSDT", kDay0 - kDay, kDay0));
  EXPECT_EQ(unknown.error().message, R"(Binance HTTP 400 Bad Request: {"code":-1121,"msg":"Invalid symbol."})");
}

// Offline, the call fails before any request. `tolerate_offline` accepts that error but no HTTP
// error.
TEST(TrainerIngest, OfflineRequestsNothing) {
  Rig rig;
  rig.offline = true;
  auto got = rig.range("BTCUSDT", "binance", kDay0, kDay0 + kHour);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.rfind("offline mode: not fetching ", 0), 0u);
  EXPECT_TRUE(tolerate_offline(got.error()));
  EXPECT_FALSE(tolerate_offline(Error("Binance HTTP 500 Internal Server Error: x")));
  EXPECT_EQ(rig.http->count(), 0u);
}

// Every event goes first to the remote hook, then to the window, in the order emitted.
// `emit_progress` returns a reporter that emits "bt-fetch-progress" with its label.
TEST(TrainerEmit, RemoteFirstThenTheWindow) {
  std::vector<std::string> order;
  std::vector<nlohmann::json> payloads;
  Emitter emitter{[&](std::string_view name, const nlohmann::json& p) { order.push_back("remote " + std::string(name)); payloads.push_back(p); },
                  [&](std::string_view name, const nlohmann::json&) { order.push_back("window " + std::string(name)); }};
  bt_emit(emitter, "bt-recorder-cycle", CycleOutcome(Error("database is locked")));
  bt_emit(emitter, "bt-recorder-progress", CycleCounts{3, 10});
  emit_progress(emitter, "Loading candles")(0, 0);
  bt_emit(emitter, "bt-pack-progress", PackProgress{true, {20, 3}, {40, 0}, 1, std::nullopt});
  EXPECT_EQ(order, (std::vector<std::string>{"remote bt-recorder-cycle", "window bt-recorder-cycle",
                                             "remote bt-recorder-progress", "window bt-recorder-progress",
                                             "remote bt-fetch-progress", "window bt-fetch-progress",
                                             "remote bt-pack-progress", "window bt-pack-progress"}));
  EXPECT_EQ(payloads[0], nlohmann::json::parse(R"({"Err":"database is locked"})"));
  EXPECT_EQ(payloads[1], nlohmann::json::parse("[3,10]"));
  EXPECT_EQ(payloads[2], nlohmann::json::parse(R"({"label":"Loading candles","done":0,"total":0})"));
  EXPECT_EQ(payloads[3], nlohmann::json::parse(
                             R"({"running":true,"majors":{"target":20,"downloaded":3,"end":null},"shitcoins":{"target":40,"downloaded":0,"end":null},"failures":1,"last_error":null})"));
  EXPECT_EQ(to_payload(CycleOutcome(recorder::CycleReport{1, 2, 3, 4, 5})),
            nlohmann::json::parse(R"({"Ok":{"started_ms":1,"finished_ms":2,"eligible":3,"written":4,"failed":5}})"));
  // No remote hook: the window still gets it.
  Emitter window_only{nullptr, [&](std::string_view name, const nlohmann::json&) { order.push_back(std::string(name)); }};
  bt_emit(window_only, "bt-fetch-progress", Progress{"x", 1, 2});
  EXPECT_EQ(order.back(), "bt-fetch-progress");
}

}  // namespace
}  // namespace tw::bt::ingest
