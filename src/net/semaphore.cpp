#include "net/semaphore.h"

#include <algorithm>

#include "net/wait_core.h"

namespace tw::net {

namespace detail {
struct SemaphoreState : WaitCore {
  explicit SemaphoreState(unsigned levels) : WaitCore(levels), levels(levels) {}
  const unsigned levels;
  size_t permits = 0;  // under mutex(); never positive while someone waits

  // With mutex() held: someone waits at `level` or a more urgent one.
  bool waiting_up_to(unsigned level) const {
    for (unsigned l = 0; l <= level && l < levels; ++l)
      if (has_waiters(l)) return true;
    return false;
  }
  // With mutex() held: the permit goes to the oldest waiter of the most urgent level.
  bool wake_one() {
    for (unsigned l = 0; l < levels; ++l)
      if (wake_front(l)) return true;
    return false;
  }
  void release_locked(size_t n) {
    for (; n > 0; --n) {
      if (!wake_one()) {
        permits += n;
        return;
      }
    }
  }
};
}  // namespace detail

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Permit::release() {
  if (!state_) return;
  auto state = std::move(state_);
  std::lock_guard lock(state->mutex());
  state->release_locked(1);
}

Semaphore::Semaphore(size_t permits, unsigned levels)
    : state_(std::make_shared<detail::SemaphoreState>(levels == 0 ? 1 : levels)) {
  state_->permits = permits;
}

namespace {
boost::asio::awaitable<void> acquire_on(std::shared_ptr<detail::SemaphoreState> state, unsigned level) {
  level = std::min(level, state->levels - 1);
  auto take = [&] {
    if (state->permits == 0 || state->waiting_up_to(level)) return false;
    --state->permits;
    return true;
  };
  {
    std::lock_guard lock(state->mutex());
    if (take()) co_return;
  }
  // Either taken in `take` or handed over by a release: both leave us holding one permit.
  const bool wanted = co_await state->wait(level, take);
  if (!wanted) {
    std::lock_guard lock(state->mutex());
    state->release_locked(1);
    detail::throw_aborted();
  }
}
}  // namespace

boost::asio::awaitable<Permit> Semaphore::acquire(unsigned level) const { return acquire_permit(state_, level); }

boost::asio::awaitable<Permit> Semaphore::acquire_permit(std::shared_ptr<detail::SemaphoreState> state, unsigned level) {
  co_await acquire_on(state, level);
  co_return Permit(std::move(state));
}

std::optional<Permit> Semaphore::try_acquire() const {
  std::lock_guard lock(state_->mutex());
  if (state_->permits == 0 || state_->waiting_up_to(state_->levels - 1)) return std::nullopt;
  --state_->permits;
  return Permit(state_);
}

void Semaphore::add_permits(size_t n) const {
  std::lock_guard lock(state_->mutex());
  state_->release_locked(n);
}

size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex());
  return state_->permits;
}

size_t Semaphore::waiting() const {
  std::lock_guard lock(state_->mutex());
  size_t n = 0;
  for (unsigned l = 0; l < state_->levels; ++l) n += state_->waiters(l);
  return n;
}

}  // namespace tw::net
