// The live hub's costs: live trades taken from the trade channel by the hub's own ingest task until
// every one is in its flow, handed to the database writer and counted in the health map; the ingest
// step called directly; and one tick of "flow" events for 30 viewed symbols with 400 live trades each.
// Target: >= 1,000,000 trades/s through ingest. The event tick is shown beside its 250 ms period.
//
// The hub runs over eight stand-in venues that list the symbols and answer nothing else (no sockets,
// no pollers), on the system clock, with its database in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/adapter.h"
#include "hub/hub.h"
#include "json/json.h"
#include "reliability/limiter.h"
#include "store/db.h"

namespace {

using tw::types::ExchangeId;
using tw::types::Market;
using tw::types::NormalizedTrade;

constexpr size_t kSymbols = 30;
constexpr size_t kSources = 16;
constexpr double kTick = 0.1;
constexpr size_t kChannelTrades = 1'000'000;
constexpr size_t kEventTrades = 400;

// Lists every symbol as a perpetual; every other question fails, as an unreachable venue would.
class ListingVenue final : public tw::adapters::ExchangeAdapter {
 public:
  explicit ListingVenue(ExchangeId id) : id_(id) {}
  ExchangeId id() const override { return id_; }
  std::string map_symbol(Market, std::string_view s) const override { return std::string(s); }
  tw::adapters::Async<tw::types::SymbolMeta> symbol_meta(Market market, std::string symbol,
                                                         tw::reliability::Prio) override {
    if (market != Market::Perp) co_return tw::fail("no spot");
    tw::types::SymbolMeta m;
    m.symbol = symbol;
    m.tick_size = kTick;
    co_return m;
  }
  boost::asio::awaitable<tw::Result<void>> run_trade_stream(Market, std::vector<std::string>,
                                                            tw::adapters::EventSender) override {
    co_return tw::fail("no stream");
  }
  tw::adapters::Async<tw::adapters::Trades> recent_trades(Market, std::string, int64_t, int64_t,
                                                          tw::reliability::Prio) override {
    co_return tw::fail("no trades");
  }
  tw::adapters::Async<std::vector<tw::types::Candle>> klines(std::string, std::string, int64_t, int64_t,
                                                             tw::reliability::Prio) override {
    co_return tw::fail("no klines");
  }
  tw::adapters::Async<tw::types::OiPoint> open_interest(std::string, tw::reliability::Prio) override {
    co_return tw::fail("no oi");
  }
  tw::adapters::Async<tw::types::FundingPoint> funding_rate(std::string, tw::reliability::Prio) override {
    co_return tw::fail("no funding");
  }

 private:
  ExchangeId id_;
};

// Counts the "flow" events (optionally writing each out as the shell would) and notes replayed symbols.
struct Sink {
  void on(std::string_view name, const nlohmann::json& payload) {
    if (name == "flow") {
      flows.fetch_add(1, std::memory_order_relaxed);
      if (serialise.load(std::memory_order_relaxed)) bytes.fetch_add(payload.dump().size(), std::memory_order_relaxed);
    } else if (name == "replayed") {
      std::lock_guard lock(mutex);
      replayed.insert(payload.value("symbol", std::string()));
    }
  }
  size_t replayed_count() {
    std::lock_guard lock(mutex);
    return replayed.size();
  }
  std::atomic<uint64_t> flows{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> serialise{false};
  std::mutex mutex;
  std::set<std::string> replayed;
};

// BTC-like live trades over 30 symbols: sources weighted like real venues (Binance perp the largest),
// a price walk of a few ticks a trade held within a band, per-source rising ids (two venues give
// none), times of now with a little disorder. Ids keep rising across batches so nothing repeats.
class TradeSource {
 public:
  TradeSource() : pick_src_(std::begin(kWeights), std::end(kWeights)) {
    for (size_t s = 0; s < kSymbols; ++s) {
      char name[16];
      std::snprintf(name, sizeof name, "SYM%02zuUSDT", s);
      symbols_.emplace_back(name);
      price_[s] = 1'000 + 100.0 * static_cast<double>(s);
    }
  }
  const std::vector<std::string>& symbols() const { return symbols_; }

