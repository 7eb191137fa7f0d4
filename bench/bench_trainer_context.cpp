// The trainer's market context: the snapshot store's lookup of the newest snapshot before a cursor
// on a store of 100,000 snapshots over 150 symbols (target <= 20 us), and the packing of one full
// metric set into its blob and back (target <= 50 us).
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bt/metrics.h"
#include "bt/schema.h"
#include "bt/snapshots.h"

namespace {

constexpr int64_t kT0 = 1'700'006'400'000;
constexpr int64_t kStep = 300'000;  // one snapshot every 5 minutes per symbol
constexpr int kSymbols = 150;
constexpr int kSnapshots = 100'000;
constexpr int kPerSymbol = kSnapshots / kSymbols + 1;
constexpr int kLookupSpan = kSnapshots / kSymbols - 1;  // every symbol has this many

double lookup_us = 0, pack_us = 0;

std::filesystem::path bench_dir() { return std::filesystem::temp_directory_path() / "tw_bench_trainer_context"; }

tw::bt::metrics::Data full_set() {
  tw::bt::metrics::Data d;
  double v = 1.2345678;
  for (const auto& f : tw::bt::metrics::fields()) {
    std::visit(
        [&]<class T>(std::optional<T> tw::bt::metrics::Data::*m) {
          if constexpr (std::is_same_v<T, double>) d.*m = (v *= 1.37);
          else if constexpr (std::is_same_v<T, int64_t>) d.*m = 61;
          else if constexpr (std::is_same_v<T, bool>) d.*m = false;
          else d.*m = std::string("to_positive");
        },
        f.member);
  }
  return d;
}

std::string symbol(int i) { return "C" + std::to_string(i) + "USDT"; }

tw::bt::db::Conn filled_store() {
  std::filesystem::remove_all(bench_dir());
  std::filesystem::create_directories(bench_dir());
  auto conn = *tw::bt::db::open(bench_dir() / "backtest.sqlite");
  const std::string blob = tw::bt::recorder::encode(full_set());
  SQLite::Transaction tx(conn.raw());
  SQLite::Statement ins(conn.raw(), "INSERT INTO snapshots(symbol, ts, mask, data) VALUES (?1, ?2, 15, ?3)");
  int n = 0;
  for (int s = 0; s < kSymbols && n < kSnapshots; ++s) {
    for (int i = 0; i < kPerSymbol && n < kSnapshots; ++i, ++n) {
      ins.bind(1, symbol(s));
      ins.bind(2, static_cast<int64_t>(kT0 + i * kStep));
      ins.bind(3, blob.data(), static_cast<int>(blob.size()));
      ins.exec();
      ins.reset();
    }
  }
  tx.commit();
  return conn;
}

void BM_SnapshotAt(benchmark::State& state) {
  auto conn = filled_store();
  int i = 0;
  size_t found = 0;
  for (auto _ : state) {
    const int64_t t = kT0 + static_cast<int64_t>((i * 7919) % kLookupSpan) * kStep + 120'000;
    auto snap = tw::bt::recorder::snapshot_at(conn, symbol(i % kSymbols), t, 900'000);
    if (snap && *snap) ++found;
    ++i;
  }
  if (found != static_cast<size_t>(state.iterations()))
    std::fprintf(stderr, "missed %zu lookups\n", static_cast<size_t>(state.iterations()) - found);
}

void BM_PackAndUnpack(benchmark::State& state) {
  const auto data = full_set();
  for (auto _ : state) {
    auto decoded = tw::bt::recorder::decode(tw::bt::recorder::encode(data));
    benchmark::DoNotOptimize(decoded);
  }
}

void BM_Unpack(benchmark::State& state) {
  const std::string blob = tw::bt::recorder::encode(full_set());
  for (auto _ : state) {
    auto decoded = tw::bt::recorder::decode(blob);
    benchmark::DoNotOptimize(decoded);
  }
}

// Google Benchmark reports per-iteration times; the targets are checked on them after the run.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const double us = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMicrosecond ? 1 : 1e-3);
      if (r.benchmark_name().starts_with("BM_SnapshotAt")) lookup_us = us;
      if (r.benchmark_name().starts_with("BM_PackAndUnpack")) pack_us = us;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

BENCHMARK(BM_SnapshotAt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackAndUnpack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unpack)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("trainer context: snapshot lookup %.2f us on %d snapshots of %d symbols (%.0f%% of its target), "
              "pack + unpack %.2f us (%.0f%% of its target)\n",
              lookup_us, kSnapshots, kSymbols, lookup_us / 20 * 100, pack_us, pack_us / 50 * 100);
  std::printf("trainer context targets: lookup <= 20 us [%s], pack + unpack <= 50 us [%s]\n",
              lookup_us <= 20 ? "met" : "MISSED", pack_us <= 50 ? "met" : "MISSED");
  std::filesystem::remove_all(bench_dir());
  return 0;
}
