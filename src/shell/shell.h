// The platform's web-view shell as the rest of the application sees it: it runs the event loop on
// the main thread, hands the page's command calls to one handler, carries events to the page and
// offers the few platform services the backend needs (notifications, folders, links, keeping the
// machine awake, one running copy, restart).
//
// Two shells implement it: the browser shell (browser/), which serves the page to a local browser
// over 127.0.0.1, and the native window. Both give the page the same page interface (invoke a
// command with JSON arguments, listen to events), so the page behaves the same in either.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/context.h"

namespace tw::shell {

// The one answer to one page call. Copies share the call: the first answer is sent, later ones are
// dropped. A call whose last copy goes away unanswered is rejected with "the command gave no answer".
// Answering is thread-safe and never waits for the page.
class Reply {
 public:
  // How the shell delivers an answer: a value (ok) or an error text.
  using Deliver = std::function<void(const nlohmann::json* value, std::string_view error)>;

  explicit Reply(Deliver deliver);
  void resolve(const nlohmann::json& value) const;
  void reject(std::string_view message) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One command call from the page.
struct Call {
  std::string name;
  std::shared_ptr<const nlohmann::json> args;  // always a JSON object
  Reply reply;
};

// What happens to the running application; the run-event handler only observes.
struct RunEvent {
  enum class Kind { exit_requested, exit, window_close_requested, window_destroyed };
  Kind kind;
  std::optional<int> exit_code;  // exit_requested: set by exit(code), empty when the last window closed
  std::string window;            // window events: the window's label
};

class Shell {
 public:
  // Gets every page call on the main thread. Returns false when the name is not a command; the
  // shell then rejects the call with "Command {name} not found".
  using CommandHandler = std::function<bool(const Call& call)>;
  // Runs once on the main thread when the page's window exists, before any page call is handled.
  // An error stops the application.
  using SetupHook = std::function<tw::Result<void>()>;
  using RunEventHandler = std::function<void(const RunEvent& event)>;

  virtual ~Shell() = default;

  virtual void on_command(CommandHandler handler) = 0;
  virtual void on_setup(SetupHook hook) = 0;
  virtual void on_run_event(RunEventHandler handler) = 0;

  // Runs the event loop on the calling (main) thread until the application exits; returns the
  // process exit status. A failed set-up prints "Failed to setup app: error encountered during
  // setup hook: {e}" to standard error and returns 1.
  virtual int run() = 0;

  // Thread-safe: runs `task` on the main thread, one task at a time, in order.
  virtual void post_main(std::function<void()> task) = 0;
  // Thread-safe: asks the event loop to end with `code`.
  virtual void exit(int code) = 0;

  // Thread-safe, never waits for the page: sends the event to every listener of that name.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Thread-safe, never waits: shows a system notification; failures are dropped (and logged).
  virtual void notify(std::string_view title, std::string_view body) = 0;

  // The per-user application-data folder of the application's identifier.
  virtual tw::Result<std::filesystem::path> app_data_dir() const = 0;
  virtual tw::Result<std::filesystem::path> downloads_dir() const = 0;

  // Opens an http or https address in the user's browser; other schemes are refused.
  virtual tw::Result<void> open_link(std::string_view url) = 0;
  // Keeps the machine from sleeping while on; off ends it. Idempotent.
  virtual tw::Result<void> keep_awake(bool on) = 0;

  // Makes this the one running copy of the application. When another copy runs already, hands the
  // start over to it (it shows itself) and returns false: the caller then ends at once.
  virtual bool claim_single_instance() = 0;

  // Replaces the running process by a fresh start of the application. Returns only on failure.
  virtual tw::Result<void> restart() = 0;
};

// Blocks the termination signals in every thread made from here on (the shell waits for them on
// its own) and ignores SIGPIPE. Call first thing in main, before any thread exists.
void prepare_process();

}  // namespace tw::shell
