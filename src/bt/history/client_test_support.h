// What the trainer's client and ingest tests share: a virtual clock that records every wait and can
// jump to the next one, an HTTP client that counts requests in flight, and running a coroutine to
// its end while the test thread moves time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "net/http.h"
#include "net/http_client.h"
#include "net/runtime.h"

namespace tw::bt::testing {

// A virtual clock whose sleeps are listed (as lengths from the moment they were asked for) and which
// jumps to the earliest pending wake-up on `step`.
class StepClock final : public base::Clock {
 public:
  int64_t now_ms() const override { return inner_.now_ms(); }
  int64_t steady_ms() const override { return inner_.steady_ms(); }
  bool is_virtual() const override { return true; }
  uint64_t call_at(int64_t deadline_ms, std::function<void()> wake) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(deadline_ms - inner_.steady_ms());
    const uint64_t token = inner_.call_at(deadline_ms, std::move(wake));
    pending_[token] = deadline_ms;
    return token;
  }
  bool cancel(uint64_t token) override {
    std::lock_guard lock(mutex_);
    pending_.erase(token);
    return inner_.cancel(token);
  }
  // Moves to the earliest wake-up still pending; false when none is.
  bool step() {
    int64_t target = 0;
    {
      std::lock_guard lock(mutex_);
      // Wake-ups that fired are no longer pending in the inner clock.
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second <= inner_.steady_ms()) it = pending_.erase(it);
        else ++it;
      }
      if (pending_.empty()) return false;
      target = pending_.begin()->second;
      for (const auto& [token, deadline] : pending_) target = std::min(target, deadline);
    }
    inner_.advance(target - inner_.steady_ms());
    return true;
  }
  void advance(int64_t ms) { inner_.advance(ms); }
  size_t pending() const { return inner_.pending(); }
  std::vector<int64_t> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  void clear_waits() {
    std::lock_guard lock(mutex_);
    waits_.clear();
  }

 private:
  base::VirtualClock inner_;
  mutable std::mutex mutex_;
  std::vector<int64_t> waits_;
  std::map<uint64_t, int64_t> pending_;
};

// Passes requests to the real curl client and keeps count of those in flight, with the clock's
// steady time at each start.
class CountingHttp final : public net::HttpClient {
 public:
  explicit CountingHttp(base::Clock& clock) : clock_(clock) {
    auto made = net::CurlHttpClient::create({});
    if (!made) throw std::runtime_error("curl");
    inner_ = *made;
  }
  boost::asio::awaitable<Result<net::HttpResponse>> request(net::HttpRequest request) override {
    {
      std::lock_guard lock(mutex_);
      const int now = ++in_flight_;
      max_in_flight_ = std::max(max_in_flight_, now);
      starts_.push_back({request.url, clock_.steady_ms()});
      user_agents_.push_back(request.user_agent);
    }
    // Counted out also when the request is aborted and unwinds.
    struct Leave {
      CountingHttp& self;
      ~Leave() {
        std::lock_guard lock(self.mutex_);
        --self.in_flight_;
      }
    } leave{*this};
    auto out = co_await inner_->request(std::move(request));
    co_return out;
  }
  int in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }
  int max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  std::vector<std::pair<std::string, int64_t>> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return starts_.size();
  }
  std::vector<std::string> user_agents() const {
    std::lock_guard lock(mutex_);
    return user_agents_;
  }

 private:
  base::Clock& clock_;
  std::shared_ptr<net::CurlHttpClient> inner_;
  mutable std::mutex mutex_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  std::vector<std::pair<std::string, int64_t>> starts_;
  std::vector<std::string> user_agents_;
};

inline net::Runtime& runtime() {
  static net::Runtime rt({.workers = 4, .blocking_threads = 2});
  return rt;
}

// Runs `task` to its end on the run time, stepping the clock whenever the work sleeps. Waits that
// overlap requests in flight (several tasks at once) are stepped as they come.
template <class T>
T drive(StepClock& clock, net::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  struct Box {
    std::atomic<bool> done{false};
    std::optional<T> value;
  };
  auto box = std::make_shared<Box>();
  runtime().spawn([](net::Task<T> t, std::shared_ptr<Box> b) -> net::Task<void> {
    b->value.emplace(co_await std::move(t));
    b->done.store(true);
  }(std::move(task), box));
  const auto end = std::chrono::steady_clock::now() + limit;
  int idle = 0;
  while (!box->done.load()) {
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("drive: the task did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A sleep is stepped only when it has been pending a little while, so requests in flight land first.
    if (clock.pending() > 0) {
      if (++idle >= 3) {
        clock.step();
        idle = 0;
      }
    } else {
      idle = 0;
    }
  }
  return std::move(*box->value);
}

}  // namespace tw::bt::testing
