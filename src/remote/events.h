// The events pushed to signed-in phones: a ring of the latest texts, each serialised once, and one
// cursor per session. Publishing never waits; a session that falls more than the ring behind goes
// on with the oldest event still held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::remote {

// How a publisher wakes a session's writer that waits for work. `poke` runs only when the writer
// said it is waiting, so a busy writer costs the publisher nothing.
struct Wake {
  std::atomic<bool> waiting{false};
  std::function<void()> poke;
  void notify() {
    if (waiting.exchange(false)) poke();
  }
};

class EventRing {
 public:
  explicit EventRing(size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

  // The sequence number the next event gets; a new session starts its cursor here.
  uint64_t end() const;
  void push(std::shared_ptr<const std::string> text);
  // The event at `cursor`, moving the cursor past it; when the cursor has fallen behind the ring,
  // the oldest event held. Null when there is nothing new.
  std::shared_ptr<const std::string> next(uint64_t& cursor) const;

  void subscribe(const std::shared_ptr<Wake>& wake);
  void unsubscribe(const std::shared_ptr<Wake>& wake);
  size_t subscribers() const { return subscribers_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const std::string>> slots_;
  uint64_t end_ = 0;
  std::vector<std::shared_ptr<Wake>> wakes_;
  std::atomic<size_t> subscribers_{0};
};

}  // namespace tw::remote
