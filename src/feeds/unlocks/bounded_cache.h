// A small map with its own lock and a size bound: once full, the entry written longest ago goes
// first (rewriting a key counts as writing it anew). The per-coin views keep their answers in two of
// these, so that a long session of browsing coins cannot grow them without limit.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tw::feeds::unlocks {

template <class V>
class BoundedCache {
 public:
  explicit BoundedCache(size_t max_entries) : max_(max_entries < 1 ? 1 : max_entries) {}

  // A copy of the entry, if any.
  std::optional<V> get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second.first;
  }

  void put(const std::string& key, V value) {
    std::lock_guard lock(mutex_);
    if (auto it = map_.find(key); it != map_.end()) {
      order_.erase(it->second.second);
      map_.erase(it);
    }
    order_.push_back(key);
    map_.emplace(key, std::make_pair(std::move(value), std::prev(order_.end())));
    while (map_.size() > max_) {
      map_.erase(order_.front());
      order_.pop_front();
    }
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  const size_t max_;
  mutable std::mutex mutex_;
  std::list<std::string> order_;  // oldest write first
  std::unordered_map<std::string, std::pair<V, std::list<std::string>::iterator>> map_;
};

}  // namespace tw::feeds::unlocks
