#include "app/start.h"

#include <gtest/gtest.h>

#include "base/endpoints.h"
#include "hub/hub.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/logfile.h"
#include "app/restart.h"
#include "app/test_shell.h"
#include "app/wipe.h"
#include "bt/session/state.h"
#include "fakes/temp_dir.h"
#include "net/runtime.h"
#include "shell/shell.h"
#include "store/db.h"

namespace fs = std::filesystem;
using tw::app::State;
using tw::app::testing::TestShell;

namespace {

// Start and set-up never touch the run time themselves.
tw::net::Runtime& runtime() {
  static tw::net::Runtime rt({.workers = 2, .blocking_threads = 1});
  return rt;
}

using TempDir = tw::fakes::TempDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Start, SecondCallSucceedsAndRunsNothing) {
  TestShell shell;
  State state(shell, runtime());
  int runs = 0;
  std::vector<tw::app::StartStep> steps = {{"count", [&](State&) -> tw::Result<void> {
                                              ++runs;
                                              return {};
                                            }}};
  tw::app::Starter starter;
  EXPECT_TRUE(starter.start(state, "/tmp/a", steps));
  EXPECT_TRUE(starter.start(state, "/tmp/b", steps));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(state.data_dir, "/tmp/a");
  ASSERT_TRUE(state.events);
  state.events("flow", nlohmann::json::object());
  EXPECT_EQ(shell.log(), std::vector<std::string>{"emit flow"});
}

TEST(Start, AFailingStepFailsTheStartOnceAndStopsTheOrder) {
  TestShell shell;
  State state(shell, runtime());
  std::vector<std::string> order;
  auto step = [&](std::string name, bool ok) {
    return tw::app::StartStep{"step", [&order, name, ok](State&) -> tw::Result<void> {
                                order.push_back(name);
                                if (!ok) return tw::fail("cannot open terminal.db");
                                return {};
                              }};
  };
  tw::app::Starter starter;
  auto first = starter.start(state, "/tmp/a", {step("hub", false), step("trainer", true)});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "cannot open terminal.db");
  EXPECT_EQ(order, std::vector<std::string>{"hub"});
  EXPECT_TRUE(starter.start(state, "/tmp/a", {step("hub", true)}));
  EXPECT_EQ(order, std::vector<std::string>{"hub"});
}

// A restart stores what the trade writer still holds before the process is replaced.
TEST(Restart, StoresTheQueuedTradesBeforeTheShellRestarts) {
  TempDir tmp;
  TestShell shell;
  State state(shell, runtime());
  tw::store::DbOptions quiet;
  quiet.writer_idle_ms = 60'000;
  quiet.writer_max_age_ms = 60'000;
  auto db = tw::store::Db::open(tmp.path() / "terminal.db", quiet);
  ASSERT_TRUE(db);
  state.db = *db;
  ASSERT_TRUE(state.db->flush());
  for (int i = 0; i < 25; ++i) {
    tw::types::NormalizedTrade t;
    t.symbol = "BTCUSDT";
    t.price = 100;
    t.size = 1;
    t.ts = 1'700'000'000'000 + i;
    t.id = i + 1;
    state.db->push_trade(std::move(t));
  }
  auto r = tw::app::restart(state);
  ASSERT_FALSE(r);  // the test shell cannot restart
  EXPECT_EQ(r.error().message, "could not restart: test shell");
  EXPECT_EQ(shell.log(), std::vector<std::string>{"restart"});
  auto stats = state.db->writer_stats();
  EXPECT_EQ(stats.committed, 25u);
  EXPECT_EQ(stats.queue_depth, 0u);
  EXPECT_FALSE(state.db->flush());  // the writer has ended
}

// The one test that uses the process-wide logger and start flag.
TEST(Setup, WipesAsAskedAttachesTheDayLogAndLogsTheFolder) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  fs::create_directories(dir / "old");
  std::ofstream(dir / "old" / "terminal.db") << "rows";
  ASSERT_TRUE(tw::app::wipe::schedule(dir));
  ::setenv("TARNWICK_DATA_DIR", dir.c_str(), 1);
  ::setenv("TARNWICK_LOG", "off", 1);
  ASSERT_TRUE(tw::base::set_endpoints(R"({"*":"127.0.0.1:1"})"));  // the hub's venues refuse at once
  tw::app::logfile::init();
  // The hub's tasks may still send an event while they unwind after the test: the shell and the
  // state live as long as the process, as they do in the application.
  static TestShell* const lasting_shell = new TestShell;
  static State* const lasting_state = new State(*lasting_shell, runtime());
  State& state = *lasting_state;
  ASSERT_TRUE(tw::app::setup(state));
  tw::app::log_run_event({tw::shell::RunEvent::Kind::exit_requested, std::nullopt, {}});
  tw::app::log_run_event({tw::shell::RunEvent::Kind::exit_requested, 3, {}});
  tw::app::log_run_event({tw::shell::RunEvent::Kind::exit, std::nullopt, {}});
  ::unsetenv("TARNWICK_DATA_DIR");
  ASSERT_TRUE(state.hub);
  state.hub->stop();

  EXPECT_FALSE(fs::exists(dir / "old"));
  // The terminal database is opened fresh in the data folder.
  ASSERT_TRUE(state.db);
  EXPECT_TRUE(fs::exists(dir / "terminal.db"));
  EXPECT_FALSE(state.db->kv_get("ui:state"));
  // The trainer's own database sits beside it.
  ASSERT_TRUE(state.trainer);
  EXPECT_TRUE(state.trainer->db);
  EXPECT_TRUE(fs::exists(dir / "backtest.sqlite"));
  EXPECT_FALSE(fs::exists(tmp.path() / ".tarnwick-wipe"));
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(dir / "logs")) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = read_all(logs[0]);
  EXPECT_NE(text.find(" INFO  tarnwick data folder: " + dir.string() + " (release version)\n"), std::string::npos);
  // The wipe ran before the file was attached: its line is not in the day file.
  EXPECT_EQ(text.find("data folder deleted"), std::string::npos);
  EXPECT_NE(text.find("exit requested: the last window was closed\n"), std::string::npos);
  EXPECT_NE(text.find("exit requested: app.exit(3)\n"), std::string::npos);
  EXPECT_NE(text.find("exit: shutting down\n"), std::string::npos);
}
