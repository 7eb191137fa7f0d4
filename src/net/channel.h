// Channels between tasks. All are shared handles: copies refer to the same channel, every member is
// thread-safe, and a task waiting on one keeps it alive.
//
//   BoundedChannel<T>   first in, first out, with a capacity; send waits while the channel is full and
//                       never drops a value.
//   UnboundedChannel<T> the same without a capacity; send never waits.
//   Broadcast<T>        every receiver sees every value sent after it subscribed; a receiver that falls
//                       more than its backlog behind loses the oldest values (counted in missed()).
//
// Closing: senders see false from then on (the value is not taken); receivers get what is still
// buffered, then nullopt. Senders waiting on a full channel when it closes are woken with false.
// A task aborted while waiting in send has not sent its value; one aborted while waiting in recv has
// taken nothing. Waiters are served in arrival order.
//
// These are our own (rather than asio::experimental::concurrent_channel, whose close in Boost 1.81
// discards the buffered values and leaves waiting senders suspended); they keep asio out of this header
// and give a size() gauge.
#pragma once

#include "net/wait_core.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tw::net {

enum class TrySend { sent, full, closed };

namespace detail {

template <class T>
struct ChannelState : WaitCore {
  static constexpr unsigned kSenders = 0;
  static constexpr unsigned kReceivers = 1;
  struct SendSlot {
    T* value;
    bool accepted = false;
  };
  struct RecvSlot {
    std::optional<T> item;
  };

  explicit ChannelState(size_t cap) : WaitCore(2), capacity(cap == 0 ? 1 : cap) {}

  // The members below run with mutex() held.
  // Sends at once when it can; false (result full) when the caller has to wait.
  bool try_send_locked(T& value, TrySend& result) {
    if (closed) {
      result = TrySend::closed;
      return true;
    }
    if (has_waiters(kReceivers)) {  // the buffer is empty: hand the value over directly
      static_cast<RecvSlot*>(front_slot(kReceivers))->item.emplace(std::move(value));
      wake_front(kReceivers);
      result = TrySend::sent;
      return true;
    }
    if (items.size() < capacity) {
      items.push_back(std::move(value));
      result = TrySend::sent;
      return true;
    }
    result = TrySend::full;
    return false;
  }

  // Takes the oldest value (out set) or learns the channel is closed and drained (out empty); false
  // when the caller has to wait.
  bool try_recv_locked(std::optional<T>& out) {
    if (!items.empty()) {
      out.emplace(std::move(items.front()));
      items.pop_front();
      // Waiting senders are let in, oldest first, once the buffer has drained to half: each wake-up
      // then lets a sender go on for many values instead of one wake-up (a thread switch) per value
      // taken. A sender that comes meanwhile may fill the upper half without waiting; no value is
      // ever refused or reordered within one sender.
      if (has_waiters(kSenders) && items.size() <= capacity / 2) {
        while (has_waiters(kSenders) && items.size() < capacity) {
          auto* slot = static_cast<SendSlot*>(front_slot(kSenders));
          items.push_back(std::move(*slot->value));
          slot->accepted = true;
          wake_front(kSenders);
        }
      }
      return true;
    }
    if (closed) {
      out.reset();
      return true;
    }
    return false;
  }

  // Gives back a value taken by a receiver that was cancelled before it could use it: it becomes the
  // oldest value again (the buffer may then hold one more than its capacity for a moment).
  void unreceive_locked(T value) {
    if (has_waiters(kReceivers)) {
      static_cast<RecvSlot*>(front_slot(kReceivers))->item.emplace(std::move(value));
      wake_front(kReceivers);
    } else {
      items.push_front(std::move(value));
    }
  }

  void close_locked() {
    closed = true;
    wake_all(kSenders);    // accepted stays false
    wake_all(kReceivers);  // receivers wait only on an empty buffer: they get nullopt
  }

