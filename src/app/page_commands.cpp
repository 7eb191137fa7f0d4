#include "app/page_commands.h"
#include "base/os_io.h"

#include <unistd.h>

#include <cerrno>

namespace tw::app::page {

std::string ping() { return "pong"; }

namespace {

// The text cut to the byte limit, backing off to the start of a UTF-8 sequence.
std::string_view cut(std::string_view text) {
  if (text.size() <= kJsLogMaxBytes) return text;
  size_t end = kJsLogMaxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : cut(text)) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
}

}  // namespace

std::string js_log_line(std::string_view level, std::string_view msg) {
  std::string line = "[js:";
  append_escaped(line, level);
  line.append("] ");
  append_escaped(line, msg);
  line.push_back('\n');
  return line;
}

void log_js(std::string_view level, std::string_view msg) {
  // One write per line, so lines of concurrent calls and of the logger never interleave.
  const std::string line = js_log_line(level, msg);
  base::write_all(STDERR_FILENO, line);
}

}  // namespace tw::app::page
