/*
 * Runs the Bitunix client against a fake server, through the counting HTTP client and the stepping
 * virtual clock. Retries, backoff and permit holds are therefore checked as exact lists of virtual
 * waits rather than real time. The expected numbers follow from the default config: holds of 120
 * ms, rate-limit steps of 800 ms, a backoff base of 500 ms, seven attempts and pages of 200. Each
 * test builds its own Rig.
 */
#include "bt/history/bitunix.h"

#include <gtest/gtest.h>

#include "bt/history/client_test_support.h"
#include "fakes/bitunix_fake.h"

namespace tw::bt::bitunix {
namespace {

using fakes::HttpReply;
using testing::CountingHttp;
using testing::drive;
using testing::StepClock;

constexpr int64_t kMin = 60'000;
// A start time rounded down to a whole day in milliseconds, which also puts it on a minute
// boundary.
constexpr int64_t kT0 = 1'690'000'000'000 - 1'690'000'000'000 % 86'400'000;

// The clock and offline flag are handed to the client as raw pointers, so a Rig must outlive every
// task that uses its client.
struct Rig {
  StepClock clock;
  std::atomic<bool> offline{false};
  fakes::BitunixFake fake;
  std::shared_ptr<CountingHttp> http = std::make_shared<CountingHttp>(clock);
  std::shared_ptr<Bitunix> client;

  Rig() {
    Config c;
    c.http = http;
    c.clock = &clock;
    c.offline = &offline;
    c.base = fake.base_url();
    client = *Bitunix::make(std::move(c));
  }
  std::string url(const std::string& path) const { return fake.base_url() + path; }

