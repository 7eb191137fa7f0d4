/*
 * Tests the pack job and one case's download against fake venues, a fake clock and a captured
 * event stream. The failure-text tests trace messages with and without a dumped venue answer. The
 * job tests start `pack_start`, drive the clock until `ended()`, then check the stored rows, the
 * final progress and the last event sent. They cover targets, limits, cancels and refusals.
 * `CaseContextRig` calls `download_case` directly with scripted market-context warnings, and
 * counts rate-limit pauses by the clock's waits.
 */
#include "bt/packs/pack_job.h"

#include <gtest/gtest.h>

#include <mutex>

#include "bt/history/feeds.h"
#include "bt/session/trainer_test_support.h"
#include "bt/store/settings.h"

namespace tw::bt {
namespace {

using testing::drive;
using testing::kDay;
using testing::kHour;
using testing::kMin;
using testing::settle;
using testing::TrainerRig;
using json = nlohmann::json;

constexpr int64_t kJobListed = 1'599'999'960'000;

// This covers a Bitunix answer cut off mid-array: the `msg` key is still found, and the colon and
// escaped quotes inside it survive. It also covers a dumped answer with no message, where the
// reason comes from the text before it.
TEST(PackFailureText, KeepsTheTextAfterTheLastColon) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP 500 for http://x: boom: really bad ", "a case failed to download: really bad"},
      {"no colon here", "a case failed to download: no colon here"},
      {"ends with:", "a case failed to download: "},
      {R"(Binance HTTP 400: {"code":-1121,"msg":"Invalid symbol."})", "a case failed to download: Invalid symbol."},
      {R"(Bitunix HTTP 400: {"code":2,"msg":"bad: \"x\" param","data":[1,2,3)", "a case failed to download: bad: \"x\" param"},
      {R"(CoinGecko HTTP 404: {"error":"coin not found"})", "a case failed to download: coin not found"},
      {R"(history: Binance HTTP 502: {"code":1})", "a case failed to download: Binance HTTP 502"}};
  for (const auto& [message, text] : cases) EXPECT_EQ(case_failure_text(message), text);
  EXPECT_EQ(readable_failure(R"(universe: Binance HTTP 400: {"code":-1100,"msg":"Illegal characters found."})"),
            "universe: Binance HTTP 400: Illegal characters found.");
  EXPECT_EQ(readable_failure("no answer dumped: timeout"), "no answer dumped: timeout");
}

// `now` is 12,345 ms past a whole minute. The first start ends 17 days after it, before now. The
// second would end 7 days in the future, so it ends at now floored to the minute.
TEST(PackDownload, SpansEndThreeDaysAfterTheHorizonOrAtThePresentMinute) {
  const int64_t now = 1'750'000'000'000 + 12'345;
  EXPECT_EQ(pack::case_end_ms(now - 40 * kDay, 14 * kDay, now), now - 40 * kDay + 17 * kDay);
  EXPECT_EQ(pack::case_end_ms(now - 10 * kDay, 14 * kDay, now), now / kMin * kMin);
}

// A trainer with the major BTCUSDT (history from its listing) and the Bitunix-only coin ONLYUSDT,
// a one-day horizon and every event kept.
struct JobRig : TrainerRig {
  int64_t now = clock.now_ms();
  // ONLYUSDT is listed at midnight 60 days ago. Its Bitunix candles are faked at all six bar
  // widths the case loads.
  int64_t only_listed = now / kDay * kDay - 60 * kDay;
  std::mutex events_mutex;
  std::vector<PackProgress> events;
  std::atomic<int> prepares{0};