  // n trades spread over the first `spread` symbols, or all of them on `only_symbol`.
  std::vector<NormalizedTrade> batch(size_t n, size_t spread = kSymbols,
                                     std::optional<size_t> only_symbol = std::nullopt) {
    std::vector<NormalizedTrade> v(n);
    const int64_t now = tw::types::now_ms();
    for (size_t i = 0; i < n; ++i) {
      NormalizedTrade& t = v[i];
      const size_t s = only_symbol ? *only_symbol : rng_() % spread;
      const int src = pick_src_(rng_);
      t.symbol = symbols_[s];
      t.exchange = static_cast<ExchangeId>(src / 2);
      t.market = (src & 1) ? Market::Spot : Market::Perp;
      const double centre = 1'000 + 100.0 * static_cast<double>(s);
      double p = price_[s] + step_(rng_) * kTick;
      if (p > centre + 200 * kTick || p < centre - 200 * kTick) p = centre;
      price_[s] = p;
      t.price = p;
      t.size = 0.001 + size_(rng_);
      t.ts = now - static_cast<int64_t>(rng_() % 50);
      t.id = (src == 12 || src == 13) ? 0 : ++ids_[s][static_cast<size_t>(src)];
      t.is_buyer_maker = (rng_() & 1) != 0;
    }
    return v;
  }

