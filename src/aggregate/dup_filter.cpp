#include "aggregate/dup_filter.h"

#include <algorithm>
#include <bit>

namespace tw::aggregate {

uint64_t dup_key(const types::NormalizedTrade& t) {
  if (t.id != 0) return static_cast<uint64_t>(t.id);
  uint64_t h = 0xcbf29ce484222325ULL;
  const uint64_t words[4] = {static_cast<uint64_t>(t.ts), std::bit_cast<uint64_t>(t.price),
                             std::bit_cast<uint64_t>(t.size), t.is_buyer_maker ? 1ULL : 0ULL};
  for (uint64_t w : words) {
    h ^= w;
    h *= 0x100000001b3ULL;
  }
  return (h >> 1) | 1;
}

bool DupFilter::ring_holds(uint64_t key) const {
  // The ring read from its oldest slot is sorted; search it by logical position.
  size_t lo = 0, hi = ring_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint64_t at = ring_[(head_ + mid) % ring_.size()];
    if (at == key) return true;
    if (at < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return false;
}

bool DupFilter::contains(uint64_t key) const {
  if (ring_.empty()) return false;
  return ordered_ ? ring_holds(key) : keys_.contains(key);
}

void DupFilter::append(uint64_t key) {
  if (ring_.size() < limit_) {
    // Grow the ring by hand so that it never reserves past the limit.
    if (ring_.size() == ring_.capacity()) ring_.reserve(std::min(limit_, std::max<size_t>(16, ring_.capacity() * 2)));
    ring_.push_back(key);
    return;
  }
  const uint64_t oldest = ring_[head_];
  ring_[head_] = key;
  head_ = (head_ + 1) % limit_;
  if (!ordered_) keys_.erase(oldest);
}

bool DupFilter::insert(uint64_t key) {
  if (limit_ == 0) return true;
  const bool rising = ring_.empty() || key > newest();
  if (ordered_) {
    if (!rising) {
      if (ring_holds(key)) return false;
      // An older key that is not held: from here on the ring is no longer sorted.
      ordered_ = false;
      rising_run_ = 0;
      for (uint64_t k : ring_) keys_.try_emplace(k);
    } else {
      append(key);
      return true;
    }
  }
  if (!keys_.try_emplace(key).second) return false;
  rising_run_ = rising ? rising_run_ + 1 : 1;
  append(key);
  if (rising_run_ >= ring_.size()) {
    // Every key in the ring rose above the one before it: sorted again.
    ordered_ = true;
    keys_ = FlatTable<NoValue, 0>();
  }
  return true;
}

}  // namespace tw::aggregate
