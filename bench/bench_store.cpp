// Trades per second through the terminal database's writer thread, beside a bare loop of
// prepared-statement inserts into the same kind of file (same schema, pragmas, batch size and
// big-trade copies), measured in the same run. Targets: the writer at >= 80 % of the bare rate
// and >= 300,000 trades/s.
//
// A steady flow beside it: trades arrive without a pause long enough for the idle rule, at a live
// rate, and the most trades waiting unstored at any moment shows how much a crash could lose.
// Target: at most about one second of trades (the age rule), where the batch-size rule alone let
// 4,000 wait.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"

namespace {

constexpr size_t kTrades = 1'000'000;
constexpr size_t kBatch = 4000;

using Clock = std::chrono::steady_clock;

double g_bare_best = 0;
double g_writer_best = 0;
double g_steady_rate = 0;
uint64_t g_steady_peak_waiting = 0;

// A realistic mix: eight symbols, rising times, about 1 % of trades large enough for bigtrades.
const std::vector<tw::types::NormalizedTrade>& trades() {
  static const std::vector<tw::types::NormalizedTrade> all = [] {
    const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT", "BNBUSDT", "ADAUSDT", "LINKUSDT"};
    std::vector<tw::types::NormalizedTrade> v(kTrades);
    for (size_t i = 0; i < kTrades; ++i) {
      auto& t = v[i];
      t.symbol = symbols[i % 8];
      t.price = 60'000 + static_cast<double>(i % 1000);
      t.size = (i % 100 == 0) ? 1.5 : 0.001 * static_cast<double>(1 + i % 50);
      t.ts = 1'700'000'000'000 + static_cast<int64_t>(i / 4);
      t.id = static_cast<int64_t>(i);
      t.exchange = static_cast<tw::types::ExchangeId>(i % 8);
      t.market = (i % 3 == 0) ? tw::types::Market::Spot : tw::types::Market::Perp;
      t.is_buyer_maker = (i % 2) == 0;
    }
    return v;
  }();
  return all;
}

struct TempFile {
  std::filesystem::path dir;
  TempFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw_bench_store_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path db() const { return dir / "terminal.db"; }
};

// Creates the file with the store's own schema, so both runs write into the same kind of file.
void create_schema(const std::filesystem::path& path) {
  auto db = tw::store::Db::open(path);
  if (!db) std::abort();
  (*db)->flush();
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

void bind_row(sqlite3_stmt* s, const tw::types::NormalizedTrade& t) {
  sqlite3_bind_int64(s, 1, t.ts);
  sqlite3_bind_int64(s, 2, t.src());
  sqlite3_bind_text(s, 3, t.symbol.data(), static_cast<int>(t.symbol.size()), SQLITE_STATIC);
  sqlite3_bind_double(s, 4, t.price);
  sqlite3_bind_double(s, 5, t.size);
  sqlite3_bind_int64(s, 6, t.is_buyer_maker ? 0 : 1);
  sqlite3_bind_int64(s, 7, t.id);
}

void BM_BareInsertLoop(benchmark::State& state) {
  const auto& all = trades();
  for (auto _ : state) {
    TempFile tmp;
    create_schema(tmp.db());
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(tmp.db().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* big = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO trades(ts,src,sym,px,sz,side,id) VALUES(?,?,?,?,?,?,?)", -1, &ins, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO bigtrades(ts,src,sym,px,sz,side,id) VALUES(?,?,?,?,?,?,?)", -1, &big, nullptr), db);

    const auto start = Clock::now();
    for (size_t from = 0; from < all.size(); from += kBatch) {
      const size_t to = std::min(all.size(), from + kBatch);
      check(sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), db);
      for (size_t i = from; i < to; ++i) {
        bind_row(ins, all[i]);
        check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
      }
      for (size_t i = from; i < to; ++i) {
        if (!(all[i].price * all[i].size >= tw::store::kBigTradeNotional)) continue;
        bind_row(big, all[i]);
        check(sqlite3_step(big), db);
        sqlite3_reset(big);
      }
      check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_bare_best = std::max(g_bare_best, static_cast<double>(all.size()) / seconds);

    sqlite3_finalize(ins);
    sqlite3_finalize(big);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}

// From the first push until the writer reports every trade committed.
void BM_WriterThread(benchmark::State& state) {
  const auto& all = trades();
  for (auto _ : state) {
    TempFile tmp;
    tw::store::DbOptions options;
    options.queue_high_water = kTrades + 1;  // the whole run is queued at once on purpose
    auto opened = tw::store::Db::open(tmp.db(), options);
    if (!opened) std::abort();
    auto db = *opened;
    db->flush();  // the new file's rebuild marker is set

    const auto start = Clock::now();
    for (const auto& t : all) db->push_trade(t);
    while (db->writer_stats().committed < all.size()) {
      db->flush();
      if (db->writer_stats().dropped > 0) std::abort();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_writer_best = std::max(g_writer_best, static_cast<double>(all.size()) / seconds);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}

// 400 trades/s, in 4-trade bursts every 10 ms, for 5 s: the writer never sees 500 ms of quiet.
void BM_WriterSteadyFlow(benchmark::State& state) {
  constexpr int kBurst = 4;
  constexpr auto kEvery = std::chrono::milliseconds(10);
  constexpr auto kFor = std::chrono::seconds(5);
  const auto& all = trades();
  for (auto _ : state) {
    TempFile tmp;
    auto opened = tw::store::Db::open(tmp.db());
    if (!opened) std::abort();
    auto db = *opened;
    db->flush();
    size_t next = 0;
    uint64_t peak = 0;
    const auto start = Clock::now();
    auto tick = start;
    while (Clock::now() - start < kFor) {
      for (int i = 0; i < kBurst; ++i) db->push_trade(all[next++ % all.size()]);
      peak = std::max(peak, db->writer_stats().queue_depth);
      tick += kEvery;
      std::this_thread::sleep_until(tick);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    g_steady_rate = static_cast<double>(next) / seconds;
    g_steady_peak_waiting = std::max(g_steady_peak_waiting, peak);
  }
}

BENCHMARK(BM_BareInsertLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterSteadyFlow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_bare_best > 0 && g_writer_best > 0) {
    const double ratio = g_writer_best / g_bare_best;
    std::printf("store writer: %.0f trades/s (best of runs), bare insert loop: %.0f trades/s, ratio %.1f %%\n",
                g_writer_best, g_bare_best, 100 * ratio);
    std::printf("store writer targets: >= 80 %% of bare [%s], >= 300,000 trades/s [%s]\n",
                ratio >= 0.8 ? "met" : "MISSED", g_writer_best >= 300'000 ? "met" : "MISSED");
  }
  if (g_steady_rate > 0) {
    const double waited_s = static_cast<double>(g_steady_peak_waiting) / g_steady_rate;
    std::printf("store writer, steady flow of %.0f trades/s: at most %llu trades (%.2f s) waiting to be stored\n",
                g_steady_rate, static_cast<unsigned long long>(g_steady_peak_waiting), waited_s);
    std::printf("store writer steady-flow target: at most about 1 s of trades waiting [%s]\n",
                waited_s <= 1.25 ? "met" : "MISSED");
  }
  return 0;
}
