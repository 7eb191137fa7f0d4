// Helpers for this module's tests (not part of the library).
#pragma once

#include "net/runtime.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tw::net::testing {

// Polls `condition` until it holds or `limit` passes; for waiting on work that runs on other threads.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Occupies every worker of a Runtime until release(), so that a test can line up events (an abort,
// a hand-off) that the workers then process in a known order.
class WorkerHog {
 public:
  explicit WorkerHog(Runtime& rt) : flags_(std::make_shared<Flags>()) {
    for (int i = 0; i < rt.workers(); ++i) {
      rt.spawn([](std::shared_ptr<Flags> f) -> Task<void> {
        ++f->busy;
        while (!f->released) std::this_thread::yield();
        co_return;
      }(flags_));
    }
    ready_ = eventually([&] { return flags_->busy == rt.workers(); });
  }
  ~WorkerHog() { release(); }
  bool ready() const { return ready_; }
  void release() { flags_->released = true; }

 private:
  struct Flags {
    std::atomic<int> busy{0};
    std::atomic<bool> released{false};
  };
  std::shared_ptr<Flags> flags_;
  bool ready_ = false;
};

}  // namespace tw::net::testing