  JobRig() : TrainerRig({{"BTCUSDT", "BTC", kJobListed}}) {
    binance_fake.set_minutes("fapi", "BTCUSDT", kJobListed, now);
    binance_fake.set_funding("BTCUSDT", kJobListed, now);
    bitunix_fake.add_pair("ONLYUSDT", "ONLY", "OPEN", std::to_string(only_listed));
    for (int64_t bar : {kMin, 5 * kMin, 15 * kMin, kHour, 4 * kHour, kDay}) bitunix_fake.set_candles("ONLYUSDT", bar, only_listed, now);
    {
      // The settings go through the database connection under its mutex. Only BTC is a major, and
      // the horizon is one day.
      std::lock_guard lock(state->db->mutex);
      (void)db::set_setting(state->db->conn, "majors_override", json::array({"BTC"}));
      (void)db::set_setting(state->db->conn, "horizon_days", 1);
    }
    // Rebuilds each "bt-pack-progress" payload into a `PackProgress`. `end` and `last_error` are
    // set only when the payload holds a string there.
    state->emitter.window = [this](std::string_view name, const json& payload) {
      if (name != "bt-pack-progress") return;
      PackProgress p;
      p.running = payload["running"];
      for (auto [key, mode] : {std::pair{"majors", &p.majors}, std::pair{"shitcoins", &p.shitcoins}}) {
        mode->target = payload[key]["target"];
        mode->downloaded = payload[key]["downloaded"];
        if (payload[key]["end"].is_string()) mode->end = payload[key]["end"];
      }
      p.failures = payload["failures"];
      if (payload["last_error"].is_string()) p.last_error = payload["last_error"];
      std::lock_guard lock(events_mutex);
      events.push_back(p);
    };
  }
  JobRig(const JobRig&) = delete;

  PackJobConfig config() {
    PackJobConfig c;
    // A fixed seed makes the picks repeatable. The stub market-context step only counts its calls
    // and gives no warnings.
    c.seed = 17;
    c.download.prepare = [this](ingest::Env, std::shared_ptr<coingecko::Coingecko>, std::string, int64_t, int64_t,
                                metric_data::Spans) -> net::Task<std::vector<std::string>> {
      ++prepares;
      co_return std::vector<std::string>{};
    };
    return c;
  }
  Result<PackStatus> start(PackRequest r, PackJobConfig c) { return drive(clock, pack_start(state, std::move(r), std::move(c))); }
  PackProgress progress() {
    std::lock_guard lock(*state->pack_progress_mutex);
    return *state->pack_progress;
  }
  // Ended once the progress says so and the job's last event, sent after it lets the lock go, is in.
  bool ended() {
    const auto s = sent();
    return !progress().running && !s.empty() && !s.back().running;
  }
  std::vector<PackProgress> sent() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  // This counts the stored cases of one mode.
  int64_t rows(const std::string& mode) { return count("SELECT COUNT(*) FROM cases WHERE mode = '" + mode + "'"); }
};

// With no target, no mode runs, so the only event is the one `JobEnd` sends.
TEST(PackJob, NoTargetsSendOneEndingEvent) {
  JobRig rig;
  auto status = rig.start({0, 0, 0, {}}, rig.config());
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.ended() && !rig.sent().empty(); }));
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].running);
  EXPECT_EQ(rig.rows("majors") + rig.rows("shitcoins"), 0);
}

// A refused start leaves the failure count at 3 and sends no event.
TEST(PackJob, RefusesWhileRunningOrOffline) {
  JobRig rig;
  {
    std::lock_guard lock(*rig.state->pack_progress_mutex);
    rig.state->pack_progress->running = true;
    rig.state->pack_progress->failures = 3;
  }
  EXPECT_EQ(rig.start({1, 0, 0, {}}, rig.config()).error().message, "A pack download is already running");
  EXPECT_EQ(rig.progress().failures, 3u);
  rig.state->pack_progress->running = false;
  feeds::OFFLINE = true;
  EXPECT_EQ(rig.start({1, 0, 0, {}}, rig.config()).error().message, "Offline mode is on: turn it off to download a pack");
  EXPECT_EQ(rig.progress().failures, 3u);
  EXPECT_TRUE(rig.sent().empty());
}

