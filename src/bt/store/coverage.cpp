/*
 * Keeps, for each (symbol, key), a list of covered half-open time intervals in candle_coverage.
 * load reads a list, gaps finds the uncovered parts of a range, and merge puts a list into normal
 * form. add folds one new interval into the stored rows by reading them, merging, deleting them
 * all and inserting the result, all inside one transaction. drop_overlapping removes the rows that
 * reach into a range. gaps needs its input sorted by start, and load and merge both give it that.
 */
#include "bt/store/coverage.h"

#include <algorithm>

namespace tw::bt::coverage {

namespace {

// Shared by load and add. The ORDER BY start_ms gives the sorted order that gaps relies on.
std::vector<Interval> read_rows(db::Conn& conn, std::string_view symbol, std::string_view key) {
  auto q = conn.prepared("SELECT start_ms, end_ms FROM candle_coverage WHERE symbol=?1 AND source=?2 ORDER BY start_ms");
  db::bind_text(*q, 1, symbol);
  db::bind_text(*q, 2, key);
  std::vector<Interval> out;
  while (q->executeStep()) out.push_back({db::col_i64(q->getColumn(0)), db::col_i64(q->getColumn(1))});
  return out;
}

}  // namespace

Result<std::vector<Interval>> load(db::Conn& conn, std::string_view symbol, std::string_view key) {
  return db::guarded([&]() -> Result<std::vector<Interval>> { return read_rows(conn, symbol, key); });
}

// A cursor sweeps from a through the list. Each interval starting past the cursor leaves a gap,
// and the cursor then jumps to that interval's end. Example: {100,200},{300,400} over [0,1000)
// gives [0,100), [200,300), [400,1000).
std::vector<Interval> gaps(const std::vector<Interval>& list, int64_t a, int64_t b) {
  std::vector<Interval> out;
  if (a >= b) return out;
  int64_t cursor = a;
  for (const auto& iv : list) {
    // Skipping intervals that end at or behind the cursor keeps a nested interval from moving the
    // cursor back. Example: with {0,400},{50,100}, the second is skipped and the cursor stays at
    // 400.
    if (iv.end <= cursor) continue;
    if (iv.start >= b) break;
    if (cursor < iv.start) out.push_back({cursor, iv.start});
    cursor = iv.end;
    if (cursor >= b) break;
  }
  if (cursor < b) out.push_back({cursor, b});
  return out;
}

std::vector<Interval> merge(std::vector<Interval> list) {
  // Empty and reversed intervals cover nothing, so they go before the sort and never join
  // neighbours.
  std::erase_if(list, [](const Interval& iv) { return iv.start >= iv.end; });
  std::sort(list.begin(), list.end(),
            [](const Interval& x, const Interval& y) { return x.start != y.start ? x.start < y.start : x.end < y.end; });
  std::vector<Interval> out;
  for (const auto& iv : list) {
    // The >= test also joins intervals that only touch, so {1,3},{3,4} become {1,4}. The max keeps
    // a nested interval from shrinking the last one.
    if (!out.empty() && out.back().end >= iv.start) out.back().end = std::max(out.back().end, iv.end);
    else out.push_back(iv);
  }
  return out;
}

Result<void> add(db::Conn& conn, std::string_view symbol, std::string_view key, int64_t a, int64_t b) {
  if (a >= b) return {};
  // IMMEDIATE takes the write lock before the read, so the list cannot change under the merge.
  return db::in_transaction(conn, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    // The list is read inside the transaction, so the delete and the reinsert below replace
    // exactly what was read.
    auto list = read_rows(conn, symbol, key);
    list.push_back({a, b});
    const auto merged = merge(std::move(list));
    {
      auto del = conn.prepared("DELETE FROM candle_coverage WHERE symbol=?1 AND source=?2");
      db::bind_text(*del, 1, symbol);
      db::bind_text(*del, 2, key);
      del->exec();
    }
    auto ins = conn.prepared("INSERT INTO candle_coverage(symbol, source, start_ms, end_ms) VALUES (?1,?2,?3,?4)");
    for (const auto& iv : merged) {
      // reset lets the one prepared insert be reused for every merged interval.
      ins->reset();
      db::bind_text(*ins, 1, symbol);
      db::bind_text(*ins, 2, key);
      ins->bind(3, static_cast<int64_t>(iv.start));
      ins->bind(4, static_cast<int64_t>(iv.end));
      ins->exec();
    }
    return {};
  });
}

Result<void> drop_overlapping(db::Conn& conn, std::string_view symbol, std::string_view key, int64_t a, int64_t b) {
  return db::guarded([&]() -> Result<void> {
    // The comparisons are strict, so a row that only touches the range is kept. Example: with
    // a=100 and b=200, the row [200,300) stays.
    auto del = conn.prepared("DELETE FROM candle_coverage WHERE symbol=?1 AND source=?2 AND end_ms>?3 AND start_ms<?4");
    db::bind_text(*del, 1, symbol);
    db::bind_text(*del, 2, key);
    del->bind(3, static_cast<int64_t>(a));
    del->bind(4, static_cast<int64_t>(b));
    del->exec();
    return {};
  });
}

}  // namespace tw::bt::coverage
