// The injectable clock. Production code reads time through a Clock so that tests can run waits of
// minutes in virtual time. Asynchronous sleeps on top of it live in net/ (net::sleep_for).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tw::base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock: milliseconds since the Unix epoch, UTC.
  virtual int64_t now_ms() const = 0;
  // Monotonic milliseconds from an arbitrary origin; deadlines of sleeps are taken on this scale.
  virtual int64_t steady_ms() const = 0;
  // True for a clock whose time only moves when a test moves it. Sleeps on such a clock register
  // a wake-up with call_at instead of arming a real timer.
  virtual bool is_virtual() const { return false; }
  // Virtual clocks only: calls `wake` (on the thread that advances the clock) once steady time
  // reaches `deadline_ms`; a deadline already reached wakes at once. Returns a token for cancel.
  virtual uint64_t call_at(int64_t deadline_ms, std::function<void()> wake);
  // Virtual clocks only: drops a pending wake-up; true when it had not fired yet.
  virtual bool cancel(uint64_t token);
};

// The process clock: system_clock for the wall time, steady_clock for the monotonic time.
Clock& system_clock();

// A clock for tests. Both scales start at the given wall time and move only through set/advance.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(int64_t start_ms = 1'700'000'000'000);

  int64_t now_ms() const override;
  int64_t steady_ms() const override;
  bool is_virtual() const override { return true; }
  uint64_t call_at(int64_t deadline_ms, std::function<void()> wake) override;
  bool cancel(uint64_t token) override;

  // Moves time forward by `ms`, firing every wake-up that falls due, in deadline order, each at its
  // own deadline (so a wake-up that registers a new one inside the step is honoured).
  void advance(int64_t ms);
  // Number of wake-ups waiting; lets a test wait until a task has gone to sleep.
  size_t pending() const;
  // Number of wake-ups waiting for exactly this steady time; lets a test wait for one given sleep
  // while other tasks come and go.
  size_t pending_at(int64_t steady_deadline_ms) const;
  // Number of wake-ups due within `ms` from now; lets a test wait for a short sleep while tasks that
  // sleep far longer come and go.
  size_t pending_within(int64_t ms) const;

 private:
  mutable std::mutex mutex_;
  int64_t now_;
  uint64_t next_token_ = 1;
  std::multimap<int64_t, std::pair<uint64_t, std::function<void()>>> waiters_;
};

}  // namespace tw::base
