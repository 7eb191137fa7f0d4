// Set-up and the start of the services.
//
// Set-up runs once on the main thread when the page's window exists, before any page call is
// answered: resolve the data folder, apply a pending wipe, attach the day log, log
// "data folder: {dir} (release version)", then start the services.
//
// Starting the services happens once per process (a second call succeeds and does nothing): the
// event sink is made, then each start-up step runs in its order; the first failing step's message
// fails the start.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "base/error.h"

namespace tw::shell {
struct RunEvent;
}

namespace tw::app {

struct StartStep {
  std::string_view name;
  std::function<tw::Result<void>(State&)> run;
};

// The services' start-up steps, in their order.
std::vector<StartStep> start_steps();

class Starter {
 public:
  tw::Result<void> start(State& state, const std::filesystem::path& data_dir, const std::vector<StartStep>& steps);
  bool started() const { return started_.load(); }

 private:
  std::atomic<bool> started_{false};
};

// The process's start, with the process-wide start-once flag.
tw::Result<void> start(State& state, const std::filesystem::path& data_dir);

// The set-up hook.
tw::Result<void> setup(State& state);

// The run-event handler: logs the end of the application, never holds it up.
void log_run_event(const shell::RunEvent& event);

}  // namespace tw::app
