// The trainer's market context: the snapshot store's lookup of the newest snapshot before a cursor
// on a store of 100,000 snapshots over 150 symbols (target <= 20 us), the packing of one full
// metric set into its blob and back (target <= 50 us), one data panel (gather, compute and build)
// over full windows of stored history (target <= 5 ms), and the recorder's status command over the
// 3.9 million snapshots that 150 coins every 5 minutes leave in 90 days (target <= 5 ms).
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bt/context/engine.h"
#include "bt/context/metrics.h"
#include "bt/context/panel.h"
#include "bt/context/snapshots.h"
#include "bt/recorder/recorder_control.h"
#include "bt/store/candles.h"
#include "bt/store/market_tables.h"
#include "bt/store/schema.h"
#include "bt/store/settings.h"
#include "json/json.h"

namespace {

constexpr int64_t kT0 = 1'700'006'400'000;
constexpr int64_t kStep = 300'000;  // one snapshot every 5 minutes per symbol
constexpr int kSymbols = 150;
constexpr int kSnapshots = 100'000;
// 100,000 / 150 rounds down to 666, so adding 1 gives 667; 150 × 667 = 100,050 slots cover the
// 100,000 cap, and filling stops there.
constexpr int kPerSymbol = kSnapshots / kSymbols + 1;
constexpr int kLookupSpan = kSnapshots / kSymbols - 1;  // every symbol has this many

// Set by Collect in microseconds as each benchmark's results arrive, then read by main.
double lookup_us = 0, pack_us = 0, panel_us = 0, status_us = 0;
double full_count_ms = 0;  // what counting every row took, for comparison

std::filesystem::path bench_dir() { return std::filesystem::temp_directory_path() / "tw_bench_trainer_context"; }

tw::bt::metrics::Data full_set() {
  tw::bt::metrics::Data d;
  double v = 1.2345678;
  for (const auto& f : tw::bt::metrics::fields()) {
    std::visit(
        [&]<class T>(std::optional<T> tw::bt::metrics::Data::*m) {
          // Any field type other than double, int64_t or bool takes the final branch and is given
          // a string.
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

// Writes all 100,000 rows in one transaction, symbol after symbol, with times kT0 + i × 5 min.
// Every row carries the same blob and a mask of 15.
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
    // Multiplying by 7919 and taking the result modulo kLookupSpan scatters the step index. The
    // extra 120,000 ms places the cursor two minutes after a stored snapshot. For i = 1: 7919 %
    // 665 = 604, so t = kT0 + 604 × 300,000 + 120,000, for symbol index 1.
    const int64_t t = kT0 + static_cast<int64_t>((i * 7919) % kLookupSpan) * kStep + 120'000;
    auto snap = tw::bt::recorder::snapshot_at(conn, symbol(i % kSymbols), t, 900'000);
    // A lookup counts as found only when the result holds a value and that value also tests true.
    if (snap && *snap) ++found;
    ++i;
  }
  // Misses are only printed, so the timing still stands.
  if (found != static_cast<size_t>(state.iterations()))
    std::fprintf(stderr, "missed %zu lookups\n", static_cast<size_t>(state.iterations()) - found);
}

// Times a full encode and decode round trip of one complete metric set.
void BM_PackAndUnpack(benchmark::State& state) {
  const auto data = full_set();
  for (auto _ : state) {
    auto decoded = tw::bt::recorder::decode(tw::bt::recorder::encode(data));
    benchmark::DoNotOptimize(decoded);
  }
}

// Decodes a blob encoded once beforehand, so only decoding is timed. Collect keeps no figure for
// it.
void BM_Unpack(benchmark::State& state) {
  const std::string blob = tw::bt::recorder::encode(full_set());
  for (auto _ : state) {
    auto decoded = tw::bt::recorder::decode(blob);
    benchmark::DoNotOptimize(decoded);
  }
}

// Every window the panel reads, full: 101 hours of futures minutes, a day of spot minutes, 22
// settlements with the premium minutes since the last, the futures-data points, a week of days, a
// recorded snapshot and the CoinGecko entries.
void BM_Panel(benchmark::State& state) {
  std::filesystem::remove_all(bench_dir());
  std::filesystem::create_directories(bench_dir());
  auto conn = *tw::bt::db::open(bench_dir() / "panel.sqlite");
  // t is exactly 30 days after kT0, and every window below is laid out relative to it.
  const int64_t t = kT0 + 30 * 86'400'000LL;
  const int64_t min = 60'000, hour = 3'600'000, day = 86'400'000;
  std::vector<tw::bt::Candle> fut, spot;
  // 101 hours give 6,060 futures minutes, and the last 1,440 of them are also written as spot
  // minutes. The price repeats every 97 minutes, staying between 1.000 and 1.096.
  for (int64_t m = t - 101 * hour; m < t; m += min) {
    const double p = 1 + static_cast<double>(m / min % 97) / 1000;
    fut.push_back({m, p, p * 1.01, p * 0.99, p, 100, 100 * p, 60, 60 * p, 10});
    if (m >= t - day) spot.push_back({m, p, p * 1.01, p * 0.99, p, 50, 50 * p, 30, 30 * p, 5});
  }
  (void)tw::bt::db::upsert_1m(conn, "CUSDT", "binance", fut);
  (void)tw::bt::db::upsert_1m(conn, "CUSDT", "spot", spot);
  std::vector<tw::bt::db::FundingRow> funding;
  // 22 settlements 8 hours apart, starting 7 days before t. The last falls at t − 168 h + 21 × 8 h
  // = t. Rates cycle through 0, 0.0001 and 0.0002.
  for (int i = 0; i < 22; ++i) funding.push_back({t - 7 * day + i * 8 * hour, 0.0001 * (i % 3)});
  (void)tw::bt::db::upsert_funding(conn, "CUSDT", funding);
  std::vector<tw::bt::db::PriceRow> premium, mark;
  for (int64_t m = funding.back().funding_time; m < t; m += min) premium.push_back({m, 0.0001});
  // The last ten minutes before t, written both as mark and as index prices.
  for (int64_t m = t - 10 * min; m < t; m += min) mark.push_back({m, 1.0});
  (void)tw::bt::db::upsert_price_1m(conn, "CUSDT", "premium", premium);
  (void)tw::bt::db::upsert_price_1m(conn, "CUSDT", "mark", mark);
  (void)tw::bt::db::upsert_price_1m(conn, "CUSDT", "index", mark);
  for (const char* kind : {"oi_5m", "glsr_5m", "ttar_5m", "ttpr_5m", "taker_5m"}) {
    std::vector<tw::bt::db::FdPoint> points;
    // Five-minute points whose period ends by t: 24 points over the last two hours, for each of
    // the five kinds.
    for (int64_t p = t - 2 * hour; p + 300'000 <= t; p += 300'000) points.push_back({p, 1.2, 1000.0});
    (void)tw::bt::db::upsert_fd(conn, "CUSDT", kind, points);
  }
  for (const char* kind : {"oi_1h", "glsr_1h"}) {
    std::vector<tw::bt::db::FdPoint> points;
    // Thirty hourly points ending by t, with the third value left empty.
    for (int64_t p = t - 30 * hour; p + hour <= t; p += hour) points.push_back({p, 1.1, std::nullopt});
    (void)tw::bt::db::upsert_fd(conn, "CUSDT", kind, points);
  }
  std::vector<tw::bt::db::DailyRow> days;
  // kT0 is a UTC midnight, so t is one too and t / day × day equals t. That gives 30 whole days,
  // from t − 30 days to t − 1 day.
  for (int64_t d = t / day * day - 30 * day; d + day <= t; d += day) days.push_back({d, 1.2, 0.8, 1, 1e6});
  (void)tw::bt::db::upsert_daily(conn, "CUSDT", "binance_1d", days);
  (void)tw::bt::db::upsert_daily(conn, "CUSDT", "spot_1d", days);
  (void)tw::bt::recorder::insert_snapshot(conn, "CUSDT", t - 300'000, full_set());
  (void)tw::bt::db::cg_set(conn, "cg:id:C", 1, {{"id", "c"}});
  (void)tw::bt::db::cg_set(conn, "cg:markets:c", 1, {{"current_price", 1}, {"fully_diluted_valuation", 2e7}, {"ath", 3}, {"ath_date", "2021-11-10T14:24:11.849Z"}});
  nlohmann::json prices = nlohmann::json::array(), caps = nlohmann::json::array();
  // Daily points from 365 days before t up to and including t, 366 in all.
  for (int64_t d = t / day * day - 365 * day; d <= t; d += day) {
    prices.push_back({d, 1.0});
    caps.push_back({d, 1e7});
  }
  (void)tw::bt::db::cg_set(conn, "cg:chart:c", 1, {{"market_caps", caps}, {"prices", prices}});

  const auto coin = tw::bt::metric_data::CoinMeta::from_symbol("CUSDT");
  for (auto _ : state) {
    auto inputs = tw::bt::engine::gather(conn, coin, t);
    // If gather fails, the benchmark is skipped with its message and the break ends the loop.
    if (!inputs) {
      state.SkipWithError(inputs.error().message.c_str());
      break;
    }
    auto built = tw::bt::panel::build(tw::bt::engine::compute(*inputs), false, 1);
    benchmark::DoNotOptimize(built);
  }
}

// 150 coins every 5 minutes for 90 days, stored as the recorder stores them (tiny blobs: the status
// reads no blob), with the per-symbol counts filled as the file's upgrade fills them.
void BM_RecorderGet(benchmark::State& state) {
  std::filesystem::remove_all(bench_dir());
  std::filesystem::create_directories(bench_dir());
  const auto path = bench_dir() / "status.sqlite";
  {
    auto conn = *tw::bt::db::open(path);
    // 90 × 288 = 25,920 rows per symbol; × 150 symbols = 3,888,000 rows.
    constexpr int kDays = 90;
    constexpr int kPerDay = 288;
    SQLite::Transaction tx(conn.raw());
    SQLite::Statement ins(conn.raw(), "INSERT INTO snapshots(symbol, ts, mask, data) VALUES (?1, ?2, 15, x'01')");
    for (int s = 0; s < kSymbols; ++s) {
      const std::string sym = symbol(s);
      for (int i = 0; i < kDays * kPerDay; ++i) {
        ins.bind(1, sym);
        ins.bind(2, static_cast<int64_t>(kT0 + static_cast<int64_t>(i) * kStep));
        ins.exec();
        ins.reset();
      }
    }
    // Rebuilds the per-symbol counts from the table inside the same transaction, so they match the
    // rows exactly when it commits.
    conn.raw().exec("DELETE FROM snapshot_counts; INSERT INTO snapshot_counts(symbol, rows, first_ts, last_ts) "
                    "SELECT symbol, COUNT(*), MIN(ts), MAX(ts) FROM snapshots GROUP BY symbol");
    tx.commit();
    // A single full count, timed once after the commit, serves as the baseline that main prints
    // beside the status time.
    const auto t0 = std::chrono::steady_clock::now();
    SQLite::Statement all(conn.raw(), "SELECT COUNT(*), COUNT(DISTINCT symbol), MIN(ts), MAX(ts) FROM snapshots");
    all.executeStep();
    full_count_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  // The Expected results of open and each make() are dereferenced without a check before the loop
  // uses them.
  auto app = std::make_shared<tw::bt::AppState>();
  app->db_path = path;
  app->db = std::make_shared<tw::bt::db::Shared>(std::move(*tw::bt::db::open(path)));
  app->binance = *tw::bt::binance::Binance::make();
  app->feeds.binance = app->binance;
  app->feeds.bitunix = *tw::bt::bitunix::Bitunix::make();
  app->coingecko = *tw::bt::coingecko::Coingecko::make();
  for (auto _ : state) {
    auto info = tw::bt::bt_recorder_get(*app);
    // Anything other than the 3,888,000 rows written above, or an error, skips the benchmark with
    // a message.
    if (!info || info->stats.snapshots != static_cast<int64_t>(kSymbols) * 90 * 288) {
      state.SkipWithError(info ? "wrong count" : info.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(info);
  }
}

// Google Benchmark reports per-iteration times; the targets are checked on them after the run.
class Collect : public benchmark::ConsoleReporter {
 public:
  // All five benchmarks are registered in microseconds, so the factor is 1; a run in another unit
  // would be multiplied by 1e-3. For a repeated name, the last run seen wins. The runs are then
  // passed on so the normal console output still appears.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const double us = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMicrosecond ? 1 : 1e-3);
      if (r.benchmark_name().starts_with("BM_SnapshotAt")) lookup_us = us;
      if (r.benchmark_name().starts_with("BM_PackAndUnpack")) pack_us = us;
      if (r.benchmark_name().starts_with("BM_Panel")) panel_us = us;
      if (r.benchmark_name().starts_with("BM_RecorderGet")) status_us = us;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

BENCHMARK(BM_SnapshotAt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackAndUnpack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unpack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Panel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecorderGet)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each percentage is the time divided by its target: a 5 µs lookup is 5 / 20 = 25 %.
  std::printf("trainer context: snapshot lookup %.2f us on %d snapshots of %d symbols (%.0f%% of its target), "
              "pack + unpack %.2f us (%.0f%% of its target)\n",
              lookup_us, kSnapshots, kSymbols, lookup_us / 20 * 100, pack_us, pack_us / 50 * 100);
  // panel_us is in microseconds: 2,500 µs prints as 2.50 ms, which is 50 % of the 5 ms target.
  std::printf("trainer context: one data panel over full windows %.2f ms (%.0f%% of its target)\n", panel_us / 1000,
              panel_us / 5000 * 100);
  // The full count is scaled from ms to µs before dividing by the status time: a 400 ms count
  // against a 200 µs status gives 2,000x. The ratio is printed as 0 when status_us is 0.
  std::printf("trainer context: recorder status over %d snapshots %.3f ms (%.0f%% of its target); counting "
              "every row instead took %.1f ms (%.0fx)\n",
              kSymbols * 90 * 288, status_us / 1000, status_us / 5000 * 100, full_count_ms,
              status_us > 0 ? full_count_ms * 1000 / status_us : 0.0);
  std::printf("trainer context targets: lookup <= 20 us [%s], pack + unpack <= 50 us [%s], panel <= 5 ms [%s], "
              "recorder status <= 5 ms [%s]\n",
              lookup_us <= 20 ? "met" : "MISSED", pack_us <= 50 ? "met" : "MISSED", panel_us <= 5000 ? "met" : "MISSED",
              status_us <= 5000 ? "met" : "MISSED");
  // Removes the directory shared by all the stores built above.
  std::filesystem::remove_all(bench_dir());
  return 0;
}
