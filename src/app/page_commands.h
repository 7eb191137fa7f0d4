// The page's own small commands: the liveness check and the forwarding of its script errors.
#pragma once

#include <string>
#include <string_view>

namespace tw::app::page {

// "pong"
std::string ping();

// The longest level or message text a line carries, in bytes; the rest is cut off.
inline constexpr size_t kJsLogMaxBytes = 4096;

// Writes "[js:{level}] {msg}" as one line to standard error (never to the day file). Both texts come
// from the page: each is cut at kJsLogMaxBytes (never inside a UTF-8 sequence) and its control
// characters are written as escapes (\n, \r, \t, \xHH), so one call is always one line.
void log_js(std::string_view level, std::string_view msg);
std::string js_log_line(std::string_view level, std::string_view msg);

}  // namespace tw::app::page
