// Test helpers for the gateway: running coroutines on a Runtime while the test thread moves a
// VirtualClock, and catching log lines.
#pragma once

#include "base/clock.h"
#include "base/log.h"
#include "net/runtime.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::reliability::testing {

// Polls `pred` in real time (the tasks run on worker threads) until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The result of a spawned coroutine, filled in when it ends.
template <class T>
struct Outcome {
  std::atomic<bool> done{false};
  std::optional<T> value;
  net::TaskHandle task;
};

template <class T>
std::shared_ptr<Outcome<T>> start(net::Runtime& rt, net::Task<T> work) {
  auto out = std::make_shared<Outcome<T>>();
  out->task = rt.spawn([](net::Task<T> w, std::shared_ptr<Outcome<T>> o) -> net::Task<void> {
    o->value.emplace(co_await std::move(w));
    o->done.store(true);
  }(std::move(work), out));
  return out;
}

// Waits until `n` sleeps are registered on the virtual clock.
inline bool sleepers(base::VirtualClock& clock, size_t n) {
  return eventually([&] { return clock.pending() >= n; });
}

// Records every log line; installed once per test process.
class LogCapture final : public log::Backend {
 public:
  static LogCapture& install() {
    static LogCapture capture;
    static const bool installed = log::set_backend(&capture);
    (void)installed;
    capture.clear();
    return capture;
  }
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(target), std::string(message)});
  }
  bool has(log::Level level, std::string_view message) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (l.level == level && l.message == message && l.target == "tarnwick::reliability::limiter") return true;
    }
    return false;
  }
  size_t count_containing(std::string_view part) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.message.find(part) != std::string::npos;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace tw::reliability::testing
