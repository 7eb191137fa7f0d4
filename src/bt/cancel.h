// The trainer's shared cancel signal. The page's Cancel button (and the page before a decision)
// fires it once; every cancellable command that began before the firing and is still loading ends
// with "Cancelled", and a command that begins afterwards runs normally: a command subscribes when it
// begins, so it never sees an earlier firing. What a cancelled body stored stays stored.
//
// The body runs as a task of its own, aborted when the signal changes; awaitable operator|| is not
// used, as it is unsafe with this asio version.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "net/runtime.h"
#include "net/watch.h"

namespace tw::bt {

using CancelSignal = net::Watch<uint64_t>;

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

inline net::Task<void> abort_on_firing(net::WatchReceiver<uint64_t> rx, net::TaskHandle work) {
  const bool fired = co_await rx.changed();
  if (fired) work.abort();
}

}  // namespace detail

// The body's result, or the error "Cancelled" when the signal fires first. The body must own what
// it uses (it may outlive the call for a moment while it unwinds).
template <class T>
net::Task<Result<T>> cancellable(net::Runtime& runtime, CancelSignal signal, net::Task<Result<T>> body) {
  auto rx = signal.subscribe();
  auto slot = std::make_shared<std::optional<Result<T>>>();
  net::ScopedTask work = runtime.spawn(detail::fill_slot(std::move(body), slot));
  net::ScopedTask watcher = runtime.spawn(detail::abort_on_firing(std::move(rx), work.handle()));
  auto ended = co_await work.handle().join();
  (void)ended;
  if (slot->has_value()) co_return std::move(**slot);
  co_return std::unexpected(Error("Cancelled"));
}

}  // namespace tw::bt
