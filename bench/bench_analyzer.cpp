// The move analyzer's pure costs on one core: finding moves in a year of one-minute bars, reading
// klines of the recorded shape, building the pattern table of a large run, and rebuilding footprint
// bars from a segment of trades for the signal engine.
// Targets: find_moves <= 50 ms; 100,000 klines <= 100 ms; patterns <= 5 ms; one segment <= 150 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "aggregate/signals.h"
#include "analyzer/detect.h"
#include "analyzer/footprint.h"
#include "base/num.h"

namespace {

using namespace tw::analyzer;

constexpr int64_t kStart = 1'700'006'400'000;
constexpr int64_t kMin = 60'000;

// A random walk of minute bars with a sharp move every few days.
std::vector<detect::Bar> year_of_bars() {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0, 0.0015);
  std::vector<detect::Bar> bars(525'600);
  double price = 100;
  for (size_t i = 0; i < bars.size(); ++i) {
    const double open = price;
    price *= std::exp(step(rng) + (i % 5000 < 10 ? 0.006 : 0));
    auto& b = bars[i];
    b.t = kStart + static_cast<int64_t>(i) * kMin;
    b.open = open;
    b.close = price;
    b.high = std::max(open, price) * 1.0005;
    b.low = std::min(open, price) * 0.9995;
    b.volume = 10;
  }
  return bars;
}

void BM_FindMovesYear(benchmark::State& state) {
  const auto bars = year_of_bars();
  size_t found = 0;
  for (auto _ : state) {
    auto moves = detect::find_moves(bars, 15, 5);
    found = moves.size();
    benchmark::DoNotOptimize(moves);
  }
  state.counters["moves"] = static_cast<double>(found);
}
BENCHMARK(BM_FindMovesYear)->Unit(benchmark::kMillisecond);

void BM_ParseKlines(benchmark::State& state) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 100'000; ++i) {
    const int64_t t = kStart + i * kMin;
    rows.push_back({t, "71481.90", "71490.10", "71470.00", "71481.90", "12.002", t + 59'999, "857963.80", 91, "6.001",
                    "428981.90", "0"});
  }
  for (auto _ : state) {
    size_t read = 0;
    for (const auto& row : rows) read += detect::parse_kline(row).has_value();
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ParseKlines)->Unit(benchmark::kMillisecond);

void BM_Patterns(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::vector<std::string> keys;
  for (int k = 0; k < 38; ++k) keys.push_back("feature_" + std::to_string(k));
  const auto window = [&] {
    detect::Flags f;
    for (const auto& k : keys)
      if (rng() % 10 != 0) f[k] = rng() % 3 == 0;
    return f;
  };
  std::vector<std::pair<detect::Flags, detect::Dir>> moves;
  for (int i = 0; i < 1000; ++i) moves.emplace_back(window(), i % 2 ? detect::Dir::up : detect::Dir::down);
  std::vector<detect::Flags> controls;
  for (int i = 0; i < 40; ++i) controls.push_back(window());
  for (auto _ : state) benchmark::DoNotOptimize(detect::patterns(moves, controls));
}
BENCHMARK(BM_Patterns)->Unit(benchmark::kMillisecond);

void BM_FootprintSegment(benchmark::State& state) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> tick_step(-2, 2);
  std::exponential_distribution<double> size(5.0);
  std::vector<Trade> trades(120'000);
  double price = 30'000;
  for (size_t i = 0; i < trades.size(); ++i) {
    price += tick_step(rng) * 0.1;
    // Two hours of trades: about a thousand a minute.
    trades[i] = {kStart + static_cast<int64_t>(i) * 60, price, size(rng), rng() % 2 == 0};
  }
  const tw::aggregate::SignalConfig cfg;
  for (auto _ : state) {
    auto bars = sig_bars(0.1, trades, 2);
    benchmark::DoNotOptimize(tw::aggregate::detect_range(bars, {}, cfg, 2, kMin, 0.1));
  }
}
BENCHMARK(BM_FootprintSegment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