// A venue error on the exchange list fails `load_inputs`. Its readable message, with no '{',
// becomes `last_error` and the majors' final word.
TEST(PackJob, AListThatCannotLoadEndsTheJobWithItsError) {
  JobRig rig;
  rig.binance_fake.server().route("GET", "/fapi/v1/exchangeInfo",
                                  fakes::HttpReply::json(R"({"code":-1100,"msg":"Illegal characters found."})", 400));
  ASSERT_TRUE(rig.start({2, 0, 0, {}}, rig.config()));
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.ended(); }));
  ASSERT_TRUE(rig.progress().last_error);
  const std::string error = *rig.progress().last_error;
  EXPECT_NE(error.find("Illegal characters found."), std::string::npos) << error;
  EXPECT_EQ(error.find('{'), std::string::npos) << "the venue's answer is not dumped: " << error;
  EXPECT_EQ(rig.sent().back().majors.end, "gave up: " + error);
  EXPECT_FALSE(rig.sent().back().shitcoins.end) << "a mode with no target has no final word";
  EXPECT_FALSE(rig.sent().back().running);
  EXPECT_EQ(rig.rows("majors"), 0);
}

// Three workers draw together, but the claims stop stores at 5, and no event ever shows more than
// 5 downloaded.
TEST(PackJob, ThreeWorkersStoreExactlyTheTarget) {
  JobRig rig;
  auto status = rig.start({5, 0, 0, {}}, rig.config());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->progress.running);
  EXPECT_EQ(status->progress.majors.target, 5u);
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.ended(); }, std::chrono::seconds(240)));
  EXPECT_EQ(rig.rows("majors"), 5);
  for (const auto& p : rig.sent()) EXPECT_LE(p.majors.downloaded, 5u);
  EXPECT_EQ(rig.progress().majors.downloaded, 5u);
  EXPECT_EQ(rig.progress().failures, 0u);
  EXPECT_FALSE(rig.progress().last_error) << *rig.progress().last_error;
  EXPECT_EQ(rig.sent().back().majors.end, "done");
  EXPECT_EQ(rig.prepares.load(), 0) << "a major needs no market context";
  // A start less than 2,000 days after the listing loads its daily candles from the listing on.
  int64_t first_daily = INT64_MAX;
  for (const auto& [url, at] : rig.http->starts()) {
    if (url.find("interval=1d") == std::string::npos) continue;
    const auto p = url.find("startTime=");
    if (p != std::string::npos) first_daily = std::min<int64_t>(first_daily, std::stoll(url.substr(p + 10)));
  }
  EXPECT_LE(first_daily, kJobListed);
  EXPECT_GT(first_daily, kJobListed - kDay);
}

// Every kline request fails, so the majors reach the 25-failure limit. The small-coin mode still
// runs afterwards and stores its one case from Bitunix, where no klines are used.
TEST(PackJob, AFailingModeEndsAfterItsLimitAndTheNextRuns) {
  JobRig rig;
  rig.binance_fake.server().route("GET", "/fapi/v1/klines",
                                  fakes::HttpReply::json(R"({"code":-1100,"msg":"Illegal characters found."})", 400));
  ASSERT_TRUE(rig.start({3, 1, 0, {}}, rig.config()));
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.ended(); }, std::chrono::seconds(240)));
  const auto p = rig.progress();
  EXPECT_GE(p.failures, 25u);
  EXPECT_EQ(p.majors.downloaded, 0u);
  EXPECT_EQ(p.shitcoins.downloaded, 1u);
  EXPECT_EQ(rig.rows("shitcoins"), 1);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM cases WHERE source = 'bitunix'"), 1);
  EXPECT_EQ(rig.prepares.load(), 0) << "a Bitunix case loads no market context";
  ASSERT_TRUE(p.last_error);
  EXPECT_EQ(*p.last_error, "a case failed to download: Illegal characters found.");
  ASSERT_TRUE(p.majors.end);
  EXPECT_EQ(p.majors.end->rfind("gave up: ", 0), 0u) << *p.majors.end;
  EXPECT_NE(p.majors.end->find("failures, the last: Illegal characters found."), std::string::npos) << *p.majors.end;
  EXPECT_EQ(p.shitcoins.end, "done");
}

