// How long the order-flow commands hold a symbol's flow mutex: cvd (continuous, every source) and
// bar_stats on five-minute bars, and tpo_range, each over three days of a symbol traded on all 16
// sources, while a second thread keeps ingesting live trades into the same flow (taking the mutex
// per batch of 64, as the hub's ingest does). The ingest rate while they run is printed beside the
// hold times. Target: <= 20 ms held per call.
//
// What is timed is exactly what the commands do under the mutex: the flow's operation. They build
// their JSON replies after letting the flow go.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "aggregate/shared_flow.h"
#include "ipc/order_flow.h"

namespace {

using tw::aggregate::SharedFlow;
using tw::types::ExchangeId;
using tw::types::Market;
using tw::types::NormalizedTrade;

constexpr int64_t kStart = 1'700'006'400'000;  // a UTC midnight
constexpr int64_t kSpan = 3 * 86'400'000LL;
constexpr size_t kTrades = 6'000'000;
constexpr double kTick = 0.1;
constexpr int64_t kFiveMin = 300'000;
constexpr uint32_t kAll = 0xFFFF;

// Trades of every source, weighted like real venues, on a price walk of a few ticks a trade.
std::vector<NormalizedTrade> make_trades(size_t n, int64_t start, int64_t span, uint64_t seed, int64_t first_id) {
  std::mt19937_64 rng(seed);
  const double weights[16] = {30, 8, 12, 3, 9, 2, 6, 2, 5, 1, 4, 1, 3, 1, 3, 1};
  std::discrete_distribution<int> pick_src(std::begin(weights), std::end(weights));
  std::uniform_int_distribution<int> step(-3, 3);
  std::exponential_distribution<double> size(20.0);
  std::vector<NormalizedTrade> v(n);
  double price = 60'000;
  for (size_t i = 0; i < n; ++i) {
    NormalizedTrade& t = v[i];
    const int src = pick_src(rng);
    t.symbol = "BTCUSDT";
    t.exchange = static_cast<ExchangeId>(src / 2);
    t.market = (src & 1) ? Market::Spot : Market::Perp;
    price += step(rng) * kTick;
    t.price = price;
    t.size = 0.001 + size(rng);
    t.ts = start + static_cast<int64_t>(static_cast<double>(i) * static_cast<double>(span) / static_cast<double>(n));
    t.id = first_id + static_cast<int64_t>(i);
    t.is_buyer_maker = (rng() & 1) != 0;
  }
  return v;
}

SharedFlow& flow() {
  static SharedFlow* f = [] {
    auto* shared = new SharedFlow(kTick);
    shared->flow.set_candle_src(0);
    for (const auto& t : make_trades(kTrades, kStart, kSpan, 42, 1)) shared->flow.ingest(t);
    return shared;
  }();
  return *f;
}

// Ingests live trades after the three days into the flow until stopped; counts them. Each run gets
// an hour and ids of its own, so no run's trades are duplicates of an earlier one's.
class LiveIngest {
 public:
  explicit LiveIngest(int run)
      : trades_(make_trades(2'000'000, kStart + kSpan + run * 3'600'000LL, 3'600'000, 7 + run,
                            100'000'000LL + run * 10'000'000LL)) {
    thread_ = std::thread([this] {
      SharedFlow& f = flow();
      size_t i = 0;
      while (!stop_.load(std::memory_order_relaxed) && i < trades_.size()) {
        std::lock_guard lock(f.mutex);
        for (size_t end = std::min(i + 64, trades_.size()); i < end; ++i) f.flow.ingest(trades_[i]);
        done_.store(i, std::memory_order_relaxed);
      }
    });
    began_ = std::chrono::steady_clock::now();
  }
  ~LiveIngest() {
    stop_ = true;
    thread_.join();
  }
  double per_second() const {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    return static_cast<double>(done_.load()) / s;
  }

 private:
  std::vector<NormalizedTrade> trades_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> done_{0};
  std::chrono::steady_clock::time_point began_;
  std::thread thread_;
};

// Runs `op` under the flow's mutex each iteration and reports the hold time and the ingest rate.
template <class Op>
void held(benchmark::State& state, Op op) {
  static int runs = 0;
  SharedFlow& f = flow();
  LiveIngest ingest(runs++);
  double worst_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(f.mutex);
      benchmark::DoNotOptimize(op(f.flow));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst_ms = std::max(worst_ms, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["worst_held_ms"] = worst_ms;
  state.counters["ingest_trades_per_s"] = ingest.per_second();
  state.counters["target_ms"] = 20;
}

void BM_CvdContinuous5m3d(benchmark::State& state) {
  held(state, [](const tw::aggregate::SymbolFlow& f) {
    return f.cvd(kFiveMin, kStart, kStart + kSpan, "continuous", 0, false, 0, kAll);
  });
}
BENCHMARK(BM_CvdContinuous5m3d)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_BarStats5m3d(benchmark::State& state) {
  held(state, [](const tw::aggregate::SymbolFlow& f) { return f.bar_stats(kFiveMin, kStart, kStart + kSpan, kAll); });
}
BENCHMARK(BM_BarStats5m3d)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TpoRange3d(benchmark::State& state) {
  const int64_t period = tw::ipc::tpo_range_period(kStart, kStart + kSpan);
  held(state, [period](const tw::aggregate::SymbolFlow& f) { return f.tpo(kStart, kStart + kSpan, 1, kAll, period); });
}
BENCHMARK(BM_TpoRange3d)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("three days of %zu trades on 16 sources: %zu minute bins\n", kTrades, flow().flow.bins().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
