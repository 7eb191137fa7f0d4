// Helpers of this module's tests: a run time with a virtual clock, the fake Binance, a gateway over
// it and sampler dependencies pointing at it.
#pragma once

#include "base/clock.h"
#include "book/book_deps.h"
#include "fakes/binance_book_fake.h"
#include "net/runtime.h"
#include "reliability/limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "fakes/temp_dir.h"

namespace tw::book::testing {

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reconnect waits as the task reports them, read from the test thread.
class Waits {
 public:
  void add(int64_t ms) {
    std::lock_guard lock(mutex_);
    waits_.push_back(ms);
  }
  std::vector<int64_t> get() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  size_t size() const { return get().size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<int64_t> waits_;
};

struct BookRig {
  BookRig() {
    auto made = reliability::Rest::create({}, clock);
    if (!made) throw std::runtime_error(made.error().message);
    rest = *made;
    deps.rest = rest;
    deps.runtime = &rt;
    deps.clock = &clock;
    deps.books = std::make_shared<Books>();
    deps.rest_base = fake.rest_base();
    deps.ws_base = fake.ws_base();
    deps.tick_size = [](std::string_view symbol) { return symbol == "BTCUSDT" ? 0.1 : 0.0; };
    deps.config.connect_timeout_ms = 2'000;
    deps.on_wait = [this](std::string_view, int64_t ms) { waits.add(ms); };
  }

  fakes::BinanceBookFake fake;
  base::VirtualClock clock;
  std::shared_ptr<reliability::Rest> rest;
  Waits waits;
  BookDeps deps;
  // Last, so that its tasks are gone before what they use.
  net::Runtime rt;
};

using TempDir = tw::fakes::TempDir;

}  // namespace tw::book::testing
