// The move analyzer's costs: finding moves in a year of one-minute bars, reading klines of the
// recorded shape, building the pattern table of a large run, rebuilding footprint bars from a
// segment of trades for the signal engine, a whole run over 300 coins and 2 days of one-minute
// candles answered from memory (no network, no footprint), and the CSV export of 1,000 moves.
// Targets: find_moves <= 50 ms; 100,000 klines <= 100 ms; patterns <= 5 ms; one segment <= 150 ms;
// the whole run <= 3 s; export_csv <= 50 ms.
#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include "aggregate/signals.h"
#include "analyzer/detect.h"
#include "analyzer/export.h"
#include "analyzer/footprint.h"
#include "analyzer/run.h"
#include "analyzer/runner.h"
#include "analyzer/runs.h"
#include "base/clock.h"
#include "base/num.h"
#include "feeds/host.h"
#include "json/json.h"
#include "net/runtime.h"
#include "store/db.h"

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

// The wall clock stopped at one minute, so that every run asks for the same pages (see Pages);
// steady time runs on.
class StoppedWallClock final : public tw::base::Clock {
 public:
  explicit StoppedWallClock(int64_t now_ms) : now_ms_(now_ms) {}
  int64_t now_ms() const override { return now_ms_; }
  int64_t steady_ms() const override { return tw::base::system_clock().steady_ms(); }

 private:
  int64_t now_ms_;
};

// What a run needs of the live side, with no gateway: its requests are answered from memory. It
// follows the run's live status: when measuring began and when the run ended.
class MemoryHost final : public tw::feeds::Host {
 public:
  MemoryHost() : dir_(std::filesystem::temp_directory_path() / ("tw_bench_analyzer_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    auto db = tw::store::Db::open(dir_ / "terminal.db");
    if (!db) throw std::runtime_error(db.error().message);
    db_ = *db;
  }
  ~MemoryHost() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  tw::store::Db& db() override { return *db_; }
  tw::reliability::Rest& rest() override { throw std::logic_error("no gateway in this benchmark"); }
  void emit(std::string_view event, const nlohmann::json& status) override {
    if (event != "analyzer" || !status.is_object()) return;
    std::lock_guard lock(mutex_);
    if (!moves_began_ && status.value("phase", "") == "moves") moves_began_ = std::chrono::steady_clock::now();
    if (status.value("state", "") != "running") {
      ended_ = status;
      ended_cv_.notify_all();
    }
  }
  tw::net::Runtime& runtime() override { return rt_; }
  tw::base::Clock& clock() override { return clock_; }
  const std::filesystem::path& dir() const { return dir_; }
  int64_t now_ms() const { return clock_.now_ms(); }

  // The last status of the run that ended and when it began measuring; both cleared for the next.
  std::pair<nlohmann::json, std::optional<std::chrono::steady_clock::time_point>> wait_for_end() {
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [&] { return !ended_.is_null(); });
    return {std::exchange(ended_, nullptr), std::exchange(moves_began_, std::nullopt)};
  }

