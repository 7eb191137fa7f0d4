/*
 * Tests the job registry with fake scan and analysis bodies steered through a Steer, a virtual
 * clock that the test moves by hand, and a fetch that never answers. The fixture records every
 * "job" event, so the tests can count events per job and read their payloads. The tests cover id
 * assignment, the one-scan-at-a-time rule, cancelling, failures, long-polling, throttling and
 * eviction. They also cover the command helpers parse_scan, normalize_ticker, analysis_start_opts
 * and job_cancel.
 */
#include "control/jobs.h"

#include "control/tool_commands.h"
#include "net/semaphore.h"
#include "net/test_support.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tw::control::jobs {
namespace {

using net::testing::eventually;

// A fetch that yields no JSON for any request and never reports a low budget; the fake bodies
// never call it, so no test reaches the network.
struct NoFetch final : fetch::Fetch {
  net::Task<std::optional<nlohmann::json>> json(std::string, fetch::Context) override { co_return std::nullopt; }
  std::optional<std::string> budget_low(const fetch::Context&) override { return std::nullopt; }
};

// Bodies whose course the test steers: each waits for a permit of `gate` (when `hold`), then throws,
// reports no symbol list, or walks its tickers as the analysis does.
struct Steer {
  // Starts with no permits, so a held body blocks until the test adds one; each add_permits(1)
  // lets one waiting body on, as the first test relies on.
  net::Semaphore gate{0};
  bool hold = true;
  bool throws = false;
  // Throws operation_aborted without anyone calling cancel, which the registry must still end as
  // an error.
  bool aborts = false;  // ends as an aborted operation would, with nobody having cancelled
  ScanEnd scan_end = ScanEnd::completed;
  // Atomic because the bodies run on the runtime's tasks while the test thread may read it.
  std::atomic<int> started{0};
};

// The scan body waits at the gate and then throws, aborts or returns scan_end, in that order of
// checks. The analysis body sends two forced events per ticker, so three tickers give six events
// besides the start and the end.
JobBodies fake_bodies(std::shared_ptr<Steer> steer) {
  JobBodies b;
  b.scan = [steer](scan::ScanOpts, std::shared_ptr<Job>, Env, fetch::Context) -> net::Task<ScanEnd> {
    ++steer->started;
    if (steer->hold) {
      net::Permit p = co_await steer->gate.acquire();
      p.forget();
    }
    if (steer->throws) throw std::runtime_error("boom");
    if (steer->aborts) throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return steer->scan_end;
  };
  b.analysis = [steer](std::vector<std::string> tickers, AnalysisOptions, std::shared_ptr<Job> job, Env env,
                       fetch::Context) -> net::Task<void> {
    ++steer->started;
    for (size_t i = 0; i < tickers.size(); ++i) {
      // Forced, so never throttled; with no bump the version stays, so this step wakes no
      // long-poll.
      job->update(env.emit, false, true, [&](Inner& in) {
        in.current = tickers[i];
        in.done = i;
      });
      if (steer->hold) {
        net::Permit p = co_await steer->gate.acquire();
        p.forget();
      }
      if (steer->throws) throw std::runtime_error("boom");
      // Bumps, since a new result is a change a long-poll must see; done counts the finished
      // tickers.
      job->update(env.emit, true, true, [&](Inner& in) {
        in.results.push_back({{"ticker", tickers[i]}});
        in.done = i + 1;
      });
    }
  };
  return b;
}

struct JobsTest : ::testing::Test {
  base::VirtualClock clock;
  std::shared_ptr<Steer> steer = std::make_shared<Steer>();
  std::mutex events_mutex;
  std::vector<nlohmann::json> events;
  net::Runtime rt;  // its tasks end before what they use goes, after the registry's handles
  std::shared_ptr<Jobs> jobs;

