// The logging facade every module uses. It is deliberately light (fmt only): the process-wide
// logger behind it (standard error and the day files, app/logfile) is installed once at start.
// Until then records of level warn and above go to standard error unformatted.
//
//   TW_LOG_INFO("tarnwick::hub", "{} {}: stream down", src, symbol);
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace tw::log {

enum class Level : int { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// What a logger installed with set_backend must provide.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide backend; returns false (and changes nothing) when one is installed.
bool set_backend(Backend* backend);
Backend* backend();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tw::log

#define TW_LOG_ERROR(target, ...) ::tw::log::log(::tw::log::Level::error, target, __VA_ARGS__)
#define TW_LOG_WARN(target, ...) ::tw::log::log(::tw::log::Level::warn, target, __VA_ARGS__)
#define TW_LOG_INFO(target, ...) ::tw::log::log(::tw::log::Level::info, target, __VA_ARGS__)
#define TW_LOG_DEBUG(target, ...) ::tw::log::log(::tw::log::Level::debug, target, __VA_ARGS__)
#define TW_LOG_TRACE(target, ...) ::tw::log::log(::tw::log::Level::trace, target, __VA_ARGS__)
