/*
 * Checks the one-run-at-a-time runner, mostly through the process's slot, with a scripted body.
 * The body reports two scan changes and a wait, parks on the shared `go` flag, then reports a
 * moves phase and can end in a given failure. The run advances on the host's run time, not on the
 * test thread, so every check polls with `eventually`: on the recorded "analyzer" events, or on
 * `status()` leaving "running". The process slot keeps its last status between tests, so each test
 * leaves its run finished, and TearDown waits until the run's task has released the host.
 */
#include "analyzer/runner.h"

#include <gtest/gtest.h>

#include "feeds/test_support.h"
#include "json/json.h"
#include "net/sleep.h"

namespace tw::analyzer {
namespace {

using feeds::testing::eventually;
using nlohmann::json;

// The process keeps one live status, so each test leaves its run finished.
class Runner : public ::testing::Test {
 protected:
  std::shared_ptr<feeds::testing::TestHost> host = std::make_shared<feeds::testing::TestHost>();
  std::shared_ptr<std::atomic<bool>> go = std::make_shared<std::atomic<bool>>(false);

  // A body that reports a scan of two coins, then waits for `go` or a cancel.
  RunBody scripted(std::optional<std::string> failure = std::nullopt) {
    // The lambda holds its own copy of the flag's pointer, so storing into `go` later releases
    // every body made by this fixture.
    auto gate = go;
    return [gate, failure](RunCtx ctx) -> net::Task<Result<void>> {
      update(*ctx.host, change::BeginScan{2});
      update(*ctx.host, change::CoinScanned{1, "BTCUSDT", 1});
      update(*ctx.host, change::Waiting{true});
      while (!gate->load() && !ctx.cancelled()) co_await net::sleep_for(ctx.host->clock(), 2);
      // The loop ends on `go` or on a cancel; testing the cancel first means a cancel wins even
      // when `go` is also set, and the runner turns this failure into state "cancelled".
      if (ctx.cancelled()) co_return fail("cancelled");
      update(*ctx.host, change::BeginMoves{3});
      update(*ctx.host, change::RetryCoin{"ETHUSDT"});
      // The failure comes after the moves changes, so the finished status keeps phase "moves" and
      // carries this message as its error.
      if (failure) co_return fail(*failure);
      co_return Result<void>{};
    };
  }

  // Only "analyzer" payloads, in the order the host recorded them; other events the host emitted
  // are skipped.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& e : host->emitted())
      if (e.event == "analyzer") out.push_back(e.payload);
    return out;
  }

  // The run's task lets go of the host just after its last change; the host goes on this thread.
  void TearDown() override { EXPECT_TRUE(eventually([&] { return host.use_count() == 1; })); }

  // `status()` is null before any run, hence the object check; "done", "cancelled" and "error" all
  // count as finished.
  bool finished() const { return status().is_object() && status()["state"] != "running"; }
};

// Uses a fresh slot rather than the process's: a rejected start, whether days 4 falls outside the
// range or a string stands where a boolean is expected, leaves its status null.
TEST_F(Runner, NothingBeforeTheFirstRun) {
  RunSlot slot;
  EXPECT_EQ(slot.status(), nullptr);
  EXPECT_EQ(slot.cancel(), nullptr);
  EXPECT_EQ(slot.analyzer_start(host, json{{"days", 4}}, scripted()).error().message, "days must be between 0.25 and 3");
  EXPECT_EQ(slot.analyzer_start(host, json{{"footprint", "true"}}, scripted()).error().message,
            R"(bad settings: invalid type: string "true", expected a boolean)");
  EXPECT_EQ(slot.status(), nullptr);
}

TEST_F(Runner, OneRunAtATimeWithAnEventPerChange) {
  auto started = analyzer_start(host, std::nullopt, scripted());
  ASSERT_TRUE(started);
  const std::string id = (*started)["run_id"];
  EXPECT_EQ((*started)["already_running"], false);
  EXPECT_TRUE(id.starts_with("m") && id.size() > 1);
  // Three events (BeginScan, CoinScanned, Waiting) mean the body is parked, so the status read
  // next is stable.
  ASSERT_TRUE(eventually([&] { return events().size() == 3; }));

  const json running = status();
  EXPECT_EQ(running.size(), 12u);
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["phase"], "scan");
  EXPECT_EQ(running["total"], 2);
  EXPECT_EQ(running["done"], 1);
  EXPECT_EQ(running["current"], "BTCUSDT");
  EXPECT_EQ(running["moves_found"], 1);
  EXPECT_EQ(running["waiting"], true);
  EXPECT_EQ(running["finished"], nullptr);
  EXPECT_EQ(running["error"], nullptr);
  EXPECT_EQ(running["params"]["days"], 2.0);

