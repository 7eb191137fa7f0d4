// Binance aggregate-trade frames parsed and normalised per second on one core: the whole per-frame
// work of the trade stream's handler (one JSON parse, at most one trade). Target: >= 1,000,000/s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapters/venue_binance_parse.h"

namespace {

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

void BM_AggTradeFrames(benchmark::State& state) {
  const std::vector<std::string> input = frames();
  size_t i = 0;
  size_t trades = 0;
  for (auto _ : state) {
    auto parsed = tw::adapters::binance::parse_stream_frame(input[i++ & 1023], tw::types::Market::Perp);
    trades += parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(trades));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AggTradeFrames);

}  // namespace

BENCHMARK_MAIN();
