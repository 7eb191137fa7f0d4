// The trainer's timeframe cache on a real file: 90 days of one-minute candles (129,600 minutes,
// all covered) folded into 1h bars. The first call builds every bar and keeps it; the second serves
// all of them from the cache. Targets: first <= 300 ms, second <= 10 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "bt/store/candles.h"
#include "bt/store/coverage.h"
#include "bt/store/schema.h"

namespace {

constexpr int64_t kT0 = 1'700'006'400'000;  // a UTC midnight
constexpr int64_t kMin = 60'000;
// 90 × 1,440 = 129,600 minutes, which fold into 129,600 / 60 = 2,160 hourly bars.
constexpr int64_t kMinutes = 90 * 1440;
constexpr int64_t kHour = 3'600'000;

double first_ms = 0, second_ms = 0;

// Uses a fixed directory and wipes it on every call, so each round starts from an empty file; main
// removes the directory at the end.
std::filesystem::path fresh_file() {
  auto dir = std::filesystem::temp_directory_path() / "tw_bench_trainer";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir / "backtest.sqlite";
}

// The price cycles from 30,000 to 30,999 with the minute index. Coverage is recorded for exactly
// the span the benchmark later asks for. Results of the upsert and the coverage add are discarded.
tw::bt::db::Conn prepared_file() {
  auto conn = *tw::bt::db::open(fresh_file());
  std::vector<tw::bt::Candle> minutes;
  minutes.reserve(kMinutes);
  for (int64_t i = 0; i < kMinutes; ++i) {
    const double p = 30'000 + static_cast<double>(i % 1000);
    minutes.push_back({kT0 + i * kMin, p, p + 5, p - 5, p + 1, 2, 2 * p, 1, p, 10});
  }
  (void)tw::bt::db::upsert_1m(conn, "BTCUSDT", "binance", minutes);
  (void)tw::bt::coverage::add(conn, "BTCUSDT", "binance", kT0, kT0 + kMinutes * kMin);
  return conn;
}

// Returns wall-clock milliseconds for a single call of fn.
double timed(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_AggregateCached(benchmark::State& state) {
  for (auto _ : state) {
    // Building and filling the file is left out of the timing, so only the two aggregate calls
    // count.
    state.PauseTiming();
    auto conn = prepared_file();
    state.ResumeTiming();
    size_t bars = 0;
    // Both calls ask for the same range and step. bars keeps the second call's size, which is the
    // one checked below.
    const double first = timed([&] { bars = tw::bt::db::aggregate_cached(conn, "BTCUSDT", "binance", kT0, kT0 + kMinutes * kMin, kHour)->size(); });
    const double second = timed([&] { bars = tw::bt::db::aggregate_cached(conn, "BTCUSDT", "binance", kT0, kT0 + kMinutes * kMin, kHour)->size(); });
    // A wrong count is only printed; the timings are still recorded.
    if (bars != static_cast<size_t>(kMinutes / 60)) std::fprintf(stderr, "unexpected bar count %zu\n", bars);
    // The iteration time is the two calls summed and converted from milliseconds to seconds.
    state.SetIterationTime((first + second) / 1000);
    // Keeps the smallest of the three rounds for each call; zero means no value yet.
    if (first_ms == 0 || first < first_ms) first_ms = first;
    if (second_ms == 0 || second < second_ms) second_ms = second;
  }
}

BENCHMARK(BM_AggregateCached)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio is printed as 0 when second_ms is 0, which avoids a division by zero.
  std::printf("trainer cache, 90 days of minutes into 1h bars: first call %.1f ms (build and keep), second %.2f ms (from the cache), ratio %.0fx\n",
              first_ms, second_ms, second_ms > 0 ? first_ms / second_ms : 0.0);
  std::printf("trainer cache targets: first <= 300 ms [%s], second <= 10 ms [%s]\n", first_ms <= 300 ? "met" : "MISSED",
              second_ms <= 10 ? "met" : "MISSED");
  // Removes the directory that fresh_file created.
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "tw_bench_trainer");
  return 0;
}