// The kline delay keeps cases under way when the cancel arrives. At most the three in flight are
// stored, and the small-coin mode never starts.
TEST(PackJob, CancelFinishesCasesUnderWayAndStartsNoMoreModes) {
  JobRig rig;
  rig.binance_fake.set_kline_delay(std::chrono::milliseconds(20));
  ASSERT_TRUE(rig.start({20, 2, 0, {}}, rig.config()));
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.http->count() > 3; }));
  pack_cancel(*rig.state);
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.ended(); }, std::chrono::seconds(240)));
  const auto p = rig.progress();
  EXPECT_LE(rig.rows("majors"), 3);
  EXPECT_EQ(static_cast<int64_t>(p.majors.downloaded), rig.rows("majors"));
  EXPECT_EQ(rig.rows("shitcoins"), 0);
  EXPECT_FALSE(p.last_error);
  EXPECT_FALSE(rig.sent().back().running);
  EXPECT_EQ(rig.sent().back().majors.end, "cancelled");
  EXPECT_EQ(rig.sent().back().shitcoins.end, "cancelled") << "the mode the cancel kept from starting";
}

TEST(PackJob, UnusablePicksEndAModeThatCannotFill) {
  JobRig rig;
  // BTCUSDT was listed so recently that all its possible starts lie within a day of each other.
  rig.list_perps({{"BTCUSDT", "BTC", rig.now - 1 * kDay - 2 * kDay - 500 * kHour - 12 * kHour}});
  auto config = rig.config();
  config.drop_limit = 20;
  config.workers = 1;  // so that no second case is under way before the first is stored
  ASSERT_TRUE(rig.start({3, 0, 0, {}}, config));
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.ended(); }, std::chrono::seconds(240)));
  EXPECT_EQ(rig.rows("majors"), 1);
  EXPECT_EQ(rig.progress().last_error,
            "too many unusable picks for majors; lower the liquidity filter or the required data");
  EXPECT_EQ(rig.progress().majors.end, "gave up: too many unusable picks; lower the liquidity filter or the required data");
}

