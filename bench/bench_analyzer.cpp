// The move analyzer's costs: finding moves in a year of one-minute bars, reading klines of the
// recorded shape, building the pattern table of a large run, rebuilding footprint bars from a
// segment of trades for the signal engine, a whole run over 300 coins and 2 days of one-minute
// candles answered from memory (no network, no footprint), and the CSV export of 1,000 moves.
// Targets: find_moves <= 50 ms; 100,000 klines <= 100 ms; patterns <= 5 ms; one segment <= 150 ms;
// the whole run <= 3 s; export_csv <= 50 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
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

// What a run needs of the live side, with no gateway: its requests are answered from memory.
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
  void emit(std::string_view, const nlohmann::json&) override {}
  tw::net::Runtime& runtime() override { return rt_; }
  tw::base::Clock& clock() override { return tw::base::system_clock(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<tw::store::Db> db_;
  tw::net::Runtime rt_;
};

// Three hundred coins: every fifth one rises 6 % in ten minutes once a day, the others wander.
struct Market {
  int64_t now = tw::base::floor_div(tw::base::system_clock().now_ms(), kMin) * kMin;
  std::vector<std::string> symbols;
  Market() {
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

tw::net::Task<tw::Result<nlohmann::json>> answer_now(std::shared_ptr<const Market> m, std::string url) {
  co_return memory_answer(*m, url);
}

void BM_WholeRun(benchmark::State& state) {
  auto host = std::make_shared<MemoryHost>();
  auto market = std::make_shared<const Market>();
  RunHooks hooks;
  hooks.folder = host->dir() / "analyzer";
  hooks.wire = [market](std::shared_ptr<tw::feeds::Host>) {
    Wire w;
    w.fetch = [market](std::string url) { return answer_now(market, std::move(url)); };
    w.futures_base = "https://fapi.bench";
    w.spot_base = "https://api.bench";
    return w;
  };
  Params params;
  params.days = 2;
  params.footprint = false;
  uint64_t moves = 0;
  for (auto _ : state) {
    auto ctx = RunCtx{host, params, "m1", std::make_shared<std::atomic<bool>>(false)};
    auto done = host->runtime().block_on(run(std::move(ctx), hooks));
    if (!done) state.SkipWithError(done.error().message.c_str());
    auto stored = get_run(*hooks.folder, "m1");
    moves = stored ? (*stored)["summary"]["moves"].get<uint64_t>() : 0;
  }
  state.counters["moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->Iterations(3);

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