  // A second start while one runs answers the running id with already_running true and ignores its
  // own settings and body.
  auto again = analyzer_start(host, json{{"days", 1}}, scripted());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (json{{"run_id", id}, {"already_running", true}}));
  EXPECT_EQ(status(), running);

  go->store(true);
  ASSERT_TRUE(eventually([&] { return finished(); }));
  const json done = status();
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["phase"], "done");
  EXPECT_EQ(done["waiting"], false);
  // A RetryCoin change shows as the coin followed by " (again)".
  EXPECT_EQ(done["current"], "ETHUSDT (again)");
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_TRUE(done["finished"].is_number_integer());

  // No event for the start itself; one per change in order; the last one is the finish.
  ASSERT_TRUE(eventually([&] { return events().size() == 6; }));  // the event follows the change
  auto sent = events();
  EXPECT_EQ(sent[0]["total"], 2);
  EXPECT_EQ(sent[0]["done"], 0);
  EXPECT_EQ(sent[1]["current"], "BTCUSDT");
  EXPECT_EQ(sent[2]["waiting"], true);
  EXPECT_EQ(sent[3]["phase"], "moves");
  EXPECT_EQ(sent[3]["total"], 3);
  EXPECT_EQ(sent[4]["current"], "ETHUSDT (again)");
  EXPECT_EQ(sent[5], done);
  EXPECT_EQ(status(), done);  // a finished run stays until the next start
}

TEST_F(Runner, ACancelEndsTheRunCancelled) {
  ASSERT_TRUE(analyzer_start(host, json::object(), scripted()));
  ASSERT_TRUE(eventually([&] { return events().size() == 3; }));
  // `cancel()` answers the status at the moment of asking, still "running"; the body only notices
  // at its next sleep step.
  EXPECT_EQ(cancel()["state"], "running");
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_EQ(status()["state"], "cancelled");
  EXPECT_EQ(status()["error"], "cancelled");
  EXPECT_EQ(status()["phase"], "scan");
}

TEST_F(Runner, AFailingBodyLeavesItsErrorAndAWarning) {
  auto& logs = feeds::testing::Logs::get();
  // The log capture is shared, so it is cleared before matching this run's warning.
  logs.clear();
  auto started = analyzer_start(host, json::object(), scripted("klines: HTTP 500"));
  ASSERT_TRUE(started);
  go->store(true);
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_EQ(status()["state"], "error");
  EXPECT_EQ(status()["error"], "klines: HTTP 500");
  EXPECT_EQ(status()["phase"], "moves");
  const std::string id = (*started)["run_id"];
  // The warning follows the finish.
  EXPECT_TRUE(eventually([&] { return logs.matching("WARN tarnwick::analyzer analyzer " + id + ": klines: HTTP 500").size() == 1; }));

  // The next start replaces the finished status with a fresh one.
  go->store(false);
  // A days of 0.3 comes back as 0.25 in the status, and the previous error is gone.
  ASSERT_TRUE(analyzer_start(host, json{{"days", 0.3}}, scripted()));
  EXPECT_EQ(status()["state"], "running");
  EXPECT_EQ(status()["params"]["days"], 0.25);
  EXPECT_EQ(status()["error"], nullptr);
  go->store(true);
  ASSERT_TRUE(eventually([&] { return finished(); }));
}

}  // namespace
}  // namespace tw::analyzer
