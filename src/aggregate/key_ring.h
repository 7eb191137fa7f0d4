// The newest `limit` distinct 64-bit keys in arrival order, for keys that arrive in no order (hashes
// of id-less trades, venue ids that are not numbers). A ring holds the keys themselves; beside it an
// open-addressing table holds only 32-bit references into the ring: the ring slot's position and,
// in the bits the position leaves free, a few bits of the key's hash, so that a probe reads the ring
// only when those bits agree. At the default limit of 200,000 keys that is 8 bytes a key in the ring
// and about 5 in the table, where a table of the keys themselves would cost 10.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw::aggregate {

class KeyRing {
 public:
  // `limit` is at least 1 and below 2^32 - 1.
  explicit KeyRing(size_t limit);

  // True when the key was not held (it is now the newest, and the oldest goes once the ring holds
  // `limit` keys); false for a repeat, which changes nothing.
  bool insert(uint64_t key);
  bool contains(uint64_t key) const { return find(key) != kNone; }

  size_t size() const { return ring_.size(); }
  bool empty() const { return ring_.empty(); }
  uint64_t newest() const { return ring_[(head_ + ring_.size() - 1) % ring_.size()]; }  // not empty
  size_t memory_bytes() const { return ring_.capacity() * sizeof(uint64_t) + slots_.capacity() * sizeof(uint32_t); }
  // Room for `n` keys without growing (at most `limit`).
  void reserve(size_t n);

  // Calls `f(key)` for every key, oldest first.
  template <class F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < ring_.size(); ++i) f(ring_[(head_ + i) % ring_.size()]);
  }

 private:
  static constexpr size_t kNone = ~size_t{0};

  // The table slot referring to `key`, or kNone.
  size_t find(uint64_t key) const;
  // Puts a reference to ring position `pos` (holding `key`) into a free slot; the table has room.
  void place(uint64_t key, uint32_t pos);
  // Takes slot `i` out, pulling later members of its probe run back so no look-up meets a hole.
  void erase_slot(size_t i);
  void grow_table();

  size_t home(uint64_t hash) const { return static_cast<size_t>(hash) & mask_; }
  uint32_t tag(uint64_t hash) const { return tag_bits_ ? static_cast<uint32_t>(hash >> (64 - tag_bits_)) : 0; }
  uint32_t ref(uint64_t hash, uint32_t pos) const { return (tag(hash) << pos_bits_) | (pos + 1); }
  uint32_t pos_of(uint32_t ref) const { return (ref & pos_mask_) - 1; }  // ref != 0
  uint32_t tag_of(uint32_t ref) const { return pos_bits_ < 32 ? ref >> pos_bits_ : 0; }

  size_t limit_;
  unsigned pos_bits_;   // bits of a slot that hold the position + 1 (0 marks a free slot)
  unsigned tag_bits_;   // the rest: high bits of the key's hash
  uint32_t pos_mask_;
  std::vector<uint64_t> ring_;  // grows to `limit_`, then the slot at `head_` is the oldest key
  size_t head_ = 0;
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
};

}  // namespace tw::aggregate
