// The process entry: installs the logger, builds the shell with its set-up hook and command
// matcher, and runs the event loop on the main thread until the application exits.
#pragma once

namespace tw::app {

// With a display the page is shown in the native window; without one, or with --browser, it is
// served on 127.0.0.1 (and --browser also opens it in the default browser).
int run(int argc, char** argv);

}  // namespace tw::app
