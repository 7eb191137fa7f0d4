// The per-source memory of recently seen trades. A stream reconnect that repeats trades or a
// backfill that overlaps the live stream feeds the same trade twice; the filter makes the second
// one harmless. It remembers the newest `limit` keys, held in a ring in arrival order (the slot after
// the newest is the oldest, dropped when the ring is full).
//
// Most venues number their trades upwards, so while the keys arrive rising the ring is itself sorted:
// a rising key is new without a look-up and any other is found by binary search, with no hash table
// and no random memory access for the common case. The first key that arrives out of order and is
// not held builds a flat set of the ring's keys (about 18 bytes a key at the default limit); once a
// whole ring of rising keys has followed, the set is dropped again.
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
  bool contains(uint64_t key) const;
  size_t size() const { return ring_.size(); }
  size_t memory_bytes() const { return keys_.memory_bytes() + ring_.capacity() * sizeof(uint64_t); }
  // True while the ring is sorted and no set is kept (for the tests and the memory figures).
  bool ordered() const { return ordered_; }

 private:
  bool ring_holds(uint64_t key) const;  // binary search; ordered mode only
  void append(uint64_t key);            // into the ring, dropping the oldest when full
  uint64_t newest() const { return ring_[(head_ + ring_.size() - 1) % ring_.size()]; }

  FlatTable<NoValue, 0> keys_;  // the ring's keys, only while not ordered
  std::vector<uint64_t> ring_;  // grows to `limit_`, then the slot at `head_` is the oldest key
  size_t head_ = 0;
  size_t limit_;
  bool ordered_ = true;
  size_t rising_run_ = 0;  // newest keys that each rose above the one before, while not ordered
};

}  // namespace tw::aggregate
