// An asynchronous counting semaphore with strict first-in-first-out service: a permit freed while
// tasks wait goes to the one that has waited longest, and a newcomer never overtakes a waiter. A
// waiter whose task is aborted leaves the queue without taking or losing a permit.
//
//   net::Semaphore slots(4);
//   auto permit = co_await slots.acquire();  // released when `permit` goes out of scope
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace tw::net {

namespace detail {
struct SemaphoreState;
}

// One held permit; gives it back when destroyed. Move-only.
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  void release();
  // Keeps the permit out of the semaphore for good.
  void forget() { state_.reset(); }
  bool held() const { return state_ != nullptr; }

 private:
  friend class Semaphore;
  explicit Permit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SemaphoreState> state_;
};

// Shared handle; copies are the same semaphore. Thread-safe.
//
// With more than one level, a freed permit goes to the oldest waiter of the most urgent level that
// has one (level 0 first); within a level service stays first in, first out.
class Semaphore {
 public:
  explicit Semaphore(size_t permits, unsigned levels = 1);

  // `level` below the semaphore's levels; a larger one counts as the least urgent.
  boost::asio::awaitable<Permit> acquire(unsigned level = 0) const;
  // A permit when one is free and nobody waits, else nullopt.
  std::optional<Permit> try_acquire() const;
  // Adds permits (handed to waiters first).
  void add_permits(size_t n) const;

  size_t available() const;
  size_t waiting() const;

 private:
  static boost::asio::awaitable<Permit> acquire_permit(std::shared_ptr<detail::SemaphoreState> state, unsigned level);
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace tw::net
