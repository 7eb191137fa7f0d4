/*
 * Routes records to one installed backend held in an atomic pointer. Until a backend is installed,
 * enabled passes only error and warn, and write prints level, target and message on one line of
 * standard error.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>

namespace tw::log {

namespace {
std::atomic<Backend*> g_backend{nullptr};
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "INFO";
}

// Compare-exchange from null lets only the first install succeed, even when threads race.
bool set_backend(Backend* b) {
  Backend* expected = nullptr;
  return g_backend.compare_exchange_strong(expected, b);
}

Backend* backend() { return g_backend.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) {
  if (auto* b = backend()) return b->enabled(level, target);
  // Levels are numbered from error 1 up to trace 5, so only error and warn pass.
  return level <= Level::warn;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (auto* b = backend()) return b->write(level, target, message);
  std::fprintf(stderr, "%.*s %.*s %.*s\n", int(level_name(level).size()), level_name(level).data(), int(target.size()),
               target.data(), int(message.size()), message.data());
}

}  // namespace tw::log
