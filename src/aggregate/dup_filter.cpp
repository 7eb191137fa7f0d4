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

bool DupFilter::contains(uint64_t key) const { return ring_ ? ring_->contains(key) : runs_.contains(key); }

bool DupFilter::insert(uint64_t key) {
  if (limit_ == 0) return true;
  if (ring_) return insert_plain(key);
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
  const bool rising = key > ring_->newest();
  if (!ring_->insert(key)) return false;
  rising_run_ = rising ? rising_run_ + 1 : 1;
  if (rising_run_ >= ring_->size()) to_runs();  // every key in the ring rose above the one before it
  return true;
}

void DupFilter::to_plain() {
  ring_.emplace(limit_);
  ring_->reserve(runs_.size());
  runs_.for_each([this](uint64_t k) { ring_->insert(k); });
  rising_run_ = 1;
  runs_.clear();
}

void DupFilter::to_runs() {
  ring_->for_each([this](uint64_t k) { runs_.push_back(k); });
  highest_ = runs_.back();  // the ring rose throughout
  ring_.reset();
  rising_run_ = 0;
}

}  // namespace tw::aggregate
