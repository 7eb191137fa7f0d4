// The per-source memory of recently seen trades. A stream reconnect that repeats trades or a
// backfill that overlaps the live stream feeds the same trade twice; the filter makes the second
// one harmless. It remembers the newest `limit` keys in arrival order (the oldest is dropped when a
// new key would pass the limit).
//
// Most venues number their trades upwards, so the keys arrive as a few rising runs: they are held
// in a `KeyRuns`, a few bytes per chunk of consecutive ids and a byte or two a key otherwise, and
// a rising key is new without a look-up. Keys that arrive in no order (venues without ids, whose
// keys are hashes) would cut that into a run per key: past `kMaxRuns` runs the keys move into a
// `KeyRing` (about 13 bytes a key at the default limit), and once a whole ring of rising keys has
// followed, back into runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "aggregate/key_ring.h"
#include "aggregate/key_runs.h"
#include "types/market.h"

namespace tw::aggregate {

inline constexpr size_t kDupFilterLimit = 200'000;

// The duplicate key of a trade: its id, or for a venue that gives no id (id 0) an FNV-1a hash of
// time, price, size and side, made odd so that it never collides with the id-less value 0.
uint64_t dup_key(const types::NormalizedTrade& t);

class DupFilter {
 public:
  // Runs a look-up searches one by one before the keys move into the plain ring and set.
  static constexpr size_t kMaxRuns = 32;

  explicit DupFilter(size_t limit = kDupFilterLimit) : limit_(limit) {}

  // True when the key was not held (it is now, and the oldest key beyond the limit is dropped);
  // false for a repeat. Key 0 is never produced by dup_key.
  bool insert(uint64_t key);
  bool contains(uint64_t key) const;
  size_t size() const { return ring_ ? ring_->size() : runs_.size(); }
  size_t memory_bytes() const { return runs_.memory_bytes() + (ring_ ? ring_->memory_bytes() : 0); }
  // True while the keys form one rising run and no ring is kept (for the tests and the figures).
  bool ordered() const { return !ring_ && runs_.runs() <= 1; }

 private:
  bool insert_plain(uint64_t key);
  void to_plain();
  void to_runs();

  KeyRuns runs_;                 // the keys while they arrive in a few rising runs
  uint64_t highest_ = 0;         // the largest key pushed into `runs_` (it may have left since)
  std::optional<KeyRing> ring_;  // the keys instead of `runs_` while they arrive in no order
  size_t limit_;
  size_t rising_run_ = 0;  // newest keys that each rose above the one before, while in the ring
};

}  // namespace tw::aggregate
