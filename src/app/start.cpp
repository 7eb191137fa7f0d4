#include "app/start.h"

#include "app/data_dir.h"
#include "app/event_sink.h"
#include "app/logfile.h"
#include "app/remote_commands.h"
#include "app/wipe.h"
#include "base/log.h"
#include "book/liquidations.h"
#include "bt/context/panel_commands.h"
#include "bt/recorder/recorder_control.h"
#include "bt/session/state.h"
#include "control/tools.h"
#include "feeds/unlock_docs/cell.h"
#include "feeds/unlocks/cell.h"
#include "hub/hub.h"
#include "shell/shell.h"
#include "store/db.h"

#include <cstdlib>

namespace tw::app {

namespace {

tw::Result<void> open_terminal_db(State& state) {
  auto db = store::Db::open(state.data_dir / "terminal.db");
  if (!db) return std::unexpected(db.error());
  state.db = std::move(*db);
  return {};
}

// The live market hub over the terminal database; its tasks start here and run until exit.
tw::Result<void> start_hub(State& state) {
  hub::HubDeps deps;
  deps.data_dir = state.data_dir;
  deps.emit = state.events;
  deps.emit_to = state.client_events;
  deps.runtime = &state.runtime;
  deps.db = state.db;
  auto made = hub::Hub::create(std::move(deps));
  if (!made) return std::unexpected(made.error());
  state.hub = std::move(*made);
  // The calendar reads the document reader's approved unlocks and takes in its answers.
  feeds::unlock_docs::link_calendar(feeds::unlocks_cell::U(), feeds::docs_cell::D());
  // The liquidations of every Binance perpetual are recorded whether or not the symbol is watched.
  book::LiqDeps liquidations;
  liquidations.db = state.db;
  liquidations.runtime = &state.runtime;
  state.runtime.spawn(book::run_liquidations(liquidations));
  return {};
}

// The market tools' job registry over the hub's REST gateway.
tw::Result<void> start_tool_jobs(State& state) {
  if (!state.hub) return tw::fail("the market hub is not running");
  state.jobs = control::init_jobs(state.hub->rest(), state.events, state.runtime);
  return {};
}

// The trainer's state over its own database. A trainer database that cannot be opened is logged
// by the trainer and leaves it without one; the live side starts regardless.
tw::Result<void> start_trainer(State& state) {
  bt::InitConfig config;
  config.data_dir = state.data_dir;
  config.env_db_path = std::getenv("TARNWICK_BT_DB");
  config.runtime = &state.runtime;
  // The trainer's events reach remote clients first, then the window; never a notification.
  config.emitter.remote = [remote = state.remote](std::string_view name, const nlohmann::json& payload) {
    remote->publish(name, payload);
  };
  config.emitter.window = [&shell = state.shell](std::string_view name, const nlohmann::json& payload) {
    shell.emit(name, payload);
  };
  state.trainer = bt::init(config);
  // A recorder the trader left enabled records again from launch.
  if (state.trainer && state.trainer->clients_error.empty()) bt::start_saved_recorder(state.trainer);
  if (state.trainer) bt::install_market_context(*state.trainer);
  return {};
}

}  // namespace

// Remote access is made right after the hub, and its server opens in the last step, once every
// service a remote request can reach exists (the trainer among them).
std::vector<StartStep> start_steps() {
  return {{"terminal database", open_terminal_db},
          {"market hub", start_hub},
          {"remote access", init_remote},
          {"tool jobs", start_tool_jobs},
          {"trainer", start_trainer},
          {"remote listener", open_remote}};
}

tw::Result<void> Starter::start(State& state, const std::filesystem::path& data_dir,
                                const std::vector<StartStep>& steps) {
  if (started_.exchange(true)) return {};
  state.data_dir = data_dir;
  state.events = make_event_sink(state.shell, state.remote);
  state.client_events = make_client_event_sink(state.shell, state.remote);
  for (const auto& step : steps)
    if (auto done = step.run(state); !done) return done;
  return {};
}

tw::Result<void> start(State& state, const std::filesystem::path& data_dir) {
  static Starter process_starter;
  return process_starter.start(state, data_dir, start_steps());
}

tw::Result<void> setup(State& state) {
  auto dir = data_dir(state.shell);
  if (!dir) return std::unexpected(dir.error());
  wipe::apply_pending(*dir);
  logfile::attach(*dir);
  TW_LOG_INFO("tarnwick", "data folder: {} ({} version)", dir->string(), "release");
  return start(state, *dir);
}

void log_run_event(const shell::RunEvent& event) {
  using Kind = shell::RunEvent::Kind;
  switch (event.kind) {
    case Kind::exit_requested:
      if (event.exit_code) TW_LOG_INFO("tarnwick", "exit requested: app.exit({})", *event.exit_code);
      else TW_LOG_INFO("tarnwick", "exit requested: the last window was closed");
      break;
    case Kind::exit: TW_LOG_INFO("tarnwick", "exit: shutting down"); break;
    case Kind::window_close_requested:
      TW_LOG_INFO("tarnwick", "window '{}': close requested (by the user or the system)", event.window);
      break;
    case Kind::window_destroyed: TW_LOG_INFO("tarnwick", "window '{}' destroyed", event.window); break;
  }
}

}  // namespace tw::app
