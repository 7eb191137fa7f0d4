#include "aggregate/key_ring.h"

#include <algorithm>
#include <bit>

#include "aggregate/flat_table.h"

namespace tw::aggregate {

KeyRing::KeyRing(size_t limit) : limit_(std::clamp<size_t>(limit, 1, 0xFFFF'FFFEu)) {
  pos_bits_ = static_cast<unsigned>(std::bit_width(limit_));
  tag_bits_ = 32 - pos_bits_;
  pos_mask_ = pos_bits_ >= 32 ? 0xFFFF'FFFFu : (uint32_t{1} << pos_bits_) - 1;
}

void KeyRing::reserve(size_t n) {
  n = std::min(n, limit_);
  ring_.reserve(n);
  // A load of at most 0.8 keeps linear probing short; the default limit's keys fit 2^18 slots.
  size_t want = 8;
  while (n * 5 > want * 4) want *= 2;
  while (slots_.size() < want) grow_table();
}

size_t KeyRing::find(uint64_t key) const {
  if (slots_.empty()) return kNone;
  const uint64_t h = mix64(key);
  const uint32_t t = tag(h);
  for (size_t i = home(h);; i = (i + 1) & mask_) {
    const uint32_t r = slots_[i];
    if (r == 0) return kNone;
    if (tag_of(r) == t && ring_[pos_of(r)] == key) return i;
  }
}

void KeyRing::place(uint64_t key, uint32_t pos) {
  const uint64_t h = mix64(key);
  size_t i = home(h);
  while (slots_[i] != 0) i = (i + 1) & mask_;
  slots_[i] = ref(h, pos);
}

void KeyRing::erase_slot(size_t i) {
  for (size_t j = (i + 1) & mask_; slots_[j] != 0; j = (j + 1) & mask_) {
    const size_t k = home(mix64(ring_[pos_of(slots_[j])]));
    const bool stays = (i <= j) ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = 0;
}

void KeyRing::grow_table() {
  const size_t cap = slots_.empty() ? 8 : slots_.size() * 2;
  slots_.assign(cap, 0);
  mask_ = cap - 1;
  for (size_t p = 0; p < ring_.size(); ++p) place(ring_[p], static_cast<uint32_t>(p));
}

bool KeyRing::insert(uint64_t key) {
  if (find(key) != kNone) return false;
  if (ring_.size() < limit_) {
    if ((ring_.size() + 1) * 5 > slots_.size() * 4) grow_table();
    // Grown by hand so that the ring never reserves past the limit.
    if (ring_.size() == ring_.capacity()) ring_.reserve(std::min(limit_, std::max<size_t>(16, ring_.capacity() * 2)));
    ring_.push_back(key);
    place(key, static_cast<uint32_t>(ring_.size() - 1));
    return true;
  }
  // Full: the oldest key's slot is found by its position alone, then its ring slot takes the new key.
  const uint64_t oldest = ring_[head_];
  for (size_t i = home(mix64(oldest));; i = (i + 1) & mask_) {
    if (pos_of(slots_[i]) == head_) {
      erase_slot(i);
      break;
    }
  }
  ring_[head_] = key;
  place(key, static_cast<uint32_t>(head_));
  head_ = (head_ + 1) % limit_;
  return true;
}

}  // namespace tw::aggregate
