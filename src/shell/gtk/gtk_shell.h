// The native window: GTK 3 with a WebKitGTK web view showing the page (page_view.h). It runs the
// GTK main loop on the main thread; page calls reach the command handler there, and events and
// answers from any thread are carried to the page through the main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/context.h"
#include "shell/shell.h"

namespace tw::shell::gtk {

// True when a display is set (DISPLAY or WAYLAND_DISPLAY) and GTK could open it. Call on the main
// thread before the shell is made; GTK stays initialised afterwards.
bool display_available();

// What tests (and diagnostics) may do with the page once it has loaded. Main thread only.
class PageProbe {
 public:
  virtual ~PageProbe() = default;
  // Runs `body` as the body of an async function in the page and gives its value as JSON text
  // ("null" for undefined), or the script's error.
  virtual void run_script(std::string body, std::function<void(tw::Result<std::string>)> done) = 0;
  // Writes what the page shows as a PNG file.
  virtual void snapshot(std::filesystem::path png, std::function<void(tw::Result<void>)> done) = 0;
};

struct Options {
  std::vector<std::string> argv;  // the command line, for restart
  // Where the web view keeps the page's local storage and its cache, asked once set-up has
  // succeeded (so a pending wipe of the data folder has been applied). No function, or an empty
  // path, keeps nothing between runs.
  std::function<std::filesystem::path(const Shell&)> web_storage;
  // Called on the main thread every time the page has finished loading.
  std::function<void(PageProbe&)> on_page_loaded;
};

std::unique_ptr<Shell> make_gtk_shell(Context context, Options options);

}  // namespace tw::shell::gtk