 private:
  static constexpr double kWeights[kSources] = {30, 8, 12, 3, 9, 2, 6, 2, 5, 1, 4, 1, 3, 1, 3, 1};
  std::mt19937_64 rng_{42};
  std::discrete_distribution<int> pick_src_;
  std::uniform_int_distribution<int> step_{-3, 3};
  std::exponential_distribution<double> size_{20.0};
  std::vector<std::string> symbols_;
  std::array<double, kSymbols> price_{};
  std::array<std::array<int64_t, kSources>, kSymbols> ids_{};
};

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw_bench_hub_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// One hub for the whole program, with the 30 symbols watched and replayed.
struct Env {
  Env() : dir(make_temp_dir()) {
    tw::adapters::Adapters::List list;
    for (ExchangeId id : tw::types::kAllExchanges)
      list[static_cast<size_t>(id)] = std::make_shared<ListingVenue>(id);
    auto rest = tw::reliability::Rest::create({});
    if (!rest) throw std::runtime_error(rest.error().message);
    auto venues = tw::adapters::Adapters::from(list);
    if (!venues) throw std::runtime_error(venues.error().message);
    tw::hub::HubDeps deps;
    deps.data_dir = dir;
    deps.emit = [this](std::string_view name, const nlohmann::json& p) { sink.on(name, p); };
    deps.runtime = runtime.get();
    deps.rest = *rest;
    deps.adapters = std::move(*venues);
    deps.config.supervise_streams = false;
    deps.config.run_pollers = false;
    deps.config.restore_pause_ms = 0;
    // The benchmarks tick the events themselves; the hub's own timers stay out of the way.
    deps.config.gate_open_ms = 1'000'000'000;
    deps.config.housekeeping_ms = 1'000'000'000;
    deps.config.emit_period_ms = 1'000'000'000;
    auto made = tw::hub::Hub::create(std::move(deps));
    if (!made) throw std::runtime_error(made.error().message);
    hub = *made;
    for (const auto& s : trades.symbols()) {
      auto added = runtime->block_on(hub->add_symbol(s));
      if (!added) throw std::runtime_error(s + ": " + added.error().message);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sink.replayed_count() < kSymbols) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("symbols not replayed");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Env() {
    hub->stop();
    hub.reset();
    runtime.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Trades counted by the health map: each one passed the flow and the writer hand-off.
  uint64_t touched() const {
    uint64_t n = 0;
    for (const auto& h : hub->health().snapshot()) n += h.trades;
    return n;
  }
  // Sets one view per listed symbol (client keys "c0", "c1", ...), clearing the others.
  void view_symbols(size_t count) {
    for (size_t s = 0; s < kSymbols; ++s) {
      std::string client("c");
      client += std::to_string(s);
      if (s < count) {
        tw::hub::ViewSub v;
        v.symbol = trades.symbols()[s];
        v.tf_min = 1;
        v.group = 1;
        v.mask = 0xFFFF;
        hub->set_client_view(client, v);
      } else {
        hub->set_client_view(client, std::nullopt);
      }
    }
  }
  // Empties the writer's queue and the pending lists so that one run's backlog does not weigh on the next.
  void settle() {
    hub->db()->flush();
    hub->emit_flow_events();
  }

  std::filesystem::path dir;
  std::unique_ptr<tw::net::Runtime> runtime = std::make_unique<tw::net::Runtime>(tw::net::RuntimeConfig{4, 4});
  Sink sink;
  TradeSource trades;
  std::shared_ptr<tw::hub::Hub> hub;
};

Env& env() {
  static Env e;
  return e;
}

void report_rate(benchmark::State& state, size_t per_iteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
  state.counters["target_trades_per_s"] = 1'000'000;
  state.counters["rate_vs_target"] =
      benchmark::Counter(static_cast<double>(state.iterations() * per_iteration) / 1'000'000,
                         benchmark::Counter::kIsRate);
}

// A stream loop's stand-in: sends the trades as live ones, waiting whenever the channel is full.
tw::net::Task<void> send_all(tw::net::BoundedChannel<tw::streams::IngestTrade> channel,
                             std::vector<NormalizedTrade>* trades) {
  for (auto& t : *trades) {
    tw::streams::IngestTrade item(std::move(t), true);
    const bool sent = co_await channel.send(std::move(item));
    if (!sent) co_return;
  }
}

// The live road: a sender task fills the trade channel, the hub's ingest task drains it; timed until
// the health map has counted every trade. The desktop views one symbol. The argument is the number
// of symbols the trades are spread over: one symbol keeps its flow in the caches, 30 do not.
void BM_ChannelIngest(benchmark::State& state) {
  Env& e = env();
  e.view_symbols(1);
  auto channel = e.hub->trade_channel();
  for (auto _ : state) {
    state.PauseTiming();
    e.settle();
    auto batch = e.trades.batch(kChannelTrades, static_cast<size_t>(state.range(0)));
    const uint64_t target = e.touched() + batch.size();
    state.ResumeTiming();
    e.runtime->block_on(send_all(channel, &batch));
    // Polled gently: the health map's lock is the one ingest takes for every trade.
    while (channel.size() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    while (e.touched() < target) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  report_rate(state, kChannelTrades);
}
BENCHMARK(BM_ChannelIngest)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The ingest step alone, called on this thread with live trades: in batches of 1,024 as the ingest
// task takes them off the channel (the REST paths hand theirs over the same way), and one at a time;
// the second argument is the number of symbols, as above.
void BM_IngestDirect(benchmark::State& state) {
  Env& e = env();
  e.view_symbols(1);
  const bool batched = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.settle();
    auto trades = e.trades.batch(kChannelTrades, static_cast<size_t>(state.range(1)));
    std::vector<tw::streams::IngestTrade> batch;
    batch.reserve(1'024);
    state.ResumeTiming();
    for (auto& t : trades) {
      if (!batched) {
        e.hub->ingest_one(std::move(t), true);
        continue;
      }
      batch.emplace_back(std::move(t), true);
      if (batch.size() == 1'024) {
        e.hub->ingest_many(batch);
        batch.clear();
      }
    }
    if (!batch.empty()) e.hub->ingest_many(batch);
  }
  report_rate(state, kChannelTrades);
}
BENCHMARK(BM_IngestDirect)
    ->ArgNames({"batched", "symbols"})
    ->Args({1, 1})
    ->Args({1, 30})
    ->Args({0, 1})
    ->Args({0, 30})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// One tick of the event loop: 30 viewed symbols with 400 live trades pending each. Argument 1 also
// writes every payload out as text, as the shell does before handing it to the page.
void BM_FlowEvents(benchmark::State& state) {
  Env& e = env();
  e.view_symbols(kSymbols);
  e.sink.serialise = state.range(0) != 0;
  uint64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.settle();
    for (size_t s = 0; s < kSymbols; ++s)
      for (auto& t : e.trades.batch(kEventTrades, kSymbols, s)) e.hub->ingest_one(std::move(t), true);
    const uint64_t before = e.sink.flows.load();
    state.ResumeTiming();
    e.hub->emit_flow_events();
    state.PauseTiming();
    events += e.sink.flows.load() - before;
    state.ResumeTiming();
  }
  e.sink.serialise = false;
  if (events != state.iterations() * kSymbols) state.SkipWithError("expected one event per viewed symbol");
  state.counters["events_per_tick"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  // The tick's share of its 250 ms period: (elapsed / iterations) / 0.25 s.
  state.counters["share_of_period"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 4.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlowEvents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
