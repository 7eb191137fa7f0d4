#include "net/sleep.h"

#include "net/wait_core.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace asio = boost::asio;

namespace tw::net {

namespace {

struct VirtualSleep : detail::WaitCore {
  bool fired = false;  // under mutex()
};

asio::awaitable<void> virtual_sleep_until(base::Clock& clock, int64_t deadline_ms) {
  auto sleep = std::make_shared<VirtualSleep>();
  std::weak_ptr<VirtualSleep> weak = sleep;
  const uint64_t token = clock.call_at(deadline_ms, [weak] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex());
      s->fired = true;
      s->wake_all(0);
    }
  });
  try {
    co_await sleep->wait(0, [&] { return sleep->fired; });
  } catch (...) {
    clock.cancel(token);
    throw;
  }
}

asio::awaitable<void> real_sleep(int64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(std::max<int64_t>(ms, 0)));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> sleep_until(base::Clock& clock, int64_t deadline_ms) {
  if (clock.is_virtual()) return virtual_sleep_until(clock, deadline_ms);
  return real_sleep(deadline_ms - clock.steady_ms());
}

asio::awaitable<bool> sleep_unless(base::Clock& clock, int64_t ms, int64_t step_ms, std::function<bool()> stop) {
  const int64_t step = std::max<int64_t>(1, step_ms);
  for (int64_t waited = 0; waited < ms; waited += step) {
    if (stop()) co_return false;
    co_await sleep_for(clock, std::min(step, ms - waited));
  }
  co_return !stop();
}

asio::awaitable<void> sleep_for(base::Clock& clock, int64_t ms) {
  // On a real clock the timer takes the duration itself, so millisecond truncation of steady_ms
  // cannot end the sleep early.
  if (clock.is_virtual()) return virtual_sleep_until(clock, clock.steady_ms() + std::max<int64_t>(ms, 0));
  return real_sleep(ms);
}

Interval::Interval(base::Clock& clock, int64_t period_ms)
    : clock_(clock), period_ms_(std::max<int64_t>(period_ms, 1)), next_ms_(clock.steady_ms()) {}

asio::awaitable<int64_t> Interval::tick() {
  const int64_t due = next_ms_;
  co_await sleep_until(clock_, due);  // a tick already due passes at once (the first one always is)
  const int64_t now = clock_.steady_ms();
  next_ms_ = due + period_ms_;
  // Late: skip the grid points already passed, keep the phase.
  if (next_ms_ < now) next_ms_ += ((now - next_ms_) / period_ms_ + 1) * period_ms_;
  co_return due;
}

void Interval::reset() { next_ms_ = clock_.steady_ms() + period_ms_; }

}  // namespace tw::net
