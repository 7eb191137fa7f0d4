#include "net/semaphore.h"

#include "net/wait_core.h"

namespace tw::net {

namespace detail {
struct SemaphoreState : WaitCore {
  size_t permits = 0;  // under mutex(); never positive while someone waits

  // With mutex() held: the permit goes to the oldest waiter when there is one.
  void release_locked(size_t n) {
    for (; n > 0; --n) {
      if (!wake_front(0)) {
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

Semaphore::Semaphore(size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
  state_->permits = permits;
}

namespace {
boost::asio::awaitable<void> acquire_on(std::shared_ptr<detail::SemaphoreState> state) {
  auto take = [&] {
    if (state->permits == 0 || state->has_waiters(0)) return false;
    --state->permits;
    return true;
  };
  {
    std::lock_guard lock(state->mutex());
    if (take()) co_return;
  }
  // Either taken in `take` or handed over by a release: both leave us holding one permit.
  const bool wanted = co_await state->wait(0, take);
  if (!wanted) {
    std::lock_guard lock(state->mutex());
    state->release_locked(1);
    detail::throw_aborted();
  }
}
}  // namespace

boost::asio::awaitable<Permit> Semaphore::acquire() const { return acquire_permit(state_); }

boost::asio::awaitable<Permit> Semaphore::acquire_permit(std::shared_ptr<detail::SemaphoreState> state) {
  co_await acquire_on(state);
  co_return Permit(std::move(state));
}

std::optional<Permit> Semaphore::try_acquire() const {
  std::lock_guard lock(state_->mutex());
  if (state_->permits == 0 || state_->has_waiters(0)) return std::nullopt;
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
  return state_->waiters(0);
}

}  // namespace tw::net
