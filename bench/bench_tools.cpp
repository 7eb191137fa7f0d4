// The market tools' answer cache under load: 8 tasks reading 6,000 stored answers (hits), and 8
// tasks asking for the same new addresses at once (misses joined into one inner fetch each).
// Target: >= 500,000 hits per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "control/cache.h"
#include "net/runtime.h"

namespace {

using tw::control::cache::CachedFetch;
using tw::control::fetch::Context;
namespace net = tw::net;

// Every address that addresses() builds begins with the first of these origins.
const tw::control::fetch::Origins kPublic{"https://fapi.binance.com", "https://api.binance.com",
                                          "https://api.coingecko.com"};
constexpr int kEntries = 6'000;
constexpr int kTasks = 8;

// Answers every request at once with the same one-row kline array and counts each call. The count
// therefore shows how many requests got past the cache to this fetch.
struct CountingInner final : tw::control::fetch::Fetch {
  std::atomic<int64_t> calls{0};
  net::Task<std::optional<nlohmann::json>> json(std::string, Context) override {
    ++calls;
    co_return nlohmann::json::array({nlohmann::json::array({1, "0.1", "0.2", "0.05", "0.15", "10", 2, "1234.5"})});
  }
  // Never reports a low budget.
  std::optional<std::string> budget_low(const Context&) override { return std::nullopt; }
};

// Builds 6,000 addresses that differ only in the symbol suffix, tag plus index. A fresh tag gives
// a set of addresses that no earlier run has asked for.
std::vector<std::string> addresses(const char* tag) {
  std::vector<std::string> out;
  for (int i = 0; i < kEntries; ++i)
    out.push_back("https://fapi.binance.com/fapi/v1/klines?interval=1d&limit=8&symbol=" + std::string(tag) +
                  std::to_string(i));
  return out;
}

// Every task reads every address once; answers the calls made.
int64_t run_all(net::Runtime& rt, std::shared_ptr<CachedFetch> cache, const std::vector<std::string>& urls) {
  std::vector<net::TaskHandle> tasks;
  for (int t = 0; t < kTasks; ++t) {
    // The cache is captured by value, and its shared_ptr keeps it alive inside each task. The
    // address list is passed as a pointer and must outlive the tasks, which block_on below
    // guarantees. Offsets of t × 97 make the eight tasks walk the same list out of step: task 2
    // starts at index 194 and wraps through the modulo.
    tasks.push_back(rt.spawn([](std::shared_ptr<CachedFetch> c, const std::vector<std::string>* u, int offset) -> net::Task<void> {
      for (size_t i = 0; i < u->size(); ++i) {
        auto got = co_await c->json((*u)[(i + offset) % u->size()], Context{});
        benchmark::DoNotOptimize(got);
      }
    }(cache, &urls, t * 97)));
  }
  // Awaits every handle before returning, so run_all ends only after all eight tasks have
  // finished; the join results are discarded.
  rt.block_on([](std::vector<net::TaskHandle> ts) -> net::Task<void> {
    for (auto& t : ts) {
      auto r = co_await t.join();
      (void)r;
    }
  }(std::move(tasks)));
  // A count of requests made, not of work measured: 8 × 6,000 = 48,000 per call.
  return static_cast<int64_t>(kTasks) * static_cast<int64_t>(urls.size());
}

void BM_StoredHits(benchmark::State& state) {
  net::Runtime rt;
  auto inner = std::make_shared<CountingInner>();
  auto cache = CachedFetch::over(inner, tw::base::system_clock(), kPublic);
  const auto urls = addresses("H");
  // This warm-up run is not counted in calls. The inner_fetches figure still includes any fetches
  // it made.
  run_all(rt, cache, urls);  // fills the store
  int64_t calls = 0;
  for (auto _ : state) calls += run_all(rt, cache, urls);
  state.counters["hits_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.counters["inner_fetches"] = static_cast<double>(inner->calls.load());
}
BENCHMARK(BM_StoredHits)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JoinedMisses(benchmark::State& state) {
  net::Runtime rt;
  int64_t calls = 0;
  int64_t fetches = 0;
  int round = 0;
  for (auto _ : state) {
    // A new cache, a new inner fetch and a new tag are set up with timing paused. Every address is
    // therefore unknown to the cache in each round.
    state.PauseTiming();
    auto inner = std::make_shared<CountingInner>();
    auto cache = CachedFetch::over(inner, tw::base::system_clock(), kPublic);
    const auto urls = addresses(("M" + std::to_string(round++) + "_").c_str());
    state.ResumeTiming();
    calls += run_all(rt, cache, urls);
    fetches += inner->calls.load();
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  // If the eight simultaneous requests for an address join into one inner fetch, this gives 6,000
  // / 48,000 = 0.125. A zero call count gives 0 instead of dividing by zero.
  state.counters["inner_per_call"] = calls ? static_cast<double>(fetches) / static_cast<double>(calls) : 0;
}
BENCHMARK(BM_JoinedMisses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
