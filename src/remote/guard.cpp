#include "remote/guard.h"

#include <algorithm>

namespace tw::remote {

std::optional<std::chrono::milliseconds> Guard::locked(uint32_t peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(peer);
  if (it == records_.end()) return std::nullopt;
  if (now - it->second.last >= limits_.forget_after) {
    records_.erase(it);
    return std::nullopt;
  }
  if (now >= it->second.until) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(it->second.until - now);
}

void Guard::failed(uint32_t peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Record& r = records_[peer];
  if (r.failures > 0 && now - r.last >= limits_.forget_after) r = Record{};
  ++r.failures;
  auto wait = limits_.first_lockout;
  for (unsigned i = 1; i < r.failures && wait < limits_.max_lockout; ++i) wait *= 2;
  wait = std::min(wait, limits_.max_lockout);
  r.until = now + wait;
  r.last = now;
  // Old records would otherwise pile up from addresses that never come back.
  if (records_.size() > 4096) {
    std::erase_if(records_, [&](const auto& kv) { return now - kv.second.last >= limits_.forget_after; });
  }
}

void Guard::succeeded(uint32_t peer) {
  std::lock_guard lock(mutex_);
  records_.erase(peer);
}

bool Guard::enter(uint32_t peer) {
  std::lock_guard lock(mutex_);
  size_t& mine = pending_[peer];
  if (pending_total_ >= limits_.max_signing_in || mine >= limits_.max_signing_in_per_peer) {
    if (mine == 0) pending_.erase(peer);
    return false;
  }
  ++mine;
  ++pending_total_;
  return true;
}

void Guard::leave(uint32_t peer) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(peer);
  if (it == pending_.end()) return;
  if (--it->second == 0) pending_.erase(it);
  --pending_total_;
}

size_t Guard::signing_in() const {
  std::lock_guard lock(mutex_);
  return pending_total_;
}

}  // namespace tw::remote
