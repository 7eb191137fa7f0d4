// Range views over whole minutes: TPO, volume profile and value area, bar statistics, venue shares.
#include <algorithm>
#include <array>

#include "aggregate/bar_time.h"
#include "aggregate/flow.h"
#include "aggregate/row_sums.h"

namespace tw::aggregate {

namespace {

// With a low row of 1000 and a high of 6000 in one minute, the marking loop stops at row 3000, so
// one minute marks 2001 rows at most.
constexpr int64_t kTpoRowsPerMinute = 2000;  // a minute marks at most this many rows above its lowest

}  // namespace

// Each minute bin gets a period index, and the lowest and highest grouped rows of its masked cells
// bound a band. Every row of that band gets the period's bit, including rows where nothing traded,
// so a row's bits tell in which of the first 64 periods price crossed it.
std::vector<TpoRow> SymbolFlow::tpo(int64_t from, int64_t to, int64_t group, uint32_t mask, int64_t period) const {
  std::vector<TpoRow> out;
  if (period <= 0) return out;
  const int64_t g = effective_group(group);
  FlatTable<uint64_t, kNoRow> marks;
  auto [it, end] = walk(from, to);
  for (; it != end; ++it) {
    // Counted from `from` itself, not an aligned start: with `from` at -60000 and a period of
    // 60000, a bin at 0 gets index 1.
    const int64_t index = base::sat_sub(it->first, from) / period;
    if (index >= 64) break;  // bins ascend, so every later one is past the last period too
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    it->second.cells.for_each([&](uint64_t key, const Cell&) {
      if (!in_mask(mask, cell_src(key))) return;
      const int64_t row = base::floor_div(cell_row(key), g);
      lo = std::min(lo, row);
      hi = std::max(hi, row);
    });
    if (lo > hi) continue;
    const uint64_t bit = 1ULL << index;
    const int64_t top = std::min(lo + kTpoRowsPerMinute, hi);
    for (int64_t r = lo; r <= top; ++r) *marks.try_emplace(static_cast<uint64_t>(r)).first |= bit;
  }
  out.reserve(marks.size());
  marks.for_each([&](uint64_t key, uint64_t bits) { out.push_back(TpoRow{static_cast<int64_t>(key), bits}); });
  std::sort(out.begin(), out.end(), [](const TpoRow& a, const TpoRow& b) { return a.row < b.row; });
  return out;
}

// Rows must ascend. The POC is the first row of largest volume, so on a tie the lowest such row
// wins. The area then grows by whichever block of up to two rows holds more volume, going upward
// on a tie, until it covers `fraction` of the total or every row. Example with volumes
// 10,10,40,10,30 and fraction 0.7: the target is 70 and the POC covers 40; up is 40 and down is
// 20, so the area becomes rows 2 to 4 at 80 and stops.
Profile value_area(const std::vector<RowCell>& rows, double fraction) {
  Profile p;
  if (rows.empty()) return p;
  std::vector<double> vol(rows.size());
  size_t poc = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    vol[i] = static_cast<double>(rows[i].bid + rows[i].ask);
    p.total += vol[i];
    if (vol[i] > vol[poc]) poc = i;
  }
  const size_t last = rows.size() - 1;
  size_t lo = poc, hi = poc;
  double covered = vol[poc];
  const double target = fraction * p.total;
  // A zero total gives a zero target, so no step is taken. A fraction of 1 or more ends only at
  // the break below, once every row is in.
  while (covered < target) {
    if (lo == 0 && hi == last) break;
    double up = 0, down = 0;
    const size_t above = std::min(last - hi, size_t{2});
    for (size_t k = 1; k <= above; ++k) up += vol[hi + k];
    const size_t below = std::min(lo, size_t{2});
    for (size_t k = 1; k <= below; ++k) down += vol[lo - k];
    // At the top (above is 0) the steps go down; at the bottom they go up.
    if (above > 0 && (up >= down || lo == 0)) {
      hi += above;
      covered += up;
    } else {
      lo -= below;
      covered += down;
    }
  }
  p.poc = rows[poc].row;
  p.vah = rows[hi].row;
  p.val = rows[lo].row;
  return p;
}

