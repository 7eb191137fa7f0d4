#include "remote/events.h"

#include <algorithm>

namespace tw::remote {

uint64_t EventRing::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

bool EventRing::Slot::for_client(std::string_view client) const {
  return !to || std::find(to->begin(), to->end(), client) != to->end();
}

void EventRing::push(std::shared_ptr<const std::string> text, Audience to, TimePoint pushed) {
  std::lock_guard lock(mutex_);
  Slot& slot = slots_[end_ % slots_.size()];
  slot.text = std::move(text);
  slot.to = std::move(to);
  slot.pushed = pushed;
  slot.owed = 0;
  ++end_;
  // A poke only posts to the session's strand, so it is safe under the lock.
  for (const auto& w : wakes_) {
    if (!slot.for_client(w->client)) continue;
    ++slot.owed;
    w->notify();
  }
}

std::shared_ptr<const std::string> EventRing::next(uint64_t& cursor, std::string_view client, TimePoint* pushed) {
  std::lock_guard lock(mutex_);
  const uint64_t oldest = end_ > slots_.size() ? end_ - slots_.size() : 0;
  if (cursor < oldest) cursor = oldest;
  for (; cursor < end_; ++cursor) {
    Slot& slot = slots_[cursor % slots_.size()];
    if (slot.text && slot.for_client(client)) {
      ++cursor;
      auto text = slot.text;
      if (pushed) *pushed = slot.pushed;
      // The last session it was owed to lets it go (one that left before taking it keeps it held
      // until the slot is reused, as before).
      if (slot.owed > 0 && --slot.owed == 0) {
        slot.text.reset();
        slot.to.reset();
      }
      return text;
    }
  }
  return nullptr;
}

uint64_t EventRing::subscribe(const std::shared_ptr<Wake>& wake) {
  std::lock_guard lock(mutex_);
  wakes_.push_back(wake);
  subscribers_.store(wakes_.size(), std::memory_order_release);
  return end_;
}

void EventRing::unsubscribe(const std::shared_ptr<Wake>& wake) {
  std::lock_guard lock(mutex_);
  std::erase(wakes_, wake);
  subscribers_.store(wakes_.size(), std::memory_order_release);
}

}  // namespace tw::remote
