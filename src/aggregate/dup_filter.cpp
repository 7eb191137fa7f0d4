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

bool DupFilter::contains(uint64_t key) const { return plain_ ? keys_.contains(key) : runs_.contains(key); }

bool DupFilter::insert(uint64_t key) {
  if (limit_ == 0) return true;
  if (plain_) return insert_plain(key);
  // Above every key the runs ever held means new; anything else may sit in any run.
  const bool above_all = runs_.empty() || key > highest_;
  if (!above_all && runs_.contains(key)) return false;
  if (above_all) highest_ = key;
  runs_.push_back(key);
  if (runs_.size() > limit_) runs_.pop_front();
  if (runs_.runs() > kMaxRuns) to_plain();
  return true;
}

bool DupFilter::insert_plain(uint64_t key) {
  const bool rising = key > newest();
  if (!keys_.try_emplace(key).second) return false;
  rising_run_ = rising ? rising_run_ + 1 : 1;
  if (ring_.size() < limit_) {
    // Grow the ring by hand so that it never reserves past the limit.
    if (ring_.size() == ring_.capacity()) ring_.reserve(std::min(limit_, std::max<size_t>(16, ring_.capacity() * 2)));
    ring_.push_back(key);
  } else {
    keys_.erase(ring_[head_]);
    ring_[head_] = key;
    head_ = (head_ + 1) % limit_;
  }
  if (rising_run_ >= ring_.size()) to_runs();  // every key in the ring rose above the one before it
  return true;
}

void DupFilter::to_plain() {
  ring_.clear();
  ring_.reserve(runs_.size());
  runs_.for_each([this](uint64_t k) {
    ring_.push_back(k);
    keys_.try_emplace(k);
  });
  head_ = 0;
  rising_run_ = 1;
  runs_.clear();
  plain_ = true;
}

void DupFilter::to_runs() {
  for (size_t i = 0; i < ring_.size(); ++i) runs_.push_back(ring_[(head_ + i) % ring_.size()]);
  highest_ = runs_.back();  // the ring rose throughout
  ring_ = {};
  keys_ = FlatTable<NoValue, 0>();
  head_ = 0;
  rising_run_ = 0;
  plain_ = false;
}

}  // namespace tw::aggregate
