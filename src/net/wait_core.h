// The one parking mechanism under every waiting primitive of this module (channels, watch, semaphore,
// task join, virtual-clock sleeps). A primitive keeps its state beside a WaitCore and guards it with
// the core's mutex; a coroutine that cannot go on parks on one of the core's lists and is resumed
// (on its own executor, never on the waker's thread) by whoever changes the state.
//
// Wake-ups are hand-offs: the waker does the waiter's work under the mutex (moves the item into the
// waiter's slot, gives it the permit) before resuming it, so a woken waiter never has to look again
// and a waiter cancelled at the same moment cannot swallow a wake-up meant for someone else.
//
// Not for direct use outside src/net.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace tw::net::detail {

// A non-owning reference to a `bool()` callable. A lambda written in the `co_await core.wait(...)`
// expression itself lives until that expression completes, which outlasts every use of it.
class TryFn {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TryFn>)
  TryFn(F&& f)  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o) { return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(o))()); }) {}
  bool operator()() const { return call_(obj_); }

 private:
  void* obj_;
  bool (*call_)(void*);
};

// Throws the operation_aborted system_error that every cancelled asio operation throws.
[[noreturn]] void throw_aborted();

class WaitCore : public std::enable_shared_from_this<WaitCore> {
 public:
  explicit WaitCore(unsigned lists = 1);
  virtual ~WaitCore();
  WaitCore(const WaitCore&) = delete;
  WaitCore& operator=(const WaitCore&) = delete;

  // Runs `try_now` under the mutex; when it answers true the call returns (after passing through the
  // executor once). Otherwise the coroutine parks at the back of `list` until a wake_* call picks it;
  // `slot` is what wakers see of it (front_slot). When the awaiting coroutine is cancelled while
  // parked, it leaves the list untouched by any waker and the call throws operation_aborted.
  // Answers false when the wait was satisfied (by try_now or a waker) but the coroutine was cancelled
  // before it resumed: the caller then undoes what it was given (puts the value back, returns the
  // permit) and calls throw_aborted(), so that a cancelled waiter never swallows anything.
  // The core must have been created by std::make_shared (the parked waiter keeps a weak reference).
  boost::asio::awaitable<bool> wait(unsigned list, TryFn try_now, void* slot = nullptr);

  // Guards the core's lists and the owning primitive's state.
  std::mutex& mutex() const { return mutex_; }

  // The members below require the mutex to be held.
  bool has_waiters(unsigned list) const { return !lists_[list].empty(); }
  size_t waiters(unsigned list) const { return lists_[list].size(); }
  // The slot given by the oldest waiter of `list`; the list must not be empty.
  void* front_slot(unsigned list) const;
  // Resumes the oldest waiter of `list` (its wait returns normally); false when the list is empty.
  bool wake_front(unsigned list);
  // Resumes every waiter of `list`, oldest first, calling `before(slot)` for each one.
  template <class F>
  void wake_all(unsigned list, F&& before) {
    while (has_waiters(list)) {
      before(front_slot(list));
      wake_front(list);
    }
  }
  void wake_all(unsigned list) {
    while (wake_front(list)) {
    }
  }

 private:
  mutable std::mutex mutex_;
  struct Waiter;
  using WaiterList = std::list<std::shared_ptr<Waiter>>;
  void cancel_waiter(const std::shared_ptr<Waiter>& waiter);

  std::vector<WaiterList> lists_;
};

}  // namespace tw::net::detail
