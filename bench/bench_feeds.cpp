// The live market feed's costs on one core, for the whole Binance perpetual market (700 symbols):
// reading and applying one all-market ticker frame and one mark-price frame (target <= 5 ms
// together), one second of the detector over full 330-second sample queues (<= 2 ms), and the board
// (<= 1 ms); the unlock calendar's priced snapshot of 6,000 unlocks against those prices (<= 20 ms); the
// flush detector's second over the same market (<= 1 ms; it runs every second) and one minute
// evaluation with full 76-bar queues during a flush (<= 10 ms); the on-chain watcher's parse of a
// built-in wallet list of 23,748 generated entries (<= 100 ms, once at its start) and the slimming of
// a generated CoinGecko coin list of 20,000 coins (<= 1 s, once a day); and the wallet test of 10,000
// Solana addresses (<= 200 ms).
// "share_of_target" is the measured time per run divided by its target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/resource.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

#include "feeds/detector.h"
#include "feeds/flush/flush.h"
#include "base/clock.h"
#include "feeds/host.h"
#include "feeds/market.h"
#include "feeds/onchain/mapper.h"
#include "feeds/onchain/watch.h"
#include "json/json.h"
#include "net/http_client.h"
#include "net/runtime.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "feeds/onchain/sol_key.h"
#include "feeds/onchain/state.h"
#include "feeds/unlocks/unlocks.h"
#include "feeds/unlocks/views.h"
#include "feeds/wire.h"

namespace {

using tw::feeds::market::Detector;
using tw::feeds::market::LiveRules;

constexpr int kSymbols = 700;
constexpr int64_t kT0 = 1'700'000'000'000;

std::string symbol(int i) { return "S" + std::to_string(i) + "USDT"; }

// Frames as the stream sends them: decimals as texts.
std::string ticker_frame(int64_t now) {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < kSymbols; ++i)
    data.push_back({{"e", "24hrTicker"}, {"E", now}, {"s", symbol(i)}, {"c", std::to_string(10.0 + i * 0.01)},
                    {"P", "1.234"}, {"q", std::to_string(5e6 + i * 1000.0)}, {"o", "10.0"}, {"h", "11.0"},
                    {"l", "9.0"}, {"v", "123456.7"}, {"O", now - 86'400'000}, {"C", now}, {"F", 1}, {"L", 2}, {"n", 2}});
  return nlohmann::json{{"stream", "!ticker@arr"}, {"data", data}}.dump();
}

std::string mark_frame(int64_t now) {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < kSymbols; ++i)
    data.push_back({{"e", "markPriceUpdate"}, {"E", now}, {"s", symbol(i)}, {"p", "10.01"}, {"i", "10.0"},
                    {"P", "10.02"}, {"r", "0.00010000"}, {"T", now + 3'600'000}});
  return nlohmann::json{{"stream", "!markPrice@arr@1s"}, {"data", data}}.dump();
}

void apply_message(Detector& d, std::mutex& lock, const std::string& text, int64_t now) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  const nlohmann::json& data = tw::feeds::member(message, "data");
  std::lock_guard guard(lock);
  tw::feeds::market::apply_stream_data(d, data, now);
}

// CPU time of every thread of the process.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void share_of(benchmark::State& state, double target_s) {
  state.counters["share_of_target"] = benchmark::Counter(static_cast<double>(state.iterations()) * target_s,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ApplyAllMarketFrames(benchmark::State& state) {
  Detector d;
  std::mutex lock;
  const std::string tickers = ticker_frame(kT0);
  const std::string marks = mark_frame(kT0);
  for (auto _ : state) {
    apply_message(d, lock, tickers, kT0);
    apply_message(d, lock, marks, kT0);
  }
  if (d.ticks.size() != kSymbols) state.SkipWithError("every symbol should have a tick");
  share_of(state, 0.005);
}
BENCHMARK(BM_ApplyAllMarketFrames)->Unit(benchmark::kMillisecond);

// 700 live symbols with 331 samples each, prices wandering so the rules have work to do.
Detector full_detector(int64_t& now) {
  Detector d;
  LiveRules rules;
  now = kT0;
  for (int s = 0; s <= 330; ++s, now += 1000) {
    for (int i = 0; i < kSymbols; ++i)
      d.on_ticker(symbol(i), now, 10.0 + ((s + i) % 7) * 0.01, 1.0, 5e6 + s * 100.0);
    d.on_second(now, rules);
  }
  return d;
}

void BM_OnSecond(benchmark::State& state) {
  int64_t now = 0;
  Detector d = full_detector(now);
  LiveRules rules;
  size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& [sym, t] : d.ticks) t.ts = now;
    state.ResumeTiming();
    events += d.on_second(now, rules).size();
    now += 1000;
  }
  if (d.samples.size() != kSymbols || d.samples.begin()->second.size() != 331)
    state.SkipWithError("every symbol should keep 331 samples");
  benchmark::DoNotOptimize(events);
  share_of(state, 0.002);
}
BENCHMARK(BM_OnSecond)->Unit(benchmark::kMillisecond);

