// A shell for tests: records what the application asks of it and runs main-thread tasks at once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "json/json.h"
#include "shell/shell.h"

namespace tw::app::testing {

// Each override that would touch the system does nothing or succeeds, except restart, which
// records itself and then fails, so callers' failure paths can be tested; emit, notify and restart
// append to the call log.
class TestShell final : public shell::Shell {
 public:
  struct Emitted {
    std::string name;
    nlohmann::json payload;
  };

  std::filesystem::path data_home;  // app_data_dir() = data_home / "dev.pellum.marrowfin"

  // Both readers return copies taken under the lock, so a test can read while other threads still
  // emit.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex);
    return events;
  }

  void on_command(CommandHandler) override {}
  void on_setup(SetupHook) override {}
  void on_run_event(RunEventHandler) override {}
  int run() override { return 0; }
  // Runs the task on the calling thread before returning, so work posted to the main thread is
  // finished when post_main returns.
  void post_main(std::function<void()> task) override { task(); }
  void exit(int) override {}
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    calls.push_back("emit " + std::string(event));
    events.push_back({std::string(event), payload});
  }
  void notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex);
    calls.push_back("notify " + std::string(title) + " | " + std::string(body));
  }
  tw::Result<std::filesystem::path> app_data_dir() const override {
    // With no data_home set, app_data_dir fails, which lets tests check that callers pass a
    // resolver's error on unchanged.
    if (data_home.empty()) return tw::fail("no home folder is known for this user");
    return data_home / "dev.pellum.marrowfin";
  }
  tw::Result<std::filesystem::path> downloads_dir() const override { return data_home / "Downloads"; }
  tw::Result<void> open_link(std::string_view) override { return {}; }
  tw::Result<void> keep_awake(bool) override { return {}; }
  bool claim_single_instance() override { return true; }
  tw::Result<void> restart() override {
    std::lock_guard lock(mutex);
    calls.push_back("restart");
    return tw::fail("could not restart: test shell");
  }

  // Guards calls and events, which emit, notify and restart may append to from any thread.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<Emitted> events;
};

}  // namespace tw::app::testing