Profile SymbolFlow::profile(int64_t from, int64_t to, int64_t group, uint32_t mask, double fraction) const {
  const int64_t g = effective_group(group);
  // Starts at the minute holding `from`, so a trade earlier in that minute still counts.
  auto [first, end] = walk(minute_start(from), to);
  int64_t lo = std::numeric_limits<int64_t>::max();
  int64_t hi = std::numeric_limits<int64_t>::min();
  size_t cells = 0;
  // The first pass bounds the grouped rows and counts cells so RowSums can pick a dense array or a
  // hash table. It ignores the mask, so the bounds may be wider than the rows actually summed.
  for (auto it = first; it != end; ++it) {
    if (it->second.cells.empty()) continue;
    lo = std::min(lo, base::floor_div(it->second.row_lo, g));
    hi = std::max(hi, base::floor_div(it->second.row_hi, g));
    cells += it->second.cells.size();
  }
  RowSums<float> sums;
  sums.reset(lo, hi, cells);
  for (auto it = first; it != end; ++it) {
    it->second.cells.for_each([&](uint64_t key, const Cell& c) {
      if (in_mask(mask, cell_src(key))) sums.add(base::floor_div(cell_row(key), g), c.bid, c.ask);
    });
  }
  std::vector<RowCell> rows;
  sums.for_each_sorted([&](int64_t row, float bid, float ask) { rows.push_back(RowCell{row, bid, ask}); });
  Profile p = value_area(rows, fraction);
  p.rows = std::move(rows);
  p.start = from;
  p.end = to;
  return p;
}

std::vector<BarStat> SymbolFlow::bar_stats(int64_t tf, int64_t from, int64_t to, uint32_t mask) const {
  std::vector<BarStat> out;
  if (tf <= 0) return out;
  // Bins ascend, so all minutes of a bar are visited together and merge into the record at the
  // back. A bar with no minute bins gets no record, while one whose sources are all masked out
  // still gets a zeroed record.
  auto [it, end] = walk(bar_start(from, tf), to);
  for (; it != end; ++it) {
    const int64_t t = bar_start(it->first, tf);
    if (out.empty() || out.back().t != t) out.push_back(BarStat{.t = t});
    BarStat& b = out.back();
    for (const SourceStat& s : it->second.source_stats) {
      if (!in_mask(mask, s.src)) continue;
      b.buy_vol += s.buy_vol;
      b.sell_vol += s.sell_vol;
      b.buy_usd += s.buy_usd;
      b.sell_usd += s.sell_usd;
      // Saturates at the 32-bit maximum instead of wrapping.
      b.trade_count = b.trade_count > UINT32_MAX - s.trade_count ? UINT32_MAX : b.trade_count + s.trade_count;
      if (s.max_usd > b.max_usd) b.max_usd = s.max_usd;
    }
  }
  return out;
}

std::vector<VenueShare> SymbolFlow::venue_shares(int64_t span, int64_t from, int64_t lo_row, int64_t hi_row,
                                                 int64_t group, uint32_t mask) const {
  std::vector<VenueShare> out;
  const int64_t g = effective_group(group);
  std::array<double, 256> vol{};
  std::array<bool, 256> seen{};
  double total = 0;
  // The window is [from, from + span) with a saturated end, so a span of 0 visits no bin.
  auto [it, end] = walk(from, base::sat_add(from, span));
  for (; it != end; ++it) {
    it->second.cells.for_each([&](uint64_t key, const Cell& c) {
      const unsigned src = cell_src(key);
      if (!in_mask(mask, src)) return;
      const int64_t row = base::floor_div(cell_row(key), g);
      if (row < lo_row || row > hi_row) return;
      const double v = static_cast<double>(c.bid) + static_cast<double>(c.ask);
      vol[src] += v;
      seen[src] = true;
      total += v;
    });
  }
  // Returns nothing when no volume passed, including a total that is not a number, so the division
  // below never has a zero total.
  if (!(total > 0)) return out;
  for (unsigned src = 0; src < vol.size(); ++src)
    if (seen[src]) out.push_back(VenueShare{static_cast<types::SourceId>(src), vol[src] / total});
  // Largest share first; the sort is stable, so equal shares keep ascending source order.
  std::stable_sort(out.begin(), out.end(), [](const VenueShare& a, const VenueShare& b) { return a.share > b.share; });
  return out;
}

}  // namespace tw::aggregate