void BM_Board(benchmark::State& state) {
  int64_t now = 0;
  Detector d = full_detector(now);
  size_t rows = 0;
  for (auto _ : state) rows = d.board(now - 1000)["rows"].size();
  if (rows != kSymbols) state.SkipWithError("every symbol should be on the board");
  share_of(state, 0.001);
}
BENCHMARK(BM_Board)->Unit(benchmark::kMillisecond);

// The unlock calendar: 6,000 dataset unlocks of 1,500 projects over the 765-day window, a third of
// them within the snapshot's window, priced against 700 perpetuals (some listed with a multiplier).
void BM_UnlocksSnapshot(benchmark::State& state) {
  using namespace tw::feeds::unlocks;
  constexpr int kEvents = 6000;
  constexpr int kProjects = 1500;
  constexpr int64_t kDay = 86'400'000;
  Ticks ticks;
  for (int i = 0; i < kSymbols; ++i) ticks.emplace((i % 10 == 0 ? "1000C" : "C") + std::to_string(i) + "USDT", 2.0);
  std::vector<Event> events;
  events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    const int p = i % kProjects;
    Event e;
    e.slug = "project-" + std::to_string(p);
    e.coin = "C" + std::to_string(p);
    e.name = "Project " + std::to_string(p);
    e.ts = kT0 + (static_cast<int64_t>(i) * 7919 % 765 - 400) * kDay + p * 1000;
    e.id = e.slug + ":" + std::to_string(e.ts / 1000);
    e.tokens = 1e6;
    e.price = p % 10 == 0 ? 0.002 : 2.0;
    e.circ = 1e8;
    e.allocs = {{"Team", "insiders", 6e5}, {"Investors", "privateSale", 4e5}};
    events.push_back(std::move(e));
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });
  Unlocks u;
  u.set_dataset(std::move(events), kT0);
  size_t rows = 0;
  size_t priced = 0;
  for (auto _ : state) {
    const nlohmann::json snap = snapshot(u, ticks, kT0);
    rows = snap["items"].size();
    priced = 0;
    for (const auto& r : snap["items"]) priced += !r["symbol"].get_ref<const std::string&>().empty();
  }
  if (rows < 500 || priced == 0) state.SkipWithError("the snapshot should hold priced rows");
  state.counters["rows"] = static_cast<double>(rows);
  share_of(state, 0.020);
}
BENCHMARK(BM_UnlocksSnapshot)->Unit(benchmark::kMillisecond);

// 700 coins with 76 minute bars each, seeded with an RSI, prices falling so a flush runs and the
// signal test has candidates.
tw::feeds::flush::Flush full_flush(int64_t& now, std::vector<tw::feeds::flush::PriceRec>& recs) {
  using namespace tw::feeds::flush;
  Flush f{Limits{}};
  const int64_t m = kT0 / 60'000;
  recs.clear();
  for (int i = 0; i < kSymbols; ++i) {
    Coin& c = f.coins[symbol(i)];
    for (int64_t x = m - 75; x <= m; ++x) {
      const double p = 10.0 * (1 - 0.0008 * static_cast<double>(x - (m - 75))) * (1 + (i % 11) * 0.001);
      c.bars.push_back({x, p * 0.995, p * 1.004, p});
    }
    c.rsi = Rsi{0.2, 0.5, c.bars.back().close, 0};
    c.seeded = true;
    recs.push_back({symbol(i), c.bars.back().close, 3e6 + i * 1e5});
  }
  f.running = (m - 10) * 60'000;
  f.depth = -5;
  f.last_min = m;
  f.last_sec = (m + 1) * 60 - 1;
  now = (m + 1) * 60'000;
  return f;
}

void BM_FlushSecond(benchmark::State& state) {
  std::vector<tw::feeds::flush::PriceRec> recs;
  int64_t now = 0;
  tw::feeds::flush::Flush f = full_flush(now, recs);
  f.on_second(now, recs);  // the minute boundary; the seconds after it are plain bar updates
  now += 1000;
  size_t events = 0;
  for (auto _ : state) {
    f.last_sec = now / 1000 - 1;  // the same second again and again, never a gap or a new minute
    events += f.on_second(now, recs).size();
  }
  if (f.coins.size() != kSymbols) state.SkipWithError("every coin should be kept");
  benchmark::DoNotOptimize(events);
  share_of(state, 0.001);
}
BENCHMARK(BM_FlushSecond)->Unit(benchmark::kMillisecond);