  // The default config applies: keep 1,800,000 ms, at most 20 jobs and a 200 ms throttle, all on
  // the virtual clock.
  JobsTest() { jobs = Jobs::with_keep(std::make_shared<NoFetch>(), events_sink(), rt, fake_bodies(steer), {}, clock); }
  // Frees every body still held at the gate, so their tasks can end before the runtime and the
  // registry go.
  ~JobsTest() override { steer->gate.add_permits(1'000); }

  base::EventSink events_sink() {
    // Events arrive from runtime tasks, hence the mutex; events of any other name are ignored.
    return [this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(events_mutex);
      if (name == "job") events.push_back(payload);
    };
  }
  size_t event_count(const std::string& id) {
    std::lock_guard lock(events_mutex);
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e["job_id"] == id; });
  }
  std::string state_of(const std::string& id) { return state_name(jobs->get(id)->state()).data(); }
  bool ends_as(const std::string& id, JobState s) {
    // get is checked on each try because an evicted job yields a null pointer.
    return eventually([&] { return jobs->get(id) && jobs->get(id)->state() == s; });
  }
  // Takes the default scan options, which hold all three traits and a minimum volume of 5,000,000.
  std::string scan() { return jobs->start_scan(*parse_scan(std::nullopt, std::nullopt)).first; }
  std::string analysis(std::vector<std::string> t) { return jobs->start_analysis(std::move(t), {}); }
  ToolResult<nlohmann::json> poll(const std::string& id, std::optional<double> wait, std::optional<uint64_t> since) {
    // Runs the long-poll to its end on the test thread.
    return rt.block_on(jobs->wait_snapshot(id, wait, since));
  }
};

// Both bodies must be parked at the gate before the second scan start, so that s_1 is surely still
// running.
TEST_F(JobsTest, IdsComeFromOneCounterAndOneScanRunsAtATime) {
  const std::string s1 = scan();
  ASSERT_TRUE(eventually([&] { return steer->gate.waiting() == 1; }));
  const std::string a2 = analysis({"btc"});
  ASSERT_TRUE(eventually([&] { return steer->gate.waiting() == 2; }));
  auto again = jobs->start_scan(*parse_scan(std::vector<std::string>{"funding"}, 0));
  EXPECT_EQ(s1, "s_1");
  EXPECT_EQ(a2, "a_2");
  // The refused start hands back the running scan's id and creates no job, so the size stays 2.
  EXPECT_EQ(again, std::make_pair(std::string("s_1"), true));
  EXPECT_EQ(jobs->size(), 2u);
  steer->gate.add_permits(1);  // the scan ends, the analysis still waits
  ASSERT_TRUE(ends_as("s_1", JobState::done));
  // The refused start took no id from the counter: after s_1 and a_2 comes s_3.
  EXPECT_EQ(jobs->start_scan(*parse_scan(std::nullopt, std::nullopt)), std::make_pair(std::string("s_3"), false));
  EXPECT_EQ(jobs->get("a_2")->state(), JobState::running);
}

TEST_F(JobsTest, CancelEndsARunningJobOnceAndLeavesAFinalOneAlone) {
  // After the first permit the analysis finishes "a" and parks on "b": the start event, the two
  // for a and b's first make four.
  const std::string id = analysis({"a", "b", "c"});
  ASSERT_TRUE(eventually([&] { return jobs->get(id)->with_inner([](const Inner& in) { return in.current.has_value(); }); }));
  steer->gate.add_permits(1);
  // The start, a's two steps and b's first.
  ASSERT_TRUE(eventually([&] { return event_count(id) == 4; }));
  const size_t before = event_count(id);
  EXPECT_EQ(jobs->cancel(id), JobState::cancelled);
  EXPECT_EQ(event_count(id), before + 1);
  auto snap = jobs->get(id)->snapshot();
  EXPECT_TRUE(snap["finished_at"].is_number());
  EXPECT_EQ(snap["progress"]["done"], 1);  // a cancelled job keeps its done
  // Cancelling a final job returns its state and sends no second event.
  EXPECT_EQ(jobs->cancel(id), JobState::cancelled);
  EXPECT_EQ(event_count(id), before + 1);
  // The supervisor adds nothing once the aborted task has unwound.
  ASSERT_TRUE(eventually([&] { return rt.tasks_running() == 0; }));
  EXPECT_EQ(event_count(id), before + 1);

  steer->hold = false;
  const std::string done = analysis({"x", "y"});
  ASSERT_TRUE(ends_as(done, JobState::done));
  EXPECT_EQ(jobs->cancel(done), JobState::done);
  EXPECT_EQ(jobs->get(done)->snapshot()["progress"]["done"], 2);
  EXPECT_EQ(jobs->cancel("a_99"), std::nullopt);
}

// The update uses an empty sink, so it only sets the numbers: 37 of 40 before the body ends.
TEST_F(JobsTest, FinishingAsDoneFillsTheProgress) {
  auto job = jobs->get(scan());
  job->update({}, false, false, [](Inner& in) {
    in.total = 40;
    in.done = 37;
  });
  steer->gate.add_permits(1);
  ASSERT_TRUE(ends_as(job->job_id, JobState::done));
  // On done the registry raises done to the total, from 37 to 40.
  EXPECT_EQ(job->snapshot()["progress"]["done"], 40);
}

TEST_F(JobsTest, TheSupervisorEndsFailedBodiesAsErrors) {
  steer->hold = false;
  steer->throws = true;
  const std::string thrown = analysis({"a"});
  ASSERT_TRUE(ends_as(thrown, JobState::error));
  EXPECT_EQ(jobs->get(thrown)->snapshot()["error"], "internal error");
  steer->throws = false;
  steer->scan_end = ScanEnd::no_symbol_list;
  const std::string s = scan();
  ASSERT_TRUE(ends_as(s, JobState::error));
  EXPECT_EQ(jobs->get(s)->snapshot()["error"],
            "Could not load the Binance symbol list (offline or rate limited \xE2\x80\x94 try again in a minute).");
  // The registry goes on.
  steer->scan_end = ScanEnd::completed;
  EXPECT_TRUE(ends_as(scan(), JobState::done));
  // An abort nobody asked for still ends the scan, so that the next one may start.
  steer->aborts = true;
  const std::string stray = scan();
  ASSERT_TRUE(ends_as(stray, JobState::error));
  EXPECT_EQ(jobs->get(stray)->snapshot()["error"], "internal error");
  steer->aborts = false;
  // false means a new scan started, so the errored scan no longer counts as running.
  EXPECT_FALSE(jobs->start_scan(*parse_scan(std::nullopt, std::nullopt)).second);
}

// A cancel before the start wins: start changes nothing, neither state, version nor total (3 is
// not applied).
TEST(JobStart, ACancelBeforeTheStartIsKept) {
  base::VirtualClock clock;
  Job job("a_1", JobKind::analysis, nlohmann::json::object(), std::nullopt, clock, 200);
  ASSERT_TRUE(job.finish({}, JobState::cancelled, std::nullopt));
  const auto version = job.version();
  EXPECT_FALSE(job.start({}, net::TaskHandle{}, 3));
  EXPECT_EQ(job.state(), JobState::cancelled);
  EXPECT_EQ(job.version(), version);
  EXPECT_EQ(job.snapshot()["progress"]["total"], 0);
}

TEST(JobProgress, ABudgetWaitSaysSoUntilItsTimeHasPassed) {
  base::VirtualClock clock;
  Job job("s_1", JobKind::scan, nlohmann::json::object(), std::nullopt, clock, 200);
  int events = 0;
  base::EventSink emit = [&](std::string_view, const nlohmann::json&) { ++events; };
  ASSERT_TRUE(job.start(emit, net::TaskHandle{}, std::nullopt));
  // 400 ms is under kShownBudgetWaitMs (1,000), so the progress does not mention it.
  job.note_budget_wait(emit, 400);  // too short to mention
  EXPECT_FALSE(job.progress().contains("waiting"));
  job.note_budget_wait(emit, 41'500);
  EXPECT_EQ(job.progress()["waiting"], true);
  // 41,500 ms left shows as 42 seconds; after 40,000 ms more, 1,500 ms left shows as 2.
  EXPECT_EQ(job.progress()["wait_s"], 42);
  EXPECT_EQ(events, 2);  // the start, and the news of the wait at once
  clock.advance(40'000);
  EXPECT_EQ(job.progress()["wait_s"], 2);
  clock.advance(1'500);
  EXPECT_FALSE(job.progress().contains("waiting"));
  // Only the start bumped the version (queued to running); the budget wait, though sent at once,
  // did not.
  EXPECT_EQ(job.version(), 1u);  // progress only: no long-poll is woken
}

TEST_F(JobsTest, AnAnalysisOfThreeTickersSendsAtLeastEightEvents) {
  steer->hold = false;
  const std::string id = analysis({"a", "b", "c"});
  // Three tickers give 2 × 3 forced events, plus the start and the end: eight.
  ASSERT_TRUE(ends_as(id, JobState::done));
  // The end's event goes out just after the state is set.
  EXPECT_TRUE(eventually([&] { return event_count(id) >= 8u; }));
  auto snap = jobs->get(id)->snapshot();
  EXPECT_EQ(snap["results"].size(), 3u);
  EXPECT_EQ(snap["params"]["tickers"], nlohmann::json({"a", "b", "c"}));
  // Sorted keys, the snapshot's members.
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap.items()) keys.push_back(k);
  // The keys come out sorted because nlohmann::json keeps object members in key order.
  EXPECT_EQ(keys, (std::vector<std::string>{"error", "finished_at", "job_id", "kind", "params", "progress", "results",
                                            "started_at", "state", "version"}));
}

TEST_F(JobsTest, LongPollAnswersOnAChangeTheDeadlineOrAFinalState) {
  const std::string id = scan();
  auto job = jobs->get(id);
  // No since and no wait: at once.
  auto now = poll(id, 0, std::nullopt);
  ASSERT_TRUE(now);
  EXPECT_EQ((*now)["state"], "running");
  // 120 s waits 60 s; progress-only changes do not end the wait.
  auto waiting = std::make_shared<std::optional<ToolResult<nlohmann::json>>>();
  // Spawned, not blocked on, so the test can move the clock while the poll waits; 120 s is clamped
  // to 60.
  auto task = rt.spawn([](std::shared_ptr<Jobs> j, std::string i, std::shared_ptr<std::optional<ToolResult<nlohmann::json>>> out) -> net::Task<void> {
    *out = co_await j->wait_snapshot(i, 120, std::nullopt);
  }(jobs, id, waiting));
  // Waits until the poll has put its deadline on the virtual clock; advancing earlier would not
  // reach it.
  ASSERT_TRUE(eventually([&] { return clock.pending() > 0; }));
  job->update({}, false, true, [](Inner& in) { in.done = 5; });
  // One millisecond short of 60 s the poll is still waiting, despite the progress change before
  // it.
  clock.advance(59'999);
  EXPECT_FALSE(eventually([&] { return task.done(); }, std::chrono::milliseconds(50)));
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return task.done(); }));
  ASSERT_TRUE(*waiting && **waiting);
  EXPECT_EQ((***waiting)["progress"]["done"], 5);  // the newest progress
  // A change of version answers a waiting poll.
  const uint64_t v = job->version();
  auto changed = std::make_shared<std::optional<ToolResult<nlohmann::json>>>();
  auto t2 = rt.spawn([](std::shared_ptr<Jobs> j, std::string i, uint64_t since, std::shared_ptr<std::optional<ToolResult<nlohmann::json>>> out) -> net::Task<void> {
    *out = co_await j->wait_snapshot(i, 30, since);
  }(jobs, id, v, changed));
  ASSERT_TRUE(eventually([&] { return clock.pending() > 0; }));
  // An empty change with bump is enough: the version rises by one and wakes the poll waiting since
  // v.
  job->update({}, true, true, [](Inner&) {});
  ASSERT_TRUE(eventually([&] { return t2.done(); }));
  EXPECT_EQ((***changed)["version"], v + 1);
  // A final job answers at once, even with its own version as since.
  steer->gate.add_permits(1);
  ASSERT_TRUE(ends_as(id, JobState::done));
  // A final job answers at once, even when since is already its current version.
  auto final_snap = poll(id, 60, job->version());
  ASSERT_TRUE(final_snap);
  EXPECT_EQ((*final_snap)["state"], "done");
  // The error for an id not held states the keep time of 30 minutes.
  EXPECT_EQ(poll("s_404", 0, std::nullopt).error().message, "no job 's_404' (finished jobs are kept for 30 minutes)");
}

TEST_F(JobsTest, AThrottledEventIsNeverSentLater) {
  const std::string id = scan();
  auto job = jobs->get(id);
  const size_t base = event_count(id);
  // The scan's start event went out at time 0, so after 200 ms the next progress event is due.
  clock.advance(200);
  job->update(events_sink(), false, false, [](Inner& in) { in.done = 1; });  // due: sent
  clock.advance(100);
  // Only 100 ms after the last event, so this one is dropped and not queued.
  job->update(events_sink(), false, false, [](Inner& in) { in.done = 2; });  // held back
  EXPECT_EQ(event_count(id), base + 1);
  clock.advance(500);
  EXPECT_EQ(event_count(id), base + 1);
  // At 800 ms the throttle lets this through, carrying done = 3, not the dropped 2.
  job->update(events_sink(), false, false, [](Inner& in) { in.done = 3; });  // carries the newest
  EXPECT_EQ(event_count(id), base + 2);
  std::lock_guard lock(events_mutex);
  EXPECT_EQ(events.back()["progress"]["done"], 3);
}

TEST_F(JobsTest, EvictionDropsTheOldestFinalJobsBeyondTwentyAndAfterTheKeepTime) {
  steer->hold = false;
  // A final job is found for 1,799 s after it ended, not at 1,800 s.
  const std::string kept = analysis({"x"});
  ASSERT_TRUE(ends_as(kept, JobState::done));
  // The keep clock starts when the job becomes final: found at 1,799 s, gone at 1,800 s.
  clock.advance(1'799'000);
  EXPECT_TRUE(jobs->get(kept));
  clock.advance(1'000);
  EXPECT_FALSE(jobs->get(kept));
  EXPECT_EQ(poll(kept, 0, std::nullopt).error().message, "no job '" + kept + "' (finished jobs are kept for 30 minutes)");

  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(analysis({"x"}));
    ASSERT_TRUE(ends_as(ids.back(), JobState::done));
  }
  steer->hold = true;
  // These 17 stay running at the gate; with the 3 final ones the registry holds exactly 20.
  for (int i = 0; i < 17; ++i) ids.push_back(analysis({"x"}));
  EXPECT_EQ(jobs->size(), 20u);
  // The 21st job drops the oldest final job, ids[0], and the size stays 20.
  analysis({"x"});
  EXPECT_EQ(jobs->size(), 20u);
  EXPECT_FALSE(jobs->get(ids[0]));
  EXPECT_TRUE(jobs->get(ids[1]));
  // The two other final jobs go next; running jobs are never dropped.
  for (int i = 0; i < 7; ++i) analysis({"x"});
  EXPECT_EQ(jobs->size(), 25u);
  EXPECT_FALSE(jobs->get(ids[2]));
  // With every job running, nothing is dropped even beyond 20.
  analysis({"x"});
  EXPECT_EQ(jobs->size(), 26u);
}

TEST(ParseScan, ReadsTraitsAndTheMinimumVolume) {
  auto all = parse_scan(std::nullopt, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->params()["traits"], nlohmann::json({"funding", "divergence", "volume_median"}));
  EXPECT_EQ(all->min_volume_usd, 5'000'000);
  EXPECT_EQ(all->params(), nlohmann::json({{"direction", "any"}, {"fresh", false}, {"include_tradfi", false},
                                           {"limit", nullptr}, {"min_volume_usd", 5'000'000.0}, {"priority", "user"},
                                           {"traits", {"funding", "divergence", "volume_median"}}}));
  // An empty list means all traits, and a minimum volume of 0 is accepted.
  EXPECT_EQ(parse_scan(std::vector<std::string>{}, 0)->traits.size(), 3u);
  // Duplicates are dropped, and the first-seen order is kept.
  EXPECT_EQ(parse_scan(std::vector<std::string>{"volume_median", "funding", "funding"}, 0)->params()["traits"],
            nlohmann::json({"volume_median", "funding"}));
  const std::string unknown = "unknown trait 'Funding' (use funding, divergence, volume_median)";
  // Trait names are matched exactly, so "Funding" is unknown and the error lists the valid names.
  EXPECT_EQ(parse_scan(std::vector<std::string>{"Funding"}, 0).error(), ToolError::bad_request(unknown));
  EXPECT_EQ(parse_scan(std::vector<std::string>{"Funding"}, -1).error().message, unknown);  // the trait first
  EXPECT_EQ(parse_scan(std::nullopt, -1).error().message, "min_volume_usd must be a number >= 0");
  EXPECT_EQ(parse_scan(std::nullopt, std::numeric_limits<double>::infinity()).error().message,
            "min_volume_usd must be a number >= 0");
  // -0.0 passes the >= 0 check and is stored as plain 0 with no sign bit, so the params show 0.
  auto negative_zero = parse_scan(std::nullopt, -0.0);
  ASSERT_TRUE(negative_zero);
  EXPECT_EQ(negative_zero->min_volume_usd, 0);
  EXPECT_FALSE(std::signbit(negative_zero->min_volume_usd));
}

TEST(NormalizeTicker, TrimsAndDropsAUsdtEnding) {
  // Each pair is an input and its expected ticker: blanks around the ticker are trimmed, and a
  // USDT ending in any case is dropped unless it is the whole ticker.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" btcusdt ", "btc"}, {"ETHUSDT", "ETH"}, {"usdt", "usdt"}, {"\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC\xE2\x82\xAC"},
      {"   ", ""}, {"\xE3\x80\x80sol\xC2\xA0", "sol"}, {"PepeUsDt", "Pepe"}, {"ETH", "ETH"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_ticker(in), want) << in;
}

TEST_F(JobsTest, AnalysisStartsNormaliseAndRefuseBadLists) {
  auto started = analysis_start_opts(*jobs, {" btcusdt ", "ETH", "usdt", "   "}, kMaxTickers, {});
  ASSERT_TRUE(started);
  // Tickers are normalised and blank ones dropped before the job is made, so four inputs become
  // three.
  EXPECT_EQ(jobs->get((*started)["job_id"])->params["tickers"], nlohmann::json({"btc", "ETH", "usdt"}));
  EXPECT_EQ(analysis_start_opts(*jobs, {}, kMaxTickers, {}).error().message, "give at least one ticker");
  // A list that is empty after blanks are dropped is refused like an empty one.
  EXPECT_EQ(analysis_start_opts(*jobs, {" ", ""}, kMaxTickers, {}).error().message, "give at least one ticker");
  EXPECT_EQ(analysis_start_opts(*jobs, std::vector<std::string>(201, "x"), kMaxTickers, {}).error().message,
            "at most 200 tickers per analysis");
  EXPECT_TRUE(analysis_start_opts(*jobs, std::vector<std::string>(200, "x"), kMaxTickers, {}));
  // Only the two accepted starts made jobs; the refused ones made none.
  EXPECT_EQ(jobs->size(), 2u);
  // job_cancel's unknown-job error carries no keep-time note, unlike the long-poll's.
  EXPECT_EQ(job_cancel(*jobs, "a_77").error(), ToolError::unknown_job("no job 'a_77'"));
  EXPECT_EQ(job_cancel(*jobs, (*started)["job_id"]).value()["state"], "cancelled");
}

}  // namespace
}  // namespace tw::control::jobs
