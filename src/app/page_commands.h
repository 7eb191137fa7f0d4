// The page's own small commands: the liveness check and the forwarding of its script errors.
#pragma once

#include <string>
#include <string_view>

namespace tw::app::page {

// "pong"
std::string ping();

// Writes "[js:{level}] {msg}" as one line to standard error (never to the day file).
void log_js(std::string_view level, std::string_view msg);
std::string js_log_line(std::string_view level, std::string_view msg);

}  // namespace tw::app::page