void BM_FlushMinute(benchmark::State& state) {
  std::vector<tw::feeds::flush::PriceRec> recs;
  int64_t now = 0;
  size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tw::feeds::flush::Flush f = full_flush(now, recs);
    state.ResumeTiming();
    events += f.on_second(now, recs).size();
    if (!f.market || f.counted != kSymbols) state.SkipWithError("every coin should have a change");
  }
  benchmark::DoNotOptimize(events);
  share_of(state, 0.010);
}
BENCHMARK(BM_FlushMinute)->Unit(benchmark::kMillisecond);

// A seeded list of the built-in list's shape: 23,748 addresses over eight chains, labels of its four shapes.
std::string generated_wallet_list() {
  uint64_t seed = 42;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  const std::pair<const char*, int> chains[] = {{"arb", 10},   {"avax", 142}, {"base", 1},     {"bsc", 51},
                                                {"eth", 23420}, {"op", 6},     {"polygon", 6}, {"sol", 112}};
  const char* labels[] = {"Bitget: Deposit Address", "Coinbase 2", "Binance: Hot Wallet 6", "KuCoin", "HTX: Deposit Funder 15"};
  constexpr std::string_view hex = "0123456789abcdef";
  constexpr std::string_view b58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  nlohmann::json list = nlohmann::json::object();
  for (const auto& [chain, count] : chains) {
    nlohmann::json& entries = list[chain];
    entries = nlohmann::json::object();
    while (static_cast<int>(entries.size()) < count) {
      std::string address;
      if (std::string_view(chain) == "sol") {
        for (int i = 0; i < 44; ++i) address.push_back(b58[next() % b58.size()]);
      } else {
        address = "0x";
        for (int i = 0; i < 40; ++i) address.push_back(hex[next() % 16]);
      }
      entries[address] = labels[next() % 5];
    }
  }
  return list.dump();
}

void BM_OnchainWalletList(benchmark::State& state) {
  const std::string text = generated_wallet_list();
  for (auto _ : state) {
    tw::feeds::onchain::Onchain made({}, text);
    benchmark::DoNotOptimize(made.builtin.size());
  }
  share_of(state, 0.100);
}
BENCHMARK(BM_OnchainWalletList)->Unit(benchmark::kMillisecond);

void BM_OnchainSlimCoinList(benchmark::State& state) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 20'000; ++i) {
    nlohmann::json platforms = nlohmann::json::object();
    if (i % 3 == 0) platforms["ethereum"] = "0x" + std::string(34, 'a') + std::to_string(100000 + i);
    if (i % 7 == 0) platforms["solana"] = "So1111111111111111111111111111111" + std::to_string(1000000 + i);
    if (i % 5 == 0) platforms["tron"] = "T" + std::to_string(i);
    list.push_back({{"id", "coin-" + std::to_string(i)}, {"symbol", "c" + std::to_string(i)}, {"name", "Coin " + std::to_string(i)},
                    {"platforms", platforms}});
  }
  const std::string body = list.dump();
  for (auto _ : state) {
    auto slim = tw::feeds::onchain::slim_coin_list(body);
    benchmark::DoNotOptimize(slim);
  }
  share_of(state, 1.0);
}
BENCHMARK(BM_OnchainSlimCoinList)->Unit(benchmark::kMillisecond);

void BM_OnchainSolIsWallet(benchmark::State& state) {
  constexpr std::string_view b58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  uint64_t seed = 7;
  std::vector<std::string> addresses;
  for (int i = 0; i < 10'000; ++i) {
    std::string a;
    for (int k = 0; k < 44; ++k) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      a.push_back(b58[(seed >> 33) % b58.size()]);
    }
    a[0] = '4';  // keeps most decodes at 32 bytes
    addresses.push_back(std::move(a));
  }
  for (auto _ : state) {
    int wallets = 0;
    for (const std::string& a : addresses) wallets += tw::feeds::onchain::sol_is_wallet(a);
    benchmark::DoNotOptimize(wallets);
  }
  share_of(state, 0.200);
}
BENCHMARK(BM_OnchainSolIsWallet)->Unit(benchmark::kMillisecond);


