// An open-addressing hash table of 64-bit keys (linear probing, backward-shift deletion, no
// tombstones). The flow keeps millions of small entries (duplicate keys, footprint cells); a
// node-based container would cost a heap node per entry, this one costs the slot itself.
//
// `Empty` is a key value that never occurs; it marks free slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tw::aggregate {

// Spreads sequential keys (trade ids, adjacent price rows) over the table (murmur3's finaliser).
constexpr uint64_t mix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

struct NoValue {};

template <class V, uint64_t Empty>
class FlatTable {
 public:
  struct Slot {
    uint64_t key = Empty;
    [[no_unique_address]] V value{};
  };

  FlatTable() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return slots_.size(); }
  size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot); }

  V* find(uint64_t key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == Empty) return nullptr;
    }
  }
  const V* find(uint64_t key) const { return const_cast<FlatTable*>(this)->find(key); }
  bool contains(uint64_t key) const { return find(key) != nullptr; }

  // The value of `key`, default-constructed when it was missing; second is true when inserted.
  std::pair<V*, bool> try_emplace(uint64_t key) {
    if (needs_growth()) grow();
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return {&slots_[i].value, false};
      if (slots_[i].key == Empty) {
        slots_[i].key = key;
        slots_[i].value = V{};
        ++size_;
        return {&slots_[i].value, true};
      }
    }
  }

  bool erase(uint64_t key) {
    if (slots_.empty()) return false;
    size_t i = home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == Empty) return false;
      i = (i + 1) & mask_;
    }
    // Pull later members of the probe run back so that no lookup meets a hole before its key.
    for (size_t j = (i + 1) & mask_; slots_[j].key != Empty; j = (j + 1) & mask_) {
      size_t k = home(slots_[j].key);
      bool stays = (i <= j) ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i].key = Empty;
    --size_;
    return true;
  }

  // Visits every entry as f(key, value) in slot order (no defined key order).
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.key != Empty) f(s.key, s.value);
  }

 private:
  // Grown at a load of 0.8: linear probing stays short there and the duplicate filter's 200,000
  // keys fit 2^18 slots.
  bool needs_growth() const { return slots_.empty() || (size_ + 1) * 5 > slots_.size() * 4; }

  size_t home(uint64_t key) const { return static_cast<size_t>(mix64(key)) & mask_; }

  void grow() {
    size_t cap = slots_.empty() ? 8 : slots_.size() * 2;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    for (const Slot& s : old) {
      if (s.key == Empty) continue;
      size_t i = home(s.key);
      while (slots_[i].key != Empty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace tw::aggregate
