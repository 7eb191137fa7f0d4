// The events pushed to signed-in phones: a ring of the latest texts, each serialised once, and one
// cursor per session. An event is for every phone or for the listed ones only (a chart view's
// "flow" events go to the phones that have that view). Publishing never waits; a session that falls
// more than the ring behind goes on with the oldest event still held. An event's text is let go once
// every session subscribed when it was pushed, and that it is for, has taken it: after a burst of large
// events (a cascade's "flow" events) the ring does not keep them until newer ones happen to replace them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::remote {

// How a publisher wakes a session's writer that waits for work. `poke` runs only when the writer
// said it is waiting, so a busy writer costs the publisher nothing.
struct Wake {
  std::string client;  // the session's client key, set before it subscribes
  std::atomic<bool> waiting{false};
  std::function<void()> poke;
  void notify() {
    if (waiting.exchange(false)) poke();
  }
};

// The client keys an event is for; null for every phone.
using Audience = std::shared_ptr<const std::vector<std::string>>;

class EventRing {
 public:
  explicit EventRing(size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

  // The sequence number the next event gets; a new session starts its cursor here.
  uint64_t end() const;
  using TimePoint = std::chrono::steady_clock::time_point;

  // Wakes only the subscribers the event is for. `pushed` is when the event was handed over (for the
  // stage times of the phones' sessions).
  void push(std::shared_ptr<const std::string> text, Audience to = nullptr, TimePoint pushed = {});
  // The first event from `cursor` on that is for `client`, moving the cursor past it and past the
  // events for others before it; when the cursor has fallen behind the ring, it starts at the
  // oldest event held. Null when there is nothing new for the client. `pushed`, when given, gets the
  // event's push time.
  std::shared_ptr<const std::string> next(uint64_t& cursor, std::string_view client, TimePoint* pushed = nullptr);

  // Answers the ring's end as the subscriber's first cursor, taken under the same lock, so every event
  // owed to it (and only those) lies past its cursor.
  uint64_t subscribe(const std::shared_ptr<Wake>& wake);
  void unsubscribe(const std::shared_ptr<Wake>& wake);
  size_t subscribers() const { return subscribers_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  struct Slot {
    std::shared_ptr<const std::string> text;  // null once every session it was owed to has it
    Audience to;
    TimePoint pushed;
    size_t owed = 0;  // subscribed sessions it is for that have not taken it yet
    bool for_client(std::string_view client) const;
  };
  std::vector<Slot> slots_;
  uint64_t end_ = 0;
  std::vector<std::shared_ptr<Wake>> wakes_;
  std::atomic<size_t> subscribers_{0};
};

}  // namespace tw::remote
