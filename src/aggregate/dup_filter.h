// The per-source memory of recently seen trades. A stream reconnect that repeats trades or a
// backfill that overlaps the live stream feeds the same trade twice; the filter makes the second
// one harmless. It remembers the newest `limit` keys: a flat set for the look-up and a ring of the
// same keys in arrival order for the eviction, about 18 bytes a key at the default limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aggregate/flat_table.h"
#include "types/market.h"

namespace tw::aggregate {

inline constexpr size_t kDupFilterLimit = 200'000;

// The duplicate key of a trade: its id, or for a venue that gives no id (id 0) an FNV-1a hash of
// time, price, size and side, made odd so that it never collides with the id-less value 0.
uint64_t dup_key(const types::NormalizedTrade& t);

class DupFilter {
 public:
  explicit DupFilter(size_t limit = kDupFilterLimit) : limit_(limit) {}

  // True when the key was not held (it is now, and the oldest key beyond the limit is dropped);
  // false for a repeat. Key 0 is never produced by dup_key.
  bool insert(uint64_t key);
  bool contains(uint64_t key) const { return keys_.contains(key); }
  size_t size() const { return keys_.size(); }
  size_t memory_bytes() const { return keys_.memory_bytes() + ring_.capacity() * sizeof(uint64_t); }

 private:
  FlatTable<NoValue, 0> keys_;
  std::vector<uint64_t> ring_;  // grows to `limit_`, then the slot at `head_` is the oldest key
  size_t head_ = 0;
  size_t limit_;
};

}  // namespace tw::aggregate
