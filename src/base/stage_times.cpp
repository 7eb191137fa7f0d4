/*
 * Keeps one lock-free histogram per pipeline stage in a function-local static array. While the
 * global flag is on, record_us adds to a bucket, the count and a running maximum. take swaps every
 * counter to zero and derives the count, median, 99th percentile and maximum from the swapped
 * values. report turns those figures into one line. Buckets are exact for 0..7 µs; above that,
 * each doubling is split into eight.
 */
#include "base/stage_times.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include <fmt/format.h>

namespace tw::base::stages {

namespace {

struct Histogram {
  std::array<std::atomic<uint64_t>, kBuckets> counts{};
  std::atomic<uint64_t> n{0};
  std::atomic<int64_t> max{0};
};

std::array<Histogram, kStageCount>& histograms() {
  static std::array<Histogram, kStageCount> all;
  return all;
}

std::atomic<bool> recording{false};

constexpr std::array<std::string_view, kStageCount> kNames = {
    "stream_read", "frame_read", "ingest", "flows", "tick_late", "event_build", "event_json", "desktop_send", "phone_send", "trade_to_emit"};

// Under 10 ms two decimals are shown (3 µs gives "0.00ms"); otherwise whole milliseconds rounded
// half up (1'000'000 µs gives "1000ms").
std::string ms_text(int64_t micros) {
  return micros < 10'000 ? fmt::format("{:.2f}ms", static_cast<double>(micros) / 1000.0)
                         : fmt::format("{}ms", (micros + 500) / 1000);
}

}  // namespace

std::string_view stage_name(Stage stage) { return kNames[static_cast<size_t>(stage)]; }

bool on() { return recording.load(std::memory_order_relaxed); }
void set_on(bool enabled) { recording.store(enabled, std::memory_order_relaxed); }

size_t bucket_of(int64_t micros) {
  // Durations 0..7 are their own buckets, and negatives go to bucket 0.
  if (micros < 8) return static_cast<size_t>(std::max<int64_t>(micros, 0));
  const auto v = static_cast<uint64_t>(micros);
  const int e = std::bit_width(v) - 1;  // v lies in [2^e, 2^(e+1)), e >= 3
  // The three bits after the leading one pick the eighth: 1000 has e = 9 and sub = (1000 >> 6) & 7
  // = 7, giving bucket 8*7+7 = 63.
  const size_t sub = (v >> (e - 3)) & 7;
  // Durations past the last bucket's range pile into it.
  return std::min(kBuckets - 1, 8 * static_cast<size_t>(e - 2) + sub);
}

int64_t bucket_upper_us(size_t bucket) {
  if (bucket < 8) return static_cast<int64_t>(bucket);
  const int e = static_cast<int>(bucket / 8) + 2;
  const uint64_t sub = bucket % 8;
  // Bucket 63 gives e = 9, sub = 7 and upper ((8+7+1) << 6) - 1 = 1023 µs, the largest value with
  // that top-bits pattern.
  return static_cast<int64_t>(((8 + sub + 1) << (e - 3)) - 1);
}

void record_us(Stage stage, int64_t micros) {
  if (!on()) return;
  Histogram& h = histograms()[static_cast<size_t>(stage)];
  h.counts[bucket_of(micros)].fetch_add(1, std::memory_order_relaxed);
  h.n.fetch_add(1, std::memory_order_relaxed);
  int64_t seen = h.max.load(std::memory_order_relaxed);
  // The maximum only rises: a failed exchange reloads seen, and the loop stops once any thread has
  // stored a value at least as large.
  while (micros > seen && !h.max.compare_exchange_weak(seen, micros, std::memory_order_relaxed)) {
  }
}

std::array<Figures, kStageCount> take() {
  std::array<Figures, kStageCount> out{};
  for (size_t s = 0; s < kStageCount; ++s) {
    Histogram& h = histograms()[s];
    std::array<uint64_t, kBuckets> counts{};
    uint64_t n = 0;
    // Each bucket is swapped to zero on its own, so a duration recorded during take lands in this
    // window or the next. n is the sum of the swapped counts, not the separate counter.
    for (size_t b = 0; b < kBuckets; ++b) n += counts[b] = h.counts[b].exchange(0, std::memory_order_relaxed);
    h.n.store(0, std::memory_order_relaxed);
    const int64_t max = h.max.exchange(0, std::memory_order_relaxed);
    // A stage with no samples keeps all-zero figures, which report skips.
    if (n == 0) continue;
    auto quantile = [&](double q) {
      // Nearest rank floor(q*(n-1))+1: for n = 1000 and q = 0.99, 989.01 truncates to 989, so rank
      // 990.
      const auto rank = static_cast<uint64_t>(q * static_cast<double>(n - 1)) + 1;  // 1-based
      uint64_t seen = 0;
      for (size_t b = 0; b < kBuckets; ++b) {
        seen += counts[b];
        // A bucket's upper edge is capped by the true maximum, so a quantile never exceeds max.
        if (seen >= rank) return std::min(bucket_upper_us(b), max);
      }
      return max;
    };
    out[s] = {n, quantile(0.5), quantile(0.99), max};
  }
  return out;
}

std::string report(const std::array<Figures, kStageCount>& figures) {
  std::string text;
  for (size_t s = 0; s < kStageCount; ++s) {
    const Figures& f = figures[s];
    if (f.n == 0) continue;
    if (!text.empty()) text += "; ";
    text += fmt::format("{} n={} p50={} p99={} max={}", kNames[s], f.n, ms_text(f.p50_us), ms_text(f.p99_us),
                        ms_text(f.max_us));
  }
  return text;
}

}  // namespace tw::base::stages
