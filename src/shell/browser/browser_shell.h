// The shell that serves the page to a local browser: an HTTP and WebSocket server on 127.0.0.1
// (page_server.h), the main thread running page calls and posted tasks one at a time, and the
// Linux platform services. It prints the page address on standard output as one line
//   Tarnwick page: http://127.0.0.1:PORT/?s=SECRET
// once set-up has succeeded, and with open_browser also opens it (xdg-open).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/shell.h"

namespace tw::shell::browser {

struct Options {
  bool open_browser = false;
  uint16_t port = 0;              // 0: a free port
  std::vector<std::string> argv;  // the command line, for restart
  std::FILE* out = stdout;        // where the address line goes
};

std::unique_ptr<Shell> make_browser_shell(Context context, Options options);

// The line that announces the page, without its line end.
std::string address_line(const std::string& address);

}  // namespace tw::shell::browser