  std::deque<T> items;
  size_t capacity;
  bool closed = false;
};

template <class T>
struct BroadcastReceiverState : WaitCore {
  struct RecvSlot {
    std::optional<T> item;
  };
  explicit BroadcastReceiverState(size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  // With mutex() held.
  void push_locked(const T& value) {
    if (closed) return;
    if (has_waiters(0)) {
      static_cast<RecvSlot*>(front_slot(0))->item.emplace(value);
      wake_front(0);
      return;
    }
    if (items.size() >= capacity) {
      items.pop_front();
      ++missed;
    }
    items.push_back(value);
  }
  bool try_recv_locked(std::optional<T>& out) {
    if (!items.empty()) {
      out.emplace(std::move(items.front()));
      items.pop_front();
      return true;
    }
    if (closed) {
      out.reset();
      return true;
    }
    return false;
  }
  void unreceive_locked(T value) { items.push_front(std::move(value)); }

  std::deque<T> items;
  size_t capacity;
  uint64_t missed = 0;
  bool closed = false;
};

template <class T>
struct BroadcastState {
  std::mutex mutex;  // taken before any receiver's mutex, never the other way round
  std::vector<std::shared_ptr<BroadcastReceiverState<T>>> receivers;
  size_t capacity;
  bool closed = false;
};

// The receive of both channel kinds: the oldest value at once when there is one, else a wait in the
// receivers' queue `queue`. A receiver aborted after a value was handed to it gives the value back.
template <class T, class State>
boost::asio::awaitable<std::optional<T>> receive(std::shared_ptr<State> state, unsigned queue) {
  std::optional<T> out;
  {
    std::lock_guard lock(state->mutex());
    if (state->try_recv_locked(out)) co_return out;
  }
  typename State::RecvSlot slot;
  bool immediate = false;
  const bool wanted = co_await state->wait(
      queue,
      [&] {
        immediate = state->try_recv_locked(out);
        return immediate;
      },
      &slot);
  if (immediate) slot.item = std::move(out);
  if (!wanted) {
    if (slot.item) {
      std::lock_guard lock(state->mutex());
      state->unreceive_locked(std::move(*slot.item));
    }
    throw_aborted();
  }
  co_return std::move(slot.item);
}

}  // namespace detail

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  // Waits while the channel is full. True when the value was taken, false when the channel is closed.
  boost::asio::awaitable<bool> send(T value) const { return send_on(state_, std::move(value)); }

  // Never waits. The value is moved from only when the answer is `sent`.
  TrySend try_send(T&& value) const {
    TrySend result = TrySend::full;
    std::lock_guard lock(state_->mutex());
    state_->try_send_locked(value, result);
    return result;
  }
  TrySend try_send(const T& value) const {
    T copy(value);
    return try_send(std::move(copy));
  }

  // The oldest value; nullopt once the channel is closed and drained.
  boost::asio::awaitable<std::optional<T>> recv() const { return recv_on(state_); }

  // Never waits: a value, or nullopt when none is buffered (see closed() to tell why).
  std::optional<T> try_recv() const {
    std::optional<T> out;
    std::lock_guard lock(state_->mutex());
    state_->try_recv_locked(out);
    return out;
  }

  // Never waits: moves up to `max` buffered values, oldest first, onto the end of `out`, under one
  // lock; the number moved. Lets a receiver that woke for one value take the backlog in one go.
  size_t try_recv_many(std::vector<T>& out, size_t max) const {
    std::lock_guard lock(state_->mutex());
    size_t moved = 0;
    std::optional<T> one;
    while (moved < max && !state_->items.empty()) {
      state_->try_recv_locked(one);
      out.push_back(std::move(*one));
      ++moved;
    }
    return moved;
  }

  void close() const {
    std::lock_guard lock(state_->mutex());
    state_->close_locked();
  }
  bool closed() const {
    std::lock_guard lock(state_->mutex());
    return state_->closed;
  }
  // Values buffered now (not counting senders waiting).
  size_t size() const {
    std::lock_guard lock(state_->mutex());
    return state_->items.size();
  }
  size_t capacity() const { return state_->capacity; }
  size_t senders_waiting() const {
    std::lock_guard lock(state_->mutex());
    return state_->waiters(State::kSenders);
  }
  size_t receivers_waiting() const {
    std::lock_guard lock(state_->mutex());
    return state_->waiters(State::kReceivers);
  }

 private:
  using State = detail::ChannelState<T>;

