// The symbol flow's costs on one core: trades folded per second, the footprint of a day of
// one-minute bars built from 5,000,000 trades, and the memory of the duplicate filters at their
// limit of 200,000 keys per source. Targets: >= 2,000,000 trades/s; <= 20 ms per footprint.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "aggregate/flat_table.h"
#include "aggregate/flow.h"

namespace {

using tw::aggregate::SymbolFlow;
using tw::types::ExchangeId;
using tw::types::Market;
using tw::types::NormalizedTrade;

constexpr size_t kDayTrades = 5'000'000;
constexpr int64_t kStart = 1'700'006'400'000;  // a UTC midnight
constexpr int64_t kDayMs = 86'400'000;
constexpr double kTick = 0.1;

// A day of BTC-like trades: 16 sources weighted like real venues (Binance perp the largest), a
// price walk of a few ticks a trade (a minute spans some hundreds of rows), rising times with a
// little disorder, per-source rising ids (two venues give none).
const std::vector<NormalizedTrade>& day_trades() {
  static const std::vector<NormalizedTrade> trades = [] {
    std::mt19937_64 rng(42);
    const double weights[16] = {30, 8, 12, 3, 9, 2, 6, 2, 5, 1, 4, 1, 3, 1, 3, 1};
    std::discrete_distribution<int> pick_src(std::begin(weights), std::end(weights));
    std::uniform_int_distribution<int> step(-3, 3);
    std::exponential_distribution<double> size(20.0);
    std::vector<NormalizedTrade> v(kDayTrades);
    int64_t ids[16] = {};
    double price = 60'000;
    for (size_t i = 0; i < kDayTrades; ++i) {
      NormalizedTrade& t = v[i];
      const int src = pick_src(rng);
      t.symbol = "BTCUSDT";
      t.exchange = static_cast<ExchangeId>(src / 2);
      t.market = (src & 1) ? Market::Spot : Market::Perp;
      price += step(rng) * kTick;
      t.price = price;
      t.size = 0.001 + size(rng);
      t.ts = kStart + static_cast<int64_t>(i * kDayMs / kDayTrades) - static_cast<int64_t>(rng() % 50);
      t.id = (src == 12 || src == 13) ? 0 : ++ids[src];
      t.is_buyer_maker = (rng() & 1) != 0;
    }
    return v;
  }();
  return trades;
}

SymbolFlow day_flow() {
  SymbolFlow f(kTick);
  f.set_candle_src(0);
  for (const auto& t : day_trades()) f.ingest(t);
  return f;
}

void BM_IngestTrades(benchmark::State& state) {
  const auto& trades = day_trades();
  for (auto _ : state) {
    SymbolFlow f(kTick);
    f.set_candle_src(0);
    for (const auto& t : trades) benchmark::DoNotOptimize(f.ingest(t));
    state.PauseTiming();
    { SymbolFlow gone = std::move(f); }  // freeing the day's bins is not part of the rate
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trades.size()));
  state.counters["target_trades_per_s"] = 2'000'000;
}
BENCHMARK(BM_IngestTrades)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Footprint24h1m(benchmark::State& state) {
  static const SymbolFlow f = day_flow();
  size_t cells = 0;
  for (auto _ : state) {
    auto bars = f.footprint(60'000, kStart, kStart + kDayMs, 1, 0xFFFF);
    cells = 0;
    for (const auto& b : bars) cells += b.cells.size();
    benchmark::DoNotOptimize(bars);
  }
  size_t stored = 0;
  for (const auto& [t, bin] : f.bins()) stored += bin.cells.size();
  state.counters["bars"] = static_cast<double>(f.bins().size());
  state.counters["stored_cells"] = static_cast<double>(stored);
  state.counters["output_rows"] = static_cast<double>(cells);
  state.counters["target_ms"] = 20;
}
BENCHMARK(BM_Footprint24h1m)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SigBars24h1m(benchmark::State& state) {
  static const SymbolFlow f = day_flow();
  for (auto _ : state) benchmark::DoNotOptimize(f.sig_bars(60'000, kStart, kStart + kDayMs, 1, 0xFFFF));
}
BENCHMARK(BM_SigBars24h1m)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fills every source's filter with 200,000 distinct keys (plus as many again, so the ring has
// wrapped) and reports the bytes; printed once, not timed.
void print_memory() {
  SymbolFlow f(kTick);
  NormalizedTrade t;
  t.symbol = "BTCUSDT";
  t.price = 60'000;
  t.size = 0.01;
  for (int src = 0; src < 16; ++src) {
    t.exchange = static_cast<ExchangeId>(src / 2);
    t.market = (src & 1) ? Market::Spot : Market::Perp;
    for (int64_t id = 1; id <= 400'000; ++id) {
      t.id = id;
      t.ts = kStart + id;
      f.ingest(t);
    }
  }
  const double bytes = static_cast<double>(f.dup_filter_bytes());
  const double keys = 16.0 * 200'000;
  std::printf("duplicate filters at 200,000 keys x 16 sources: %.3f MiB per symbol, %.3f bytes a key, "
              "%.1f MiB for 60 symbols\n",
              bytes / (1 << 20), bytes / keys, 60 * bytes / (1 << 20));

  // Venues whose ids are text or absent give hashed keys, which arrive in no order.
  SymbolFlow hashed(kTick);
  for (int src = 0; src < 16; ++src) {
    t.exchange = static_cast<ExchangeId>(src / 2);
    t.market = (src & 1) ? Market::Spot : Market::Perp;
    for (int64_t i = 1; i <= 400'000; ++i) {
      t.id = static_cast<int64_t>(tw::aggregate::mix64(static_cast<uint64_t>(i + src * 1'000'000)) >> 1) | 1;
      t.ts = kStart + i;
      hashed.ingest(t);
    }
  }
  const double unordered = static_cast<double>(hashed.dup_filter_bytes());
  std::printf("duplicate filters of hashed (unordered) keys at 200,000 keys x 16 sources: %.3f MiB per symbol, "
              "%.3f bytes a key, %.1f MiB for 60 symbols\n",
              unordered / (1 << 20), unordered / keys, 60 * unordered / (1 << 20));

  const SymbolFlow day = day_flow();
  size_t cell_bytes = 0, stat_bytes = 0;
  for (const auto& [ts, bin] : day.bins()) {
    cell_bytes += bin.cells.memory_bytes();
    stat_bytes += bin.source_stats.capacity() * sizeof(tw::aggregate::SourceStat);
  }
  std::printf("a day of 5,000,000 trades: %zu bins, cells %.1f MiB, source totals %.2f MiB, filters %.1f MiB\n",
              day.bins().size(), cell_bytes / double(1 << 20), stat_bytes / double(1 << 20),
              day.dup_filter_bytes() / double(1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  print_memory();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
