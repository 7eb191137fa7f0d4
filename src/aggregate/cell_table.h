// The cells of one minute bin: a dense list of (key, cell) in order of creation and a hash index
// of 32-bit positions into it. Views scan the dense list (no empty slots to skip, which is what
// a day's footprint spends its time on); ingest finds a cell through the index. Cells are never
// removed on their own, only with their bin.
#pragma once

#include <cstdint>
#include <vector>

#include "aggregate/flat_table.h"

namespace tw::aggregate {

// Traded size of one source at one price row, kept in single precision.
struct Cell {
  float bid = 0;  // sold into the bid (buyer-is-maker true)
  float ask = 0;  // bought from the ask
};

class CellTable {
 public:
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  size_t memory_bytes() const { return entries_.capacity() * sizeof(Entry) + index_.capacity() * sizeof(uint32_t); }

  // The cell of `key`, created zero when missing.
  Cell& get(uint64_t key) {
    if ((entries_.size() + 1) * 5 > index_.size() * 4) grow();
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      const uint32_t pos = index_[i];
      if (pos == 0) {
        entries_.push_back(Entry{key, Cell{}});
        index_[i] = static_cast<uint32_t>(entries_.size());
        return entries_.back().cell;
      }
      if (entries_[pos - 1].key == key) return entries_[pos - 1].cell;
    }
  }

  const Cell* find(uint64_t key) const {
    if (index_.empty()) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      const uint32_t pos = index_[i];
      if (pos == 0) return nullptr;
      if (entries_[pos - 1].key == key) return &entries_[pos - 1].cell;
    }
  }

  // Visits every cell as f(key, cell) in order of creation.
  template <class F>
  void for_each(F&& f) const {
    for (const Entry& e : entries_) f(e.key, e.cell);
  }

 private:
  struct Entry {
    uint64_t key;
    Cell cell;
  };

  size_t home(uint64_t key) const { return static_cast<size_t>(mix64(key)) & mask_; }

  void grow() {
    const size_t cap = index_.empty() ? 8 : index_.size() * 2;
    index_.assign(cap, 0);
    mask_ = cap - 1;
    for (size_t p = 0; p < entries_.size(); ++p) {
      size_t i = home(entries_[p].key);
      while (index_[i] != 0) i = (i + 1) & mask_;
      index_[i] = static_cast<uint32_t>(p + 1);
    }
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // position + 1 in entries_; 0 = free
  size_t mask_ = 0;
};

}  // namespace tw::aggregate
