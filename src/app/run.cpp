#include "app/run.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/data_dir.h"
#include "app/logfile.h"
#include "app/registry.h"
#include "base/free_memory.h"
#include "app/start.h"
#include "hub/hub.h"
#include "net/runtime.h"
#include "shell/browser/browser_shell.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace tw::app {

namespace {
// TARNWICK_IO_THREADS sets the run time's number of I/O workers; anything but a count of 1 to 64 keeps
// the default (one per hardware thread). Fewer workers wake each other less and cut a calm market's
// CPU by about a fifth, but on a machine busy with other work the process's share of the cores follows
// its runnable threads, and with half the workers a cascade's latency tail grew several times over.
net::RuntimeConfig runtime_config() {
  net::RuntimeConfig config;
  if (const char* text = std::getenv("TARNWICK_IO_THREADS"); text && *text) {
    std::string_view value(text);
    int count = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error == std::errc{} && end == value.data() + value.size() && count >= 1 && count <= 64) config.workers = count;
  }
  return config;
}
}  // namespace

int run(int argc, char** argv) {
  base::keep_large_blocks_apart();
  shell::prepare_process();
  logfile::init();

  CLI::App cli{"Tarnwick: order-flow terminal"};
  bool open_browser = false;
  cli.add_flag("--browser", open_browser, "serve the page to the default browser instead of opening the window");
  CLI11_PARSE(cli, argc, argv);

  // The native window when there is a display to show it on; else the page is served on 127.0.0.1.
  std::unique_ptr<shell::Shell> shell;
  if (!open_browser && shell::gtk::display_available()) {
    shell::gtk::Options options;
    options.argv.assign(argv, argv + argc);
    options.web_storage = [](const shell::Shell& s) {
      auto dir = data_dir(s);
      return dir ? *dir / "webview" : std::filesystem::path();
    };
    shell = shell::gtk::make_gtk_shell(app_context(), std::move(options));
  } else {
    shell::browser::Options options;
    options.open_browser = open_browser;
    options.argv.assign(argv, argv + argc);
    shell = shell::browser::make_browser_shell(app_context(), std::move(options));
  }

  // Copies with a data folder of their own may run side by side; otherwise one copy per user.
  if (!data_dir_overridden() && !shell->claim_single_instance()) return 0;

  auto runtime = std::make_unique<net::Runtime>(runtime_config());
  State state(*shell, *runtime);
  Matcher matcher(commands(), state);
  shell->on_setup([&state] { return setup(state); });
  shell->on_command([&matcher](const shell::Call& call) { return matcher(call); });
  shell->on_run_event(log_run_event);
  const int code = shell->run();
  // Tasks still running may hold the state and the event sink: end them before either goes. The
  // terminal database closes last, when the state goes, after its writer stored every queued trade.
  if (state.hub) state.hub->stop();
  state.remote_access.reset();  // its server's sockets belong to the run time
  state.jobs.reset();           // its jobs hold handles of tasks of the run time
  runtime.reset();
  state.hub.reset();
  return code;
}

}  // namespace tw::app
