// Sleeps and interval timers on the injectable clock. On the process clock they arm a steady_timer;
// on a virtual clock (tests) they register a wake-up with Clock::call_at that resumes the sleeper on
// its own executor when the test advances time. Either way an abort of the sleeping task ends the
// sleep at once with operation_aborted (thrown) and drops the pending wake-up.
#pragma once

#include "base/clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>

namespace tw::net {

// Waits `ms` milliseconds of the clock's steady time (0 or less: only passes through the executor).
boost::asio::awaitable<void> sleep_for(base::Clock& clock, int64_t ms);
// Waits until the clock's steady time reaches `deadline_ms` (Clock::steady_ms scale).
boost::asio::awaitable<void> sleep_until(base::Clock& clock, int64_t deadline_ms);
// Waits `ms` in steps of `step_ms` (at least 1), asking `stop` before each step and at the end, so a
// stop shows within a step even when the wait is long; false when `stop` answered true.
boost::asio::awaitable<bool> sleep_unless(base::Clock& clock, int64_t ms, int64_t step_ms,
                                          std::function<bool()> stop);

// Ticks on a fixed grid of the clock's steady time: the first tick() returns at once, the next ones
// at start + period, start + 2 x period, ... A tick asked for late fires at once, but the ones missed
// meanwhile do not follow in a burst: the next is the first grid point still ahead. Used by one task
// at a time.
class Interval {
 public:
  Interval(base::Clock& clock, int64_t period_ms);

  // Waits for the next tick; returns its scheduled steady time.
  boost::asio::awaitable<int64_t> tick();
  // The next tick comes one period from now.
  void reset();
  int64_t period_ms() const { return period_ms_; }

 private:
  base::Clock& clock_;
  int64_t period_ms_;
  int64_t next_ms_;
};

}  // namespace tw::net
