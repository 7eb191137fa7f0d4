// Cumulative volume delta: one walk over the bins builds per-source prefix sums, then every bar is
// answered with binary searches instead of rescanning bins.
#include <algorithm>
#include <array>
#include <optional>

#include "aggregate/bar_time.h"
#include "aggregate/flow.h"

namespace tw::aggregate {

namespace {

constexpr int kSlots = 16;
using Vec = std::array<double, kSlots>;

enum class CvdMode { manual, session, rolling, plain };

CvdMode parse_mode(std::string_view mode) {
  if (mode == "manual") return CvdMode::manual;
  if (mode == "session") return CvdMode::session;
  if (mode == "rolling") return CvdMode::rolling;
  return CvdMode::plain;
}

// Start of the session (a day shifted by `offset`) that contains x.
int64_t session_start(int64_t x, int64_t offset) {
  return base::sat_add(offset, base::sat_mul(base::floor_div(base::sat_sub(x, offset), kDayMs), kDayMs));
}

// The first bar listed: bars before the flow's earliest bar hold nothing and are left out (unless
// the whole range lies before it), and of a range wider than the cap only the newest bars stay.
int64_t first_listed_bar(int64_t s, int64_t to, int64_t tf, std::optional<int64_t> first_trade) {
  int64_t z = s;
  if (first_trade) {
    const int64_t earliest_bar = bar_start(*first_trade, tf);
    if (earliest_bar > z && earliest_bar < to) z = earliest_bar;
  }
  // Bars z, z + tf, ... below `to`; the last one opens at z + (bars - 1) * tf.
  const __int128 bars = (static_cast<__int128>(to) - z + tf - 1) / tf;
  const __int128 cap = static_cast<__int128>(SymbolFlow::kMaxCvdBars);
  if (bars > cap) z = static_cast<int64_t>(z + (bars - cap) * tf);
  return z;
}

}  // namespace

CvdOut SymbolFlow::cvd(int64_t tf, int64_t from, int64_t to, std::string_view mode_text, int64_t param, bool usd,
                       int64_t session_offset, uint32_t mask) const {
  CvdOut out;
  out.buffer_start = first_ts_ == kNoTrade ? 0 : first_ts_;
  if (tf <= 0) return out;
  const CvdMode mode = parse_mode(mode_text);
  const int64_t s = bar_start(from, tf);
  if (s >= to) return out;

  int64_t walk_from = s;
  switch (mode) {
    case CvdMode::manual: walk_from = std::min(s, param); break;
    case CvdMode::session: walk_from = session_start(s, session_offset); break;
    case CvdMode::rolling: walk_from = base::sat_sub(s, param); break;
    case CvdMode::plain: break;
  }
  const int64_t earliest = first_ts_ == kNoTrade ? 0 : minute_start(first_ts_);
  const int64_t z_first = first_listed_bar(s, to, tf, first_ts_ == kNoTrade ? std::nullopt : std::optional(first_ts_));

  std::vector<int64_t> starts;
  std::vector<Vec> cum(1, Vec{});
  auto [it, end] = walk(std::max(walk_from, earliest), to);
  for (; it != end; ++it) {
    Vec v = cum.back();
    for (const SourceStat& st : it->second.source_stats) {
      if (st.src >= kSlots || !in_mask(mask, st.src)) continue;
      v[st.src] += usd ? st.buy_usd - st.sell_usd : st.buy_vol - st.sell_vol;
    }
    starts.push_back(it->first);
    cum.push_back(v);
  }
  // The sums of the walked bins that start before x.
  auto cum_at = [&](int64_t x) -> const Vec& {
    return cum[static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), x) - starts.begin())];
  };

  struct Series {
    const char* name;
    uint32_t sources;
    std::vector<double> cvd, delta;
  };
  std::array<Series, 3> totals{{{"perp", 0x5555U & mask, {}, {}}, {"spot", 0xAAAAU & mask, {}, {}},
                                {"all", 0xFFFFU & mask, {}, {}}}};
  std::array<std::optional<std::pair<std::vector<double>, std::vector<double>>>, kSlots> per_source;

  int64_t z = z_first;
  while (z < to && out.t.size() < kMaxCvdBars) {
    const int64_t next = base::sat_add(z, tf);
    const Vec& e = cum_at(next);
    const Vec& st = cum_at(z);
    int64_t anchor_t = s;
    switch (mode) {
      case CvdMode::manual: anchor_t = param; break;
      case CvdMode::session: anchor_t = session_start(z, session_offset); break;
      case CvdMode::rolling: anchor_t = base::sat_sub(next, param); break;
      case CvdMode::plain: break;
    }
    const Vec& a = cum_at(anchor_t);
    const size_t k = out.t.size();
    out.t.push_back(z);
    for (Series& ser : totals) {
      double c = 0, d = 0;
      for (int src = 0; src < kSlots; ++src) {
        if (!in_mask(ser.sources, src)) continue;
        c += e[src] - a[src];
        d += e[src] - st[src];
      }
      ser.cvd.push_back(c);
      ser.delta.push_back(d);
    }
    for (int src = 0; src < kSlots; ++src) {
      if (!in_mask(mask, src)) continue;
      auto& series = per_source[src];
      if (!series) {
        if (e[src] == 0 && st[src] == 0 && a[src] == 0) continue;
        series.emplace(std::vector<double>(k, 0.0), std::vector<double>(k, 0.0));
      }
      series->first.push_back(e[src] - a[src]);
      series->second.push_back(e[src] - st[src]);
    }
    if (next == z) break;
    z = next;
  }

  for (Series& ser : totals) {
    out.cvd.emplace(ser.name, std::move(ser.cvd));
    out.delta.emplace(ser.name, std::move(ser.delta));
  }
  for (int src = 0; src < kSlots; ++src) {
    if (!per_source[src]) continue;
    const std::string name = types::src_name(static_cast<types::SourceId>(src));
    out.cvd.emplace(name, std::move(per_source[src]->first));
    out.delta.emplace(name, std::move(per_source[src]->second));
  }
  return out;
}

}  // namespace tw::aggregate