  // Every page the download hands on, and the endTime of every request.
  struct Pages {
    std::vector<std::vector<Candle>> pages;
    Result<void> result;
  };
  // The sink records each page and always succeeds, so the result reflects only the client's own
  // errors.
  Pages klines(const std::string& interval, int64_t start, int64_t end) {
    Pages out;
    out.result = drive(clock, client->klines("PEPEUSDT", interval, start, end,
                                             [&](std::vector<Candle> page) -> net::Task<Result<void>> {
                                               out.pages.push_back(std::move(page));
                                               co_return Result<void>();
                                             }));
    return out;
  }
  std::vector<std::string> end_times() const {
    std::vector<std::string> out;
    // Takes everything after "endTime=", which relies on endTime being the last parameter in the
    // request address.
    for (const auto& [url, at] : http->starts()) out.push_back(url.substr(url.find("endTime=") + 8));
    return out;
  }
};

// Seven 429 answers. Each request holds its permit 120 ms, and between attempt n and attempt n + 1
// the wait is n times 800 ms. The seventh answer becomes the HTTP error with no further sleep.
TEST(TrainerBitunix, RetriesRateLimitsAndServerErrorsThenFails) {
  Rig rig;
  rig.fake.server().route("GET", "/x", {HttpReply::status_only(429)});
  auto got = drive(rig.clock, rig.client->get(rig.url("/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Bitunix HTTP 429 Too Many Requests");
  // Each attempt keeps its permit 120 ms; between attempts 0.8 .. 4.8 s.
  EXPECT_EQ(rig.clock.waits(),
            (std::vector<int64_t>{120, 800, 120, 1600, 120, 2400, 120, 3200, 120, 4000, 120, 4800, 120}));
  EXPECT_EQ(rig.http->count(), 7u);
  EXPECT_EQ(rig.http->user_agents().front(), "Mozilla/5.0 tarnwick-trainer/0.1");
}

TEST(TrainerBitunix, AnImpatientClientGivesUpOnTheNetworkWithinSeconds) {
  Rig rig;
  rig.fake.server().route("GET", "/x", {HttpReply::drop()});
  auto got = drive(rig.clock, rig.client->impatient(5'000)->get(rig.url("/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.rfind("network error: ", 0), 0u);
  // Waits of exactly 120 ms are the permit holds; every other wait is backoff.
  int64_t backoff = 0;
  for (int64_t w : rig.clock.waits())
    if (w != 120) backoff += w;
  // Under the 5 s limit, the 1000 ms wait after the first drop and the 2000 ms wait after the
  // second both run. The 4000 ms wait after the third would pass the limit, so the call gives up
  // there.
  EXPECT_EQ(backoff, 3'000);
}

TEST(TrainerBitunix, NetworkFailuresBackOffSixtyThreeSeconds) {
  Rig rig;
  rig.fake.server().route("GET", "/x", {HttpReply::drop()});
  auto got = drive(rig.clock, rig.client->get(rig.url("/x")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.rfind("network error: ", 0), 0u);
  int64_t backoff = 0;
  for (int64_t w : rig.clock.waits())
    if (w != 120) backoff += w;
  // The waits of 1000, 2000, 4000, 8000, 16000 and 32000 ms after drops one to six sum to 63000;
  // the seventh drop ends the call without waiting.
  EXPECT_EQ(backoff, 63'000);
}

// An absent code counts as success, and a nonzero code becomes an error quoting msg as JSON. A 404
// is not retried, so the four routes cost four requests.
TEST(TrainerBitunix, EnvelopeAndStatus) {
  Rig rig;
  rig.fake.server().route("GET", "/ok", HttpReply::json(R"({"code":0,"msg":"Success","data":[1]})"));
  rig.fake.server().route("GET", "/nocode", HttpReply::json(R"({"data":[2]})"));
  rig.fake.server().route("GET", "/err", HttpReply::json(R"({"code":10002,"msg":"Parameter error"})"));
  rig.fake.server().route("GET", "/missing", HttpReply::status_only(404));
  EXPECT_EQ((*drive(rig.clock, rig.client->get(rig.url("/ok"))))["data"][0], 1);
  EXPECT_EQ((*drive(rig.clock, rig.client->get(rig.url("/nocode"))))["data"][0], 2);
  EXPECT_EQ(drive(rig.clock, rig.client->get(rig.url("/err"))).error().message, "Bitunix error: \"Parameter error\"");
  EXPECT_EQ(drive(rig.clock, rig.client->get(rig.url("/missing"))).error().message, "Bitunix HTTP 404 Not Found");
  EXPECT_EQ(rig.http->count(), 4u);
}

TEST(TrainerBitunix, OfflineSendsNothing) {
  Rig rig;
  // Set after make; get reads the flag on every call, so it takes effect at once.
  rig.offline = true;
  auto got = drive(rig.clock, rig.client->get(rig.url("/x")));
  EXPECT_EQ(got.error().message, "offline mode: not fetching " + rig.url("/x"));
  EXPECT_EQ(rig.http->count(), 0u);
  EXPECT_TRUE(rig.clock.waits().empty());
}

TEST(TrainerBitunix, KlinesWalkBackwardInPagesOf200) {
  Rig rig;
  rig.fake.set_candles("PEPEUSDT", kMin, kT0, kT0 + 1000 * kMin);
  // 450 minutes wanted: pages of 200, 200 and the 50 that reach the start.
  const int64_t start = kT0 + 500 * kMin, end = kT0 + 950 * kMin;
  auto got = rig.klines("1m", start, end);
  ASSERT_TRUE(got.result) << got.result.error().message;
  ASSERT_EQ(got.pages.size(), 3u);
  EXPECT_EQ(got.pages[0].size(), 200u);
  EXPECT_EQ(got.pages[0].front().open_time, end - 200 * kMin);
  EXPECT_EQ(got.pages[0].back().open_time, end - kMin);
  EXPECT_EQ(got.pages[2].size(), 50u);
  EXPECT_EQ(got.pages[2].front().open_time, start);
  // Each endTime is one millisecond before the earliest candle of the page before it.
  EXPECT_EQ(rig.end_times(), (std::vector<std::string>{std::to_string(end - 1), std::to_string(end - 200 * kMin - 1),
                                                       std::to_string(end - 400 * kMin - 1)}));
  EXPECT_DOUBLE_EQ(got.pages[0].back().c, fakes::BitunixFake::close_of(end - kMin));
  // parse_kline never sets trades, so it stays 0.
  EXPECT_EQ(got.pages[0].back().trades, 0);
}

TEST(TrainerBitunix, ShortPageEndsAndPagesPastTheEndStoreNothing) {
  {
    Rig rig;  // 199 candles in all: one request, even though the range reaches further back
    rig.fake.set_candles("PEPEUSDT", kMin, kT0 + 801 * kMin, kT0 + 1000 * kMin);
    auto got = rig.klines("1m", kT0, kT0 + 1000 * kMin);
    EXPECT_TRUE(got.result);
    EXPECT_EQ(rig.http->count(), 1u);
    EXPECT_EQ(got.pages.at(0).size(), 199u);
  }
  {
    // A venue that ignores endTime and answers only candles at or after the end: nothing is handed
    // on, and since paging cannot move back it ends with an error instead of asking forever.
    Rig rig;
    rig.fake.set_candles("PEPEUSDT", kMin, kT0 + 600 * kMin, kT0 + 1000 * kMin);
    // Answers every kline request, whatever its endTime, with the same 200 rows from T0 + 600 min.
    rig.fake.server().route("GET", "/api/v1/futures/market/kline", [](const fakes::RecordedRequest&) {
      nlohmann::json rows = nlohmann::json::array();
      for (int i = 0; i < 200; ++i)
        rows.push_back({{"open", "1"}, {"high", "1"}, {"low", "1"}, {"close", "1"}, {"baseVol", "1"}, {"quoteVol", "1"},
                        {"time", std::to_string(kT0 + (600 + i) * kMin)}});
      return HttpReply::json(nlohmann::json{{"code", 0}, {"data", rows}}.dump());
    });
    // Every row lies past the range's end, so all are trimmed away. The page is still full, and
    // its earliest row, T0 + 600 min, is after the endTime T0 + 500 min - 1, which trips the
    // no-progress check.
    auto got = rig.klines("1m", kT0, kT0 + 500 * kMin);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().message, "Bitunix kline paging made no progress");
    EXPECT_TRUE(got.pages.empty());
    EXPECT_EQ(rig.http->count(), 1u);
  }
}

TEST(TrainerBitunix, EmptyRangeAndBadRows) {
  Rig rig;
  // end equals start, so the first endTime, start - 1, fails the loop test and nothing is sent.
  EXPECT_TRUE(rig.klines("1m", kT0, kT0).result);
  EXPECT_EQ(rig.http->count(), 0u);
  EXPECT_EQ(parse_kline(nlohmann::json::parse(R"({"time":1,"open":"1","high":"1","low":"1","close":"1","baseVol":"1","quoteVol":"1"})"))
                .error()
                .message,
            "bad time");
  EXPECT_EQ(parse_kline(nlohmann::json::parse(R"({"time":"1","open":1,"high":"1","low":"1","close":"1","baseVol":"1","quoteVol":"1"})"))
                .error()
                .message,
            "bad number");
  EXPECT_EQ(parse_kline(nlohmann::json::parse(R"({"time":"+60000","open":"1","high":"2","low":"0.5","close":"1.5","baseVol":"3","quoteVol":"4"})"))
                ->open_time,
            60000);
  rig.fake.server().route("GET", "/api/v1/futures/market/kline", HttpReply::json(R"({"code":0,"data":{}})"));
  EXPECT_EQ(rig.klines("1m", kT0, kT0 + kMin).result.error().message, "bad kline response");
}

TEST(TrainerBitunix, PairsOfOpenUsdtMarkets) {
  Rig rig;
  // The last argument is raw JSON for launchTime. A quoted integer and a bare integer both give
  // 1,700,000,000,000. "1.7e12" fails integer parsing and 1.5 is no integer, so both give 0, and
  // the CLOSE pair is dropped.
  rig.fake.add_pair("PEPEUSDT", "PEPE", "OPEN", R"("1700000000000")");
  rig.fake.add_pair("DOGUSDT", "DOG", "OPEN", "1700000000000");
  rig.fake.add_pair("OLDUSDT", "OLD", "CLOSE", "1");
  rig.fake.add_pair("EXPUSDT", "EXP", "OPEN", R"("1.7e12")");
  rig.fake.add_pair("FRACUSDT", "FRAC", "OPEN", "1.5");
  auto pairs = drive(rig.clock, rig.client->pairs());
  ASSERT_TRUE(pairs) << pairs.error().message;
  EXPECT_EQ(*pairs, (std::vector<binance::Perp>{{"PEPEUSDT", "PEPE", 1'700'000'000'000},
                                                 {"DOGUSDT", "DOG", 1'700'000'000'000},
                                                 {"EXPUSDT", "EXP", 0},
                                                 {"FRACUSDT", "FRAC", 0}}));
  rig.fake.server().route("GET", "/api/v1/futures/market/trading_pairs", HttpReply::json(R"({"code":0})"));
  EXPECT_EQ(drive(rig.clock, rig.client->pairs()).error().message, "bad trading_pairs");
}

TEST(TrainerBitunix, NeverMoreThanTwoInFlight) {
  Rig rig;
  rig.fake.server().route("GET", "/slow",
                          HttpReply::json(R"({"code":0,"data":[]})").with_delay(std::chrono::milliseconds(100)));
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    testing::runtime().spawn([](std::shared_ptr<Bitunix> c, std::string url, std::atomic<int>& d) -> net::Task<void> {
      auto got = co_await c->get(std::move(url));
      EXPECT_TRUE(got);
      ++d;
    }(rig.client, rig.url("/slow"), done));
  }
  // Each permit is kept a while after its answer on the virtual clock, so time is moved on here.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Real time bounds this loop. Each step moves the virtual clock to the next pending hold, so the
  // permits are released.
  while (done < 6 && std::chrono::steady_clock::now() < end) {
    rig.clock.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(done, 6);
  // Two is the default permit count; the extra requests wait on the semaphore, not on the server.
  EXPECT_EQ(rig.http->max_in_flight(), 2);
}

}  // namespace
}  // namespace tw::bt::bitunix