// One small-coin case of BTCUSDT with the market-context step scripted.
struct CaseContextRig : JobRig {
  // Call n gets `script[n]`, or the last entry once n passes the end.
  std::vector<std::vector<std::string>> script;  // the warnings of each call, the last repeated
  PackJobConfig scripted() {
    auto c = config();
    c.download.prepare = [this](ingest::Env, std::shared_ptr<coingecko::Coingecko>, std::string, int64_t, int64_t,
                                metric_data::Spans) -> net::Task<std::vector<std::string>> {
      const int n = prepares++;
      co_return script[std::min<size_t>(n, script.size() - 1)];
    };
    return c;
  }
  // A small-coin case on Binance, so the market context is loaded. It starts at midnight 20 days
  // back.
  pack::CaseSpec spec() const { return {"shitcoins", "BTCUSDT", "binance", kJobListed, now / kDay * kDay - 20 * kDay}; }
  Result<void> download(bool needs_mcap) {
    auto c = scripted();
    // With the check interval equal to the pause, each pause is one wait of 66,000 ms, which
    // `pauses()` counts.
    c.download.cancel_check_ms = c.download.rate_limit_pause_ms;  // one wait per pause, to count them
    return drive(clock, pack::download_case(state, spec(), kDay, needs_mcap, c.download));
  }
  int pauses() {
    auto waits = clock.waits();
    return static_cast<int>(std::count(waits.begin(), waits.end(), 66'000));
  }
};

// A rate limit on every call gives 1 call plus 3 retries and 3 pauses. Without market cap the case
// still succeeds; with it, it fails after the same 3 pauses. One rate limit then no warnings
// succeeds on the second call. A warning that is not a rate limit causes no pause. Without market
// cap, the CoinGecko warning is passed over and the futures warning fails the case.
TEST(PackDownload, MarketContextWarnings) {
  {
    CaseContextRig rig;
    rig.script = {{"CoinGecko: rate limit (HTTP 429)"}};
    EXPECT_TRUE(rig.download(false));
    EXPECT_EQ(rig.prepares.load(), 4);
    EXPECT_EQ(rig.pauses(), 3);
  }
  {
    CaseContextRig rig;
    rig.script = {{"CoinGecko: rate limit (HTTP 429)"}};
    EXPECT_EQ(rig.download(true).error().message, "CoinGecko data unavailable (market cap is required)");
    EXPECT_EQ(rig.pauses(), 3);
  }
  {
    CaseContextRig rig;
    rig.script = {{"CoinGecko: rate limit (HTTP 429)"}, {}};
    EXPECT_TRUE(rig.download(true));
    EXPECT_EQ(rig.prepares.load(), 2);
  }
  {
    CaseContextRig rig;
    rig.script = {{"CoinGecko: not listed", "Futures data: HTTP 400 for x: bad"}};
    EXPECT_EQ(rig.download(false).error().message, "Futures data: HTTP 400 for x: bad");
    EXPECT_EQ(rig.pauses(), 0);
  }
}

TEST(PackDownload, ACancelEndsARateLimitPauseAtItsNextLook) {
  CaseContextRig rig;
  rig.script = {{"CoinGecko: rate limit (HTTP 429)"}};
  auto c = rig.scripted();
  // 777 ms differs from every other wait of the case, so the pause's looks at the flag can be
  // counted.
  c.download.cancel_check_ms = 777;  // told apart from every other wait of the case
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  testing::Running<Result<void>> run(pack::download_case(rig.state, rig.spec(), kDay, false, c.download, cancel));
  auto in_pause = [&] {
    const auto waits = rig.clock.waits();
    return rig.prepares.load() == 1 && std::count(waits.begin(), waits.end(), 777) >= 3;
  };
  // The flag is set only after the pause has looked at it three times.
  ASSERT_TRUE(settle(rig.clock, in_pause));
  const int64_t cancelled_at = rig.clock.steady_ms();
  cancel->store(true);
  ASSERT_TRUE(settle(rig.clock, [&] { return run.done(); }));
  EXPECT_EQ(run.value().error().message, pack::kCaseCancelled);
  EXPECT_LE(rig.clock.steady_ms() - cancelled_at, 777) << "the pause ends at its next look at the flag";
  EXPECT_EQ(rig.prepares.load(), 1) << "no second try after the cancel";
}

TEST(PackJob, ACancelDuringARateLimitPauseEndsTheJobWithoutAFailure) {
  CaseContextRig rig;
  rig.script = {{"CoinGecko: rate limit (HTTP 429)"}};
  auto c = rig.scripted();
  c.workers = 1;
  c.download.cancel_check_ms = 777;
  // A small coin listed on Binance, whose case loads the market context.
  rig.list_perps({{"BTCUSDT", "BTC", kJobListed}, {"ALTUSDT", "ALT", kJobListed}});
  rig.binance_fake.set_minutes("fapi", "ALTUSDT", kJobListed, rig.now);
  rig.binance_fake.set_funding("ALTUSDT", kJobListed, rig.now);
  ASSERT_TRUE(rig.start({0, 20, 0, {}}, c));
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.prepares.load() >= 1 || rig.ended(); }, std::chrono::seconds(240)));
  ASSERT_FALSE(rig.ended()) << "the job ended before a Binance small coin was drawn";
  pack_cancel(*rig.state);
  const int64_t cancelled_at = rig.clock.steady_ms();
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.ended(); }, std::chrono::seconds(240)));
  const auto p = rig.progress();
  // The job ends within one pause, without counting the cut-short case as a failure or storing it.
  EXPECT_LT(rig.clock.steady_ms() - cancelled_at, c.download.rate_limit_pause_ms);
  EXPECT_EQ(p.failures, 0u);
  EXPECT_FALSE(p.last_error) << *p.last_error;
  EXPECT_EQ(p.shitcoins.end, "cancelled");
  EXPECT_EQ(rig.rows("shitcoins"), 0);
}

}  // namespace
}  // namespace tw::bt
