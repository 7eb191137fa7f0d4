// The trainer's shared cancel signal. The page's Cancel button (and the page before a decision)
// fires it once; every cancellable command that began before the firing and is still loading ends
// with "Cancelled", and a command that begins afterwards runs normally: a command subscribes when it
// begins, so it never sees an earlier firing. What a cancelled body stored stays stored.
//
// The body runs as a task of its own, aborted when the signal changes; awaitable operator|| is not
// used, as it is unsafe with this asio version.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "net/runtime.h"
#include "net/watch.h"

namespace tw::bt {

using CancelSignal = net::Watch<uint64_t>;

// The point after which a cancellable body no longer gives way: a body that writes its result back
// into a session (or the database) passes it first, so a firing during the write-back cannot answer
// "Cancelled" for a change that was made. Either the firing or the body wins, never both.
class CommitGate {
 public:
  // The body's side: true when it may write back (the signal no longer ends it), false when the
  // signal has already fired and the body is being ended.
  bool enter() {
    int expected = kLoading;
    return state_.compare_exchange_strong(expected, kCommitting) || expected == kCommitting;
  }
  // The signal's side: true when the body may still be ended.
  bool try_end() {
    int expected = kLoading;
    return state_.compare_exchange_strong(expected, kEnded) || expected == kEnded;
  }

 private:
  static constexpr int kLoading = 0, kCommitting = 1, kEnded = 2;
  std::atomic<int> state_{kLoading};
};
using Gate = std::shared_ptr<CommitGate>;

// A body without a gate (a test, a caller that does not cancel) always commits.
inline bool may_commit(const Gate& gate) { return !gate || gate->enter(); }

// Wakes every cancellable command running now.
inline void fire(const CancelSignal& signal) {
  signal.modify([](uint64_t& firings) { ++firings; });
}

namespace detail {

template <class T>
net::Task<void> fill_slot(net::Task<Result<T>> body, std::shared_ptr<std::optional<Result<T>>> slot) {
  auto out = co_await std::move(body);
  slot->emplace(std::move(out));
}

inline net::Task<void> abort_on_firing(net::WatchReceiver<uint64_t> rx, net::TaskHandle work, Gate gate) {
  const bool fired = co_await rx.changed();
  if (fired && (!gate || gate->try_end())) work.abort();
}

}  // namespace detail

// The body's result, or the error "Cancelled" when the signal fires first. The body must own what
// it uses (it may outlive the call for a moment while it unwinds).
// With a gate, a firing after the body entered it leaves the body to finish.
template <class T>
net::Task<Result<T>> cancellable(net::Runtime& runtime, CancelSignal signal, net::Task<Result<T>> body, Gate gate) {
  auto rx = signal.subscribe();
  auto slot = std::make_shared<std::optional<Result<T>>>();
  net::ScopedTask work = runtime.spawn(detail::fill_slot(std::move(body), slot));
  net::ScopedTask watcher = runtime.spawn(detail::abort_on_firing(std::move(rx), work.handle(), gate));
  auto ended = co_await work.handle().join();
  (void)ended;
  if (slot->has_value()) co_return std::move(**slot);
  co_return std::unexpected(Error("Cancelled"));
}

// Without a gate the firing ends the body wherever it waits. (Not a default argument: g++ 12
// mishandles temporaries made for a call inside a co_await expression.)
template <class T>
net::Task<Result<T>> cancellable(net::Runtime& runtime, CancelSignal signal, net::Task<Result<T>> body) {
  return cancellable(runtime, std::move(signal), std::move(body), Gate{});
}

}  // namespace tw::bt
