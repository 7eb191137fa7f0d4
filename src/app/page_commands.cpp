#include "app/page_commands.h"

#include <unistd.h>

#include <cerrno>

namespace tw::app::page {

std::string ping() { return "pong"; }

std::string js_log_line(std::string_view level, std::string_view msg) {
  std::string line = "[js:";
  line.append(level).append("] ").append(msg).push_back('\n');
  return line;
}

void log_js(std::string_view level, std::string_view msg) {
  // One write per line, so lines of concurrent calls and of the logger never interleave.
  const std::string line = js_log_line(level, msg);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tw::app::page