// The feeds' host over a scratch terminal database; events go nowhere.
class BenchHost final : public tw::feeds::Host {
 public:
  BenchHost() {
    dir_ = std::filesystem::temp_directory_path() / ("tw_bench_onchain_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    db_ = *tw::store::Db::open(dir_ / "terminal.db");
    rest_ = *tw::reliability::Rest::create({}, tw::base::system_clock());
  }
  ~BenchHost() override {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  tw::store::Db& db() override { return *db_; }
  tw::reliability::Rest& rest() override { return *rest_; }
  void emit(std::string_view, const nlohmann::json&) override {}
  tw::net::Runtime& runtime() override { return rt_; }
  tw::base::Clock& clock() override { return tw::base::system_clock(); }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<tw::store::Db> db_;
  std::shared_ptr<tw::reliability::Rest> rest_;
  tw::net::Runtime rt_;
};

// One poll's 5,000 Transfer logs of 500 tokens between exchange wallets whose labels state their
// tiers (no node is asked); one log in 50 is large enough to become an alert.
void BM_OnchainHandle(benchmark::State& state) {
  namespace oc = tw::feeds::onchain;
  auto host = std::make_shared<BenchHost>();
  auto addr = [](const char* prefix, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%s%0*d", prefix, static_cast<int>(40 - std::strlen(prefix)), n);
    return std::string(buf);
  };
  const std::string hot = addr("b1", 1);
  const std::string cold = addr("b2", 2);
  const nlohmann::json list = {{"eth", {{hot, "Binance: Hot Wallet 6"}, {cold, "Bybit: Cold Wallet 1"}}}};
  auto onchain = std::make_shared<oc::Onchain>(oc::OnchainCfg{}, list.dump());
  oc::TokenMap tokens;
  for (int t = 0; t < 500; ++t) tokens["eth"][addr("c", t)] = oc::Token{"T" + std::to_string(t) + "USDT", 1, 1e9, 5e8, 1, 6};
  onchain->set_tokens(tokens);
  auto word = [](const std::string& a) { return "0x000000000000000000000000" + a.substr(2); };
  nlohmann::json logs = nlohmann::json::array();
  for (int i = 0; i < 5'000; ++i) {
    const double tokens_moved = i % 50 == 0 ? 9e6 : 1e3;
    char data[40];
    std::snprintf(data, sizeof data, "0x%llx", static_cast<unsigned long long>(tokens_moved * 1e6));
    const bool in = i % 2 == 0;
    logs.push_back({{"address", addr("c", i % 500)},
                    {"blockNumber", "0x3e8"},
                    {"blockTimestamp", "0x6553f100"},
                    {"data", data},
                    {"logIndex", "0x" + std::to_string(i % 9)},
                    {"removed", false},
                    {"topics", {std::string(oc::kTransferTopic), word(in ? addr("d", i) : hot), word(in ? cold : addr("d", i))}},
                    {"transactionHash", "0x" + std::to_string(100000 + i)}});
  }
  // Read from the node's answer as a poll reads it, outside the timed part.
  const std::string answer = nlohmann::json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", std::move(logs)}}.dump();
  oc::TransferLogs read;
  if (!oc::read_transfer_logs(answer, read) || read.entries() != 5'000) {
    state.SkipWithError("the answer should read as 5,000 logs");
    return;
  }
  oc::Watcher w{host, std::make_shared<tw::feeds::market::Market>(tw::feeds::market::LiveRules{}), onchain,
                oc::RpcLink{*tw::net::CurlHttpClient::create(), &host->clock(), {}}, {}};
  size_t raised = 0;
  double cpu_s = 0;
  for (auto _ : state) {
    // A watcher skips the alerts it raised lately (a poll after a save reads its last blocks again),
    // so each pass starts as a fresh poll would: nothing raised yet, the poll's logs its own.
    state.PauseTiming();
    w.recent = oc::RecentIds{};
    oc::TransferLogs polled = read;
    state.ResumeTiming();
    const double cpu_before = process_cpu_seconds();
    raised = host->runtime().block_on(oc::handle(w, *oc::chain_def("eth"), "http://127.0.0.1:1", std::move(polled)));
    cpu_s += process_cpu_seconds() - cpu_before;
    if (raised != 100) {
      state.SkipWithError("one log in 50 should raise an alert");
      break;
    }
  }
  state.counters["alerts"] = static_cast<double>(raised);
  state.counters["cpu_ms"] = cpu_s * 1000 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  share_of(state, 0.020);
}
// handle runs on the runtime's threads and awaits the database on its blocking pool: wall time.
BENCHMARK(BM_OnchainHandle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