  // The coroutines hold the state themselves, so the awaitable outlives the handle it came from.
  static boost::asio::awaitable<bool> send_on(std::shared_ptr<State> state, T value) {
    TrySend result = TrySend::full;
    {
      std::lock_guard lock(state->mutex());
      if (state->try_send_locked(value, result)) co_return result == TrySend::sent;
    }
    typename State::SendSlot slot{&value};
    // A sender cancelled after its value was taken still reports it sent: nothing is lost either way.
    co_await state->wait(State::kSenders, [&] { return state->try_send_locked(value, result); }, &slot);
    if (result != TrySend::full) co_return result == TrySend::sent;
    co_return slot.accepted;
  }

  static boost::asio::awaitable<std::optional<T>> recv_on(std::shared_ptr<State> state) {
    return detail::receive<T>(std::move(state), State::kReceivers);
  }

  std::shared_ptr<State> state_;
};

template <class T>
class UnboundedChannel : public BoundedChannel<T> {
 public:
  UnboundedChannel() : BoundedChannel<T>(std::numeric_limits<size_t>::max()) {}

  // Sends without waiting; false when the channel is closed.
  bool push(T value) const { return this->try_send(std::move(value)) == TrySend::sent; }
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      unsubscribe();
      channel_ = std::move(other.channel_);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { unsubscribe(); }

  // The next value; nullopt once the broadcast is closed and this receiver has taken what it held.
  boost::asio::awaitable<std::optional<T>> recv() const { return recv_on(state_); }
  std::optional<T> try_recv() const {
    std::optional<T> out;
    std::lock_guard lock(state_->mutex());
    state_->try_recv_locked(out);
    return out;
  }
  // Values lost because this receiver fell more than its backlog behind.
  uint64_t missed() const {
    std::lock_guard lock(state_->mutex());
    return state_->missed;
  }
  // True while a task waits in recv.
  bool waiting() const {
    std::lock_guard lock(state_->mutex());
    return state_->has_waiters(0);
  }

 private:
  template <class>
  friend class Broadcast;
  using State = detail::BroadcastReceiverState<T>;

  static boost::asio::awaitable<std::optional<T>> recv_on(std::shared_ptr<State> state) {
    return detail::receive<T>(std::move(state), 0);
  }

  BroadcastReceiver(std::weak_ptr<detail::BroadcastState<T>> channel, std::shared_ptr<State> state)
      : channel_(std::move(channel)), state_(std::move(state)) {}

  void unsubscribe() {
    if (!state_) return;
    if (auto channel = channel_.lock()) {
      std::lock_guard lock(channel->mutex);
      std::erase(channel->receivers, state_);
    }
  }

  std::weak_ptr<detail::BroadcastState<T>> channel_;
  std::shared_ptr<State> state_;
};

template <class T>
class Broadcast {
 public:
  // `backlog`: values a receiver may hold unread before it starts losing the oldest.
  explicit Broadcast(size_t backlog = 16) : state_(std::make_shared<detail::BroadcastState<T>>()) {
    state_->capacity = backlog == 0 ? 1 : backlog;
  }

  // Never waits. Returns how many receivers the value went to (0 once closed).
  size_t send(const T& value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return 0;
    for (auto& receiver : state_->receivers) {
      std::lock_guard receiver_lock(receiver->mutex());
      receiver->push_locked(value);
    }
    return state_->receivers.size();
  }

  // A receiver of every value sent from now on. Subscribing to a closed broadcast gives a receiver
  // whose recv answers nullopt.
  BroadcastReceiver<T> subscribe() const {
    auto receiver = std::make_shared<detail::BroadcastReceiverState<T>>(state_->capacity);
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      receiver->closed = true;
    } else {
      state_->receivers.push_back(receiver);
    }
    return BroadcastReceiver<T>(state_, std::move(receiver));
  }

  void close() const {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (auto& receiver : state_->receivers) {
      std::lock_guard receiver_lock(receiver->mutex());
      receiver->closed = true;
      receiver->wake_all(0);
    }
    state_->receivers.clear();
  }
  size_t receivers() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers.size();
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace tw::net