 private:
  StoppedWallClock clock_{tw::base::floor_div(tw::base::system_clock().now_ms(), kMin) * kMin + 20'000};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  nlohmann::json ended_;
  std::optional<std::chrono::steady_clock::time_point> moves_began_;
  std::filesystem::path dir_;
  std::shared_ptr<tw::store::Db> db_;
  tw::net::Runtime rt_;
};

// Three hundred coins: every fifth one rises 6 % in ten minutes once a day, the others wander.
struct Market {
  int64_t now;
  std::vector<std::string> symbols;
  explicit Market(int64_t now_ms) : now(tw::base::floor_div(now_ms, kMin) * kMin) {
    for (int i = 0; i < 300; ++i) symbols.push_back("C" + std::to_string(i) + "USDT");
  }
  double close(size_t coin, int64_t t) const {
    const double wander = 100 + static_cast<double>((t / kMin + static_cast<int64_t>(coin)) % 11) * 0.03;
    if (coin % 5 != 0) return wander;
    const int64_t into_day = tw::base::floor_mod(t - now, 86'400'000);
    const int64_t rise_at = 43'200'000;
    if (into_day < rise_at) return wander;
    return wander * (1 + std::min<double>(0.06, static_cast<double>(into_day - rise_at) / kMin * 0.006));
  }
};

tw::Result<nlohmann::json> memory_answer(const Market& m, const std::string& url) {
  using nlohmann::json;
  const auto param = [&url](const std::string& key) -> std::string {
    const size_t at = url.find(key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 1;
    return url.substr(from, url.find('&', from) - from);
  };
  if (url.find("/fapi/v1/exchangeInfo") != std::string::npos) {
    json symbols = json::array();
    for (const auto& s : m.symbols)
      symbols.push_back({{"symbol", s}, {"status", "TRADING"}, {"contractType", "PERPETUAL"}, {"quoteAsset", "USDT"},
                         {"filters", json::array({{{"filterType", "PRICE_FILTER"}, {"tickSize", "0.0001"}}})}});
    return json{{"symbols", symbols}};
  }
  if (url.find("/fapi/v1/klines") == std::string::npos) return json::array();  // every other series: no data
  const std::string symbol = param("symbol");
  const size_t coin = static_cast<size_t>(std::stoul(symbol.substr(1)));
  const std::string interval = param("interval");
  const int64_t step = interval == "1h" ? 3'600'000 : interval == "5m" ? 5 * kMin : kMin;
  const int64_t from = std::stoll(param("startTime"));
  const int64_t to = std::stoll(param("endTime"));
  json rows = json::array();
  for (int64_t t = from; t <= to && rows.size() < 1000; t += step) {
    const double c = m.close(coin, t);
    const double o = m.close(coin, t - kMin);
    rows.push_back({t, tw::base::shortest_decimal(o), tw::base::shortest_decimal(std::max(o, c)),
                    tw::base::shortest_decimal(std::min(o, c)), tw::base::shortest_decimal(c), "10", t + step - 1, "1000", 5,
                    "5", "500", "0"});
  }
  return rows;
}

// The answers by address, each made once: a run is timed on reading its pages, not on the making
// of them (a few seconds of formatting decimals). Handing a page out still copies it, as a reply
// parsed off the wire would be a fresh value too; that copy is counted apart.
class Pages {
 public:
  explicit Pages(std::shared_ptr<const Market> market) : market_(std::move(market)) {}

  nlohmann::json get(const std::string& url) {
    std::shared_ptr<const nlohmann::json> page;
    {
      std::lock_guard lock(mutex_);
      if (auto it = made_.find(url); it != made_.end()) page = it->second;
    }
    if (!page) {
      auto made = std::make_shared<const nlohmann::json>(*memory_answer(*market_, url));
      std::lock_guard lock(mutex_);
      page = made_.emplace(url, std::move(made)).first->second;
    }
    const int64_t t0 = thread_cpu_ns();
    nlohmann::json copy = *page;
    copy_ns_ += thread_cpu_ns() - t0;
    return copy;
  }

  // CPU time spent copying pages out, all threads together.
  double copy_seconds() const { return static_cast<double>(copy_ns_.load()) / 1e9; }
  void reset_copy_time() { copy_ns_ = 0; }

 private:
  static int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  std::shared_ptr<const Market> market_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const nlohmann::json>> made_;
  std::atomic<int64_t> copy_ns_{0};
};

// A reply off the wire comes back through the event loop, not inside the call that asked for it.
// Answered within that call, a job never yields: each one a stage spawns would run to its end on the
// spawning thread (spawning runs a task's first steps at once), and the stages' jobs one after another.
tw::net::Task<tw::Result<nlohmann::json>> answer_now(std::shared_ptr<Pages> pages, std::string url) {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
  co_return pages->get(url);
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The run's own work happens on the runtime's threads, so the figure is wall time. Printed with it:
// the scan and the measuring phase apart, the CPU time of all threads per run, and the part of it
// spent copying pages out of memory.
void BM_WholeRun(benchmark::State& state) {
  auto host = std::make_shared<MemoryHost>();
  auto market = std::make_shared<const Market>(host->now_ms());
  auto pages = std::make_shared<Pages>(market);
  RunHooks hooks;
  hooks.folder = host->dir() / "analyzer";
  hooks.wire = [pages](std::shared_ptr<tw::feeds::Host>) {
    Wire w;
    w.fetch = [pages](std::string url) { return answer_now(pages, std::move(url)); };
    w.futures_base = "https://fapi.bench";
    w.spot_base = "https://api.bench";
    return w;
  };
  Params params;
  params.days = 2;
  params.footprint = false;
  // As the page starts one: through the runner, which keeps the live status the run reports to.
  const auto run_once = [&]() -> std::pair<nlohmann::json, std::optional<std::chrono::steady_clock::time_point>> {
    auto started = start(host, params, run_body(hooks));
    if (!started) return {nlohmann::json{{"state", "error"}, {"error", started.error().message}}, std::nullopt};
    return host->wait_for_end();
  };
  const auto failed = [](const nlohmann::json& ended) {
    return ended.value("state", "") == "done" ? std::string() : ended.value("error", std::string("no error text"));
  };
  if (auto made = failed(run_once().first); !made.empty()) {  // makes every page once, untimed
    state.SkipWithError(made.c_str());
    return;
  }
  pages->reset_copy_time();
  uint64_t moves = 0;
  double scan_s = 0;
  double measure_s = 0;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto [ended, began] = run_once();
    const auto t1 = std::chrono::steady_clock::now();
    if (auto error = failed(ended); !error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    scan_s += std::chrono::duration<double>(began.value_or(t1) - t0).count();
    measure_s += std::chrono::duration<double>(t1 - began.value_or(t1)).count();
    auto stored = get_run(*hooks.folder, ended.value("run_id", ""));
    moves = stored ? (*stored)["summary"]["moves"].get<uint64_t>() : 0;
  }
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["moves"] = static_cast<double>(moves);
  state.counters["scan_s"] = scan_s / runs;
  state.counters["measure_s"] = measure_s / runs;
  state.counters["cpu_s"] = (process_cpu_seconds() - cpu_before) / runs;
  state.counters["copy_cpu_s"] = pages->copy_seconds() / runs;
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ExportCsv(benchmark::State& state) {
  using nlohmann::json;
  json moves = json::array();
  for (int i = 0; i < 1000; ++i) {
    json features = json::object();
    for (int k = 0; k < 38; ++k) features["feature_" + std::to_string(k)] = (i + k) % 3 == 0;
    moves.push_back({{"symbol", "C" + std::to_string(i % 300) + "USDT"},
                     {"dir", i % 2 ? "up" : "down"},
                     {"start", kStart + i * kMin},
                     {"end", kStart + i * kMin + 5 * kMin},
                     {"peak", kStart + i * kMin + 6 * kMin},
                     {"pct", 5.25 + i * 0.01},
                     {"minutes", 5},
                     {"from", 1.2345},
                     {"to", 1.3},
                     {"at_start", {{"oi_change_pct", -1.5}, {"funding", 0.0001}, {"glsr", 1.2}, {"ttpr", 0.9}, {"taker_pre", 1.1}, {"rsi_1h", 55.5}}},
                     {"cvd", {{"perp_net_pre", 0.06}, {"spot_net_pre", -0.02}}},
                     {"footprint", {{"status", "ok"}, {"signals", json::array({{{"t", kStart}}})}}},
                     {"onchain", {{"lookback", "3d"}, {"alerts", json::array()}}},
                     {"unlocks", json::array({{{"usd", 1000.4}}})},
                     {"features", features}});
  }
  const json run = {{"moves", moves}};
  for (auto _ : state) benchmark::DoNotOptimize(export_csv(run));
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
