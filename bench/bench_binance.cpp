// Binance aggregate-trade frames parsed and normalised per second on one core: the whole per-frame
// work of the trade stream's handler (one JSON parse, at most one trade). Target: >= 1,000,000/s.
// Beside the handler it measures the lenient reader alone (what every frame cost before the on-demand
// reader, and what an unusual frame still costs) and a frame the on-demand reader hands over to it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/venue_binance_wire.h"
#include "adapters/venue_binance_wire_frame.h"

namespace {

using tw::adapters::Trades;
using tw::types::Market;

// Combined-stream frames shaped after Binance's aggTrade push, with varying ids, prices and sides.
std::vector<std::string> frames() {
  std::vector<std::string> out;
  for (int i = 0; i < 1024; ++i) {
    out.push_back(R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000000)" + std::to_string(100 + i % 900) +
                  R"(,"s":"BTCUSDT","a":)" + std::to_string(5933014 + i) + R"(,"p":")" +
                  std::to_string(42000 + i % 50) + R"(.10","q":"0.0)" + std::to_string(10 + i % 90) +
                  R"(","nq":"0.01","f":100,"l":105,"T":1700000000)" + std::to_string(100 + i % 900) +
                  R"(,"m":)" + (i % 2 ? "true" : "false") + "}}");
  }
  return out;
}

// Best rate seen per benchmark, for the summary line.
double g_handler_best = 0;
double g_lenient_best = 0;

template <class Parse>
void run_frames(benchmark::State& state, const std::vector<std::string>& input, Parse parse, double& best) {
  size_t i = 0;
  size_t trades = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Trades parsed = parse(input[i++ % input.size()]);
    trades += parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (seconds > 0) best = std::max(best, static_cast<double>(state.iterations()) / seconds);
  // A reader that dropped the trades would look fast; it must not pass as a result.
  if (trades != static_cast<size_t>(state.iterations())) {
    std::fprintf(stderr, "bench_binance: %zu trades from %zu frames\n", trades, static_cast<size_t>(state.iterations()));
    std::abort();
  }
  state.SetItemsProcessed(static_cast<int64_t>(trades));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["target_frames_per_s"] = 1'000'000;
}

void BM_AggTradeFrames(benchmark::State& state) {
  const std::vector<std::string> input = frames();
  run_frames(
      state, input, [](const std::string& f) { return tw::adapters::binance::parse_stream_frame(f, Market::Perp); },
      g_handler_best);
}
BENCHMARK(BM_AggTradeFrames);

void BM_AggTradeFramesLenientReader(benchmark::State& state) {
  const std::vector<std::string> input = frames();
  run_frames(
      state, input, [](const std::string& f) { return tw::adapters::binance::frame::read_lenient(f, Market::Perp); },
      g_lenient_best);
}
BENCHMARK(BM_AggTradeFramesLenientReader);

// An escaped symbol: the on-demand reader gives up near the end, then the lenient reader reads it all.
void BM_AggTradeFramesHandedOver(benchmark::State& state) {
  std::vector<std::string> input = frames();
  for (auto& f : input) f.replace(f.find(R"("s":"BTCUSDT")"), 13, R"("s":"BTCUSD\u0054")");
  double unused = 0;
  run_frames(
      state, input, [](const std::string& f) { return tw::adapters::binance::parse_stream_frame(f, Market::Perp); },
      unused);
}
BENCHMARK(BM_AggTradeFramesHandedOver);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_handler_best > 0 && g_lenient_best > 0) {
    std::printf("binance aggTrade frames (best of runs): %.0f/s through the handler, %.0f/s through the lenient reader alone, %.1fx\n",
                g_handler_best, g_lenient_best, g_handler_best / g_lenient_best);
    std::printf("binance aggTrade target: >= 1,000,000 frames/s [%s]\n", g_handler_best >= 1'000'000 ? "met" : "MISSED");
  }
  return 0;
}
