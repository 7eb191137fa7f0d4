// Gathers (bid, ask) per grouped row inside one bar or range. When the rows' span is small next
// to the number of cells (the usual case: a bar covers a few hundred rows) the sums live in a
// dense array indexed by row and come out already sorted; otherwise in a hash table that is
// sorted at the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "aggregate/flat_table.h"

namespace tw::aggregate {

// Grouped rows come from 48-bit cell rows, so the most negative 64-bit value never occurs.
inline constexpr uint64_t kNoRow = 0x8000'0000'0000'0000ULL;

template <class T>
class RowSums {
 public:
  // Prepares for rows in [lo, hi] (lo > hi: none expected) with about `cells` additions.
  void reset(int64_t lo, int64_t hi, size_t cells) {
    map_ = {};
    dense_ = false;
    if (lo > hi) return;
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    if (span == 0 || span > std::max<uint64_t>(4096, 4 * static_cast<uint64_t>(cells))) return;
    dense_ = true;
    lo_ = lo;
    cells_.assign(span, Sum{});
  }

  void add(int64_t row, T bid, T ask) {
    Sum* s = nullptr;
    if (dense_) {
      s = &cells_[static_cast<size_t>(row - lo_)];
    } else {
      s = map_.try_emplace(static_cast<uint64_t>(row)).first;
    }
    s->bid += bid;
    s->ask += ask;
    s->seen = true;
  }

  // Calls f(row, bid, ask) for every row that received an addition, ascending by row.
  template <class F>
  void for_each_sorted(F&& f) const {
    if (dense_) {
      for (size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i].seen) f(lo_ + static_cast<int64_t>(i), cells_[i].bid, cells_[i].ask);
      return;
    }
    std::vector<std::pair<int64_t, Sum>> rows;
    rows.reserve(map_.size());
    map_.for_each([&](uint64_t key, const Sum& s) { rows.emplace_back(static_cast<int64_t>(key), s); });
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [row, s] : rows) f(row, s.bid, s.ask);
  }

 private:
  struct Sum {
    T bid = 0;
    T ask = 0;
    bool seen = false;
  };
  bool dense_ = false;
  int64_t lo_ = 0;
  std::vector<Sum> cells_;
  FlatTable<Sum, kNoRow> map_;
};

}  // namespace tw::aggregate
