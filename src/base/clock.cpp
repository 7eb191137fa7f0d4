/*
 * Provides the real process clock and a virtual clock for tests. The base Clock gives call_at and
 * cancel defaults that schedule nothing. VirtualClock keeps its pending wake-ups in a multimap
 * ordered by deadline, guarded by one mutex. advance walks that map, moves time to each deadline
 * in turn and runs the callback with the mutex released, so a callback may read the time or
 * register new wake-ups.
 */
#include "base/clock.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>

namespace tw::base {

// Real clocks do not schedule: token 0 is returned and the callback is never called.
uint64_t Clock::call_at(int64_t, std::function<void()>) { return 0; }
bool Clock::cancel(uint64_t) { return false; }

namespace {
class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  int64_t steady_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

// Function-local static, so the process has one instance, built on first use.
Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

VirtualClock::VirtualClock(int64_t start_ms) : now_(start_ms) {}

int64_t VirtualClock::now_ms() const {
  std::lock_guard lock(mutex_);
  return now_;
}

int64_t VirtualClock::steady_ms() const { return now_ms(); }

// Tokens start at 1 and grow with every call, including calls that fire at once; e.g. at time 100,
// call_at(50, ...) runs its callback on the calling thread before returning, with the lock
// released.
uint64_t VirtualClock::call_at(int64_t deadline_ms, std::function<void()> wake) {
  std::unique_lock lock(mutex_);
  uint64_t token = next_token_++;
  if (deadline_ms <= now_) {
    lock.unlock();
    wake();
    return token;
  }
  // Equal deadlines fire in order of registration, since a multimap inserts after existing equal
  // keys.
  waiters_.emplace(deadline_ms, std::make_pair(token, std::move(wake)));
  return token;
}

// Linear search, since the map is keyed by deadline, not token; a token that already fired or was
// cancelled gives false.
bool VirtualClock::cancel(uint64_t token) {
  std::lock_guard lock(mutex_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->second.first == token) {
      waiters_.erase(it);
      return true;
    }
  }
  return false;
}

void VirtualClock::advance(int64_t ms) {
  std::unique_lock lock(mutex_);
  // Negative steps count as zero, so time never goes back.
  const int64_t target = now_ + (ms > 0 ? ms : 0);
  while (!waiters_.empty() && waiters_.begin()->first <= target) {
    auto node = waiters_.extract(waiters_.begin());
    if (node.key() > now_) now_ = node.key();
    auto wake = std::move(node.mapped().second);
    // The lock is released around the callback so it can call back into the clock; the loop
    // re-reads the start of the map afterwards, so a wake-up registered inside the step with a
    // deadline up to the target fires in the same advance.
    lock.unlock();
    wake();
    lock.lock();
  }
  // Time ends on the target even when no wake-up was due there.
  now_ = target;
}

size_t VirtualClock::pending() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

size_t VirtualClock::pending_at(int64_t steady_deadline_ms) const {
  std::lock_guard lock(mutex_);
  return waiters_.count(steady_deadline_ms);
}

size_t VirtualClock::pending_within(int64_t ms) const {
  std::lock_guard lock(mutex_);
  // Counts deadlines up to and including now + ms; at 1000 with a wake-up at 1500, ms 499 gives 0
  // and ms 500 gives 1.
  return static_cast<size_t>(std::distance(waiters_.begin(), waiters_.upper_bound(now_ + std::max<int64_t>(0, ms))));
}

}  // namespace tw::base
