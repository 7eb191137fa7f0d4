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

bool DupFilter::insert(uint64_t key) {
  if (limit_ == 0) return true;
  if (!keys_.try_emplace(key).second) return false;
  if (ring_.size() < limit_) {
    // Grow the ring by hand so that it never reserves past the limit.
    if (ring_.size() == ring_.capacity()) ring_.reserve(std::min(limit_, std::max<size_t>(16, ring_.capacity() * 2)));
    ring_.push_back(key);
    return true;
  }
  uint64_t oldest = ring_[head_];
  ring_[head_] = key;
  head_ = (head_ + 1) % limit_;
  keys_.erase(oldest);
  return true;
}

}  // namespace tw::aggregate
