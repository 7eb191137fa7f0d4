#include "remote/events.h"

#include <algorithm>

namespace tw::remote {

uint64_t EventRing::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

void EventRing::push(std::shared_ptr<const std::string> text) {
  std::lock_guard lock(mutex_);
  slots_[end_ % slots_.size()] = std::move(text);
  ++end_;
  // A poke only posts to the session's strand, so it is safe under the lock.
  for (const auto& w : wakes_) w->notify();
}

std::shared_ptr<const std::string> EventRing::next(uint64_t& cursor) const {
  std::lock_guard lock(mutex_);
  if (cursor >= end_) return nullptr;
  const uint64_t oldest = end_ > slots_.size() ? end_ - slots_.size() : 0;
  if (cursor < oldest) cursor = oldest;
  return slots_[cursor++ % slots_.size()];
}

void EventRing::subscribe(const std::shared_ptr<Wake>& wake) {
  std::lock_guard lock(mutex_);
  wakes_.push_back(wake);
  subscribers_.store(wakes_.size(), std::memory_order_release);
}

void EventRing::unsubscribe(const std::shared_ptr<Wake>& wake) {
  std::lock_guard lock(mutex_);
  std::erase(wakes_, wake);
  subscribers_.store(wakes_.size(), std::memory_order_release);
}

}  // namespace tw::remote
