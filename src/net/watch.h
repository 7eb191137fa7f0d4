// A watched value: the latest value of something (the watch list, a connection state) that any task
// can read and wait on. Watch<T> is a shared handle (copies are the same value); each reader that
// wants to wait subscribes a WatchReceiver, which remembers the last version it saw.
//
//   net::Watch<std::vector<std::string>> watchlist;
//   auto rx = watchlist.subscribe();
//   for (;;) {
//     plan(rx.get());                      // marks the current version seen
//     bool open = co_await rx.changed();   // waits for a newer version; false once closed
//     if (!open) break;
//   }
//
// (g++ 12 miscompiles a co_await of an asio awaitable written directly as an if/while condition;
// bind the result to a variable first, as above.)
//
// Every set() makes a new version, equal value or not. Waiters are woken on every change and on close.
#pragma once

#include "net/wait_core.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::net {

namespace detail {
template <class T>
struct WatchState : WaitCore {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  T value;
  uint64_t version = 1;
  bool closed = false;
};
}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}

  T get() const {
    std::lock_guard lock(state_->mutex());
    return state_->value;
  }
  uint64_t version() const {
    std::lock_guard lock(state_->mutex());
    return state_->version;
  }
  // Replaces the value and wakes every waiter. Ignored once closed.
  void set(T value) const {
    modify([&](T& current) { current = std::move(value); });
  }
  // Changes the value in place under the watch's lock (keep `change` short and free of waits).
  template <class F>
  void modify(F&& change) const {
    std::lock_guard lock(state_->mutex());
    if (state_->closed) return;
    change(state_->value);
    ++state_->version;
    state_->wake_all(0);
  }
  // No further changes; waiters are woken and changed() answers false once they have seen the last value.
  void close() const {
    std::lock_guard lock(state_->mutex());
    state_->closed = true;
    state_->wake_all(0);
  }
  bool closed() const {
    std::lock_guard lock(state_->mutex());
    return state_->closed;
  }

  // Waits until the version differs from `seen`, then stores the new version in `seen` and answers
  // true; answers false when the watch is closed and holds nothing newer.
  boost::asio::awaitable<bool> changed(uint64_t& seen) const { return changed_on(state_, seen); }

  // A receiver that has seen the current version.
  WatchReceiver<T> subscribe() const;

 private:
  using State = detail::WatchState<T>;

  static boost::asio::awaitable<bool> changed_on(std::shared_ptr<State> state, uint64_t& seen) {
    auto newer = [&] { return state->version != seen || state->closed; };
    {
      std::lock_guard lock(state->mutex());
      if (state->version != seen) {
        seen = state->version;
        co_return true;
      }
      if (state->closed) co_return false;
    }
    co_await state->wait(0, newer);
    std::lock_guard lock(state->mutex());
    if (state->version == seen) co_return false;
    seen = state->version;
    co_return true;
  }

  std::shared_ptr<State> state_;
};

template <class T>
class WatchReceiver {
 public:
  // The latest value; marks it seen.
  T get() {
    std::lock_guard lock(state_->mutex());
    seen_ = state_->version;
    return state_->value;
  }
  // True when a version newer than the last one seen exists.
  bool has_changed() const {
    std::lock_guard lock(state_->mutex());
    return state_->version != seen_;
  }
  // Waits for a version newer than the last seen (returns at once if one exists) and marks it seen;
  // false when the watch is closed with nothing newer.
  boost::asio::awaitable<bool> changed() { return watch_.changed(seen_); }

 private:
  friend class Watch<T>;
  WatchReceiver(Watch<T> watch, std::shared_ptr<detail::WatchState<T>> state, uint64_t seen)
      : watch_(std::move(watch)), state_(std::move(state)), seen_(seen) {}

  Watch<T> watch_;
  std::shared_ptr<detail::WatchState<T>> state_;
  uint64_t seen_;
};

template <class T>
WatchReceiver<T> Watch<T>::subscribe() const {
  return WatchReceiver<T>(*this, state_, version());
}

}  // namespace tw::net
