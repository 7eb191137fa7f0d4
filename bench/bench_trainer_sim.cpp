// The trade simulator's cost on one core: `advance` over a year of one-minute bars (525,600) with two
// entries, three targets and funding every 8 hours, unpaused and pausing at every event. The bars
// swing round the entries without reaching stop or targets, so the trade stays open all year.
// Target: under 50 ms for the unpaused year (a finish over the longest horizon is far shorter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "bt/sim/sim.h"

namespace {

using tw::bt::Candle;
using namespace tw::bt::sim;

constexpr int64_t kMin = 60'000;
constexpr int64_t kStart = 1'700'006'400'000;
constexpr int kBars = 525'600;

const std::vector<Candle>& year() {
  static const std::vector<Candle> bars = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> move(-0.002, 0.002);
    std::vector<Candle> v(kBars);
    double price = 100;
    for (int i = 0; i < kBars; ++i) {
      const double o = price;
      double c = o * (1 + move(rng));
      c = std::min(104.0, std::max(96.0, c));  // between the stop (90) and TP1 (110)
      v[i] = {kStart + i * kMin, o, std::max(o, c) + 0.05, std::min(o, c) - 0.05, c, 10, 1000, 5, 500, 7};
      price = c;
    }
    return v;
  }();
  return bars;
}

const std::vector<FundingEvent>& rates() {
  static const std::vector<FundingEvent> f = [] {
    std::vector<FundingEvent> v;
    for (int64_t t = kStart; t < kStart + int64_t(kBars) * kMin; t += 8 * 60 * kMin) v.push_back({t, 0.0001});
    return v;
  }();
  return f;
}

SimState fresh() {
  Plan plan;
  plan.entry1 = {std::nullopt, 50};
  plan.entry2 = EntrySpec{98, 50};
  plan.sl = 90;
  plan.tps = {{110, 40}, {120, 30}, {130, 30}};
  return *SimState::create(plan, SimConfig{}, kStart, 100);
}

double run_ms(bool pause) {
  SimState s = fresh();
  const auto t0 = std::chrono::steady_clock::now();
  while (s.advance(year(), rates(), pause)) {
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (s.next_ms != kStart + int64_t(kBars) * kMin) std::fprintf(stderr, "the year was not run through\n");
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void BM_AdvanceYear(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(run_ms(state.range(0) != 0) / 1000);
  state.counters["bars/s"] = benchmark::Counter(double(kBars) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdvanceYear)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  year();
  rates();
  double unpaused = 1e9, paused = 1e9;
  for (int i = 0; i < 5; ++i) {
    unpaused = std::min(unpaused, run_ms(false));
    paused = std::min(paused, run_ms(true));
  }
  std::printf("trainer simulator, a year of minutes: unpaused %.1f ms (%.0f bars/s), pausing at every event %.1f ms\n",
              unpaused, kBars / unpaused * 1000, paused);
  std::printf("trainer simulator target: unpaused year <= 50 ms [%s]\n", unpaused <= 50 ? "met" : "MISSED");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
