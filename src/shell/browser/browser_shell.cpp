/*
 * Runs the application as a local server whose page is opened in a browser. run binds the page
 * server, runs the setup hook, starts a signal watcher and the server thread, prints the address
 * and then drives the main loop. Page calls arrive on the server thread and are posted, like any
 * other task, into a mutex-guarded queue that the main thread drains one task at a time until an
 * exit code is set. Termination signals and exit() both set that code, and the first code set is
 * the one kept.
 */
#include "shell/browser/browser_shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "json/json.h"
#include "shell/browser/page_server.h"
#include "shell/desktop_shell.h"
#include "shell/process.h"
#include "shell/single_instance.h"

namespace tw::shell::browser {

namespace {

constexpr std::string_view kTarget = "tarnwick::shell";

// Waits for the termination signals (blocked by prepare_process) and reports each one.
class SignalWatch {
 public:
  // If either descriptor cannot be opened, no thread starts and signals go unwatched; the
  // destructor still closes whichever descriptor was opened.
  explicit SignalWatch(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    signal_fd_ = open_exit_signal_fd();
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ >= 0 && stop_fd_ >= 0) thread_ = std::thread([this] { loop(); });
  }
  ~SignalWatch() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof(one));
      thread_.join();
    }
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

 private:
  void loop() {
    for (;;) {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      // A failed poll, for example one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      // Stop is checked first, so a pending signal is not reported once stopping has begun.
      if (fds[1].revents) return;
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof(info)) == sizeof(info)) on_signal_(static_cast<int>(info.ssi_signo));
    }
  }

  std::function<void(int)> on_signal_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

class BrowserShell final : public DesktopShell {
 public:
  BrowserShell(Context context, Options options)
      : DesktopShell(std::move(context)),
        options_(std::move(options)),
        server_(context_, [this](Call call) { deliver(std::move(call)); }) {}

  ~BrowserShell() override { server_.stop(); }

  void on_command(CommandHandler handler) override { command_handler_ = std::move(handler); }
  void on_setup(SetupHook hook) override { setup_ = std::move(hook); }
  void on_run_event(RunEventHandler handler) override { run_event_ = std::move(handler); }

  int run() override {
    // Listening comes before the setup hook, so the port is already bound while the hook runs;
    // nothing is served until start.
    if (auto listening = server_.listen(options_.port); !listening) {
      std::fprintf(stderr, "could not serve the page: %s\n", listening.error().message.c_str());
      return 1;
    }
    if (setup_) {
      if (auto ok = setup_(); !ok) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     ok.error().message.c_str());
        return 1;
      }
    }
    // This exit is the class's member, not the C library function: it records code 0 and wakes the
    // main loop from the watcher thread.
    SignalWatch signals([this](int sig) {
      TW_LOG_DEBUG(kTarget, "signal {} received", sig);
      exit(0);
    });
    server_.start();
    const std::string address = server_.address();
    std::fprintf(options_.out, "%s\n", address_line(address).c_str());
    std::fflush(options_.out);
    if (options_.open_browser) {
      if (auto opened = open_link(address); !opened)
        TW_LOG_WARN(kTarget, "could not open a browser: {}", opened.error().message);
    }
    // Blocks until an exit code is set; tasks still queued at that moment are not run.
    const int code = main_loop();
    observe({RunEvent::Kind::exit_requested, code, {}});
    observe({RunEvent::Kind::exit, std::nullopt, {}});
    server_.stop();
    return code;
  }

  void post_main(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  void exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      // Only the first code is kept; later calls just wake the loop again.
      if (!exit_code_) exit_code_ = code;
    }
    wake_.notify_one();
  }

  void emit(std::string_view event, const nlohmann::json& payload) override { server_.broadcast(event, payload); }

  bool claim_single_instance() override {
    auto claim = SingleInstance::claim(context_.identifier, [this] {
      TW_LOG_INFO(kTarget, "another copy was started; it was pointed at this one");
      // Before listen the port is 0, so the other copy is answered with an empty address.
      const std::string address = server_.port() ? server_.address() : std::string();
      if (options_.open_browser && !address.empty()) (void)open_link(address);
      return address;
    });
    if (claim.owner) {
      instance_ = std::move(claim.owner);
      return true;
    }
    if (!claim.running) return true;  // no check possible: go on alone
    const std::string& address = *claim.running;
    std::fprintf(options_.out, "Tarnwick is already running.\n");
    if (!address.empty()) {
      std::fprintf(options_.out, "%s\n", address_line(address).c_str());
      if (options_.open_browser) (void)open_link(address);
    }
    std::fflush(options_.out);
    return false;
  }

  tw::Result<void> restart() override {
    TW_LOG_INFO(kTarget, "restarting");
    return exec_self(options_.argv);
  }

 private:
  // Server thread: every call goes to the main thread, where the command handler sees it.
  void deliver(Call call) {
    post_main([this, call = std::move(call)] {
      bool handled = false;
      try {
        // A handler that returns false, or no handler at all, leaves the call unhandled, and it is
        // rejected below.
        handled = command_handler_ && command_handler_(call);
      } catch (const std::exception& e) {
        TW_LOG_ERROR(kTarget, "command {} failed: {}", call.name, e.what());
        call.reply.reject("internal error: " + std::string(e.what()));
        return;
      }
      if (!handled) call.reply.reject("Command " + call.name + " not found");
    });
  }

  int main_loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // Exit takes precedence over queued tasks. The task runs after the lock is released, so it
        // may post more tasks or call exit without deadlocking.
        wake_.wait(lock, [&] { return exit_code_.has_value() || !tasks_.empty(); });
        if (exit_code_) return *exit_code_;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  void observe(const RunEvent& event) {
    if (run_event_) run_event_(event);
  }

  Options options_;
  PageServer server_;
  CommandHandler command_handler_;
  SetupHook setup_;
  RunEventHandler run_event_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

std::string address_line(const std::string& address) { return "Tarnwick page: " + address; }

std::unique_ptr<Shell> make_browser_shell(Context context, Options options) {
  return std::make_unique<BrowserShell>(std::move(context), std::move(options));
}

}  // namespace tw::shell::browser
