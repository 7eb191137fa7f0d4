#include "store/oi_clean.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tw::store {

namespace {

constexpr size_t kMinPoints = 24;
constexpr int64_t kMaxStepGapMs = 900'000;       // no step is counted across a longer gap
constexpr size_t kNeighbourWindow = 36;          // steps on each side for the typical size
constexpr double kRelativeSize = 0.005;          // of the previous base
constexpr double kMedianMultiple = 20;
constexpr double kSmallNeighbour = 0.25;         // of the step
constexpr double kMirrorLow = 0.85;
constexpr double kMirrorHigh = 1.18;
constexpr int64_t kMaxExcursionMs = 259'200'000;  // three days between the two steps

bool opposite(double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

bool mirrors(double step, double other) {
  const double ratio = std::abs(other / step);
  return ratio >= kMirrorLow && ratio <= kMirrorHigh;
}

// A neighbouring step that is small against `step`, or one that mirrors it.
bool quiet_or_mirror(double step, double neighbour) {
  return std::abs(neighbour) <= kSmallNeighbour * std::abs(step) || (opposite(step, neighbour) && mirrors(step, neighbour));
}

}  // namespace

void deglitch(std::vector<types::OiPoint>& points) {
  std::vector<size_t> pos;  // working series: list positions of Binance points with base > 0
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].exchange == types::ExchangeId::Binance && points[i].base > 0) pos.push_back(i);
  }
  const size_t n = pos.size();
  if (n < kMinPoints) return;

  std::vector<int64_t> T(n);
  std::vector<double> B(n);
  for (size_t i = 0; i < n; ++i) {
    T[i] = points[pos[i]].ts;
    B[i] = points[pos[i]].base;
  }
  std::vector<double> D(n, 0.0);
  for (size_t i = 1; i < n; ++i) {
    // Differences of outside times may not fit: such a gap is simply not a step.
    int64_t gap = 0;
    if (!__builtin_sub_overflow(T[i], T[i - 1], &gap) && gap <= kMaxStepGapMs) D[i] = B[i] - B[i - 1];
  }

  std::vector<size_t> candidates;
  std::vector<double> window;
  for (size_t i = 1; i < n; ++i) {
    if (D[i] == 0) continue;
    const double size = std::abs(D[i]);
    window.clear();
    const size_t lo = i > kNeighbourWindow ? std::max<size_t>(1, i - kNeighbourWindow) : 1;
    const size_t hi = std::min(n - 1, i + kNeighbourWindow);
    for (size_t k = lo; k <= hi; ++k) {
      if (k != i) window.push_back(std::abs(D[k]));
    }
    // The value at position floor(w / 2) of the sorted window (the upper middle for even w).
    auto mid = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
    std::nth_element(window.begin(), mid, window.end());
    const double median = *mid;
    if (!(size >= std::max(kRelativeSize * B[i - 1], kMedianMultiple * median))) continue;
    if (i != 1 && !quiet_or_mirror(D[i], D[i - 1])) continue;
    if (i != n - 1 && !quiet_or_mirror(D[i], D[i + 1])) continue;
    candidates.push_back(i);
  }

  std::vector<bool> taken(candidates.size(), false);
  for (size_t a = 0; a < candidates.size(); ++a) {
    if (taken[a]) continue;
    const size_t s = candidates[a];
    for (size_t b = a + 1; b < candidates.size(); ++b) {
      if (taken[b]) continue;
      const size_t e = candidates[b];
      int64_t span = 0;
      if (__builtin_sub_overflow(T[e], T[s], &span) || span > kMaxExcursionMs) break;
      if (!opposite(D[s], D[e]) || !mirrors(D[s], D[e])) continue;
      const double height = (D[s] - D[e]) / 2;
      bool fits = true;
      for (size_t k = s; k < e; ++k) fits = fits && B[k] > height;
      if (fits) {
        for (size_t k = s; k < e; ++k) {
          auto& p = points[pos[k]];
          const double g = p.base;
          if (g > 0) p.usd *= (g - height) / g;
          p.base = g - height;
        }
      }
      taken[a] = taken[b] = true;
      break;
    }
  }
}

}  // namespace tw::store
