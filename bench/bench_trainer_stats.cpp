// The bt_get_stats body over a large journal on one core: 10,000 finished trades and 2,000 passes in
// the trainer database, read under the database lock and counted after it, as the command does.
// Prints the medians of several runs of the time the lock is held and of the whole command with its
// reply's JSON. Target: under 50 ms with the lock held, since every other trainer command waits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "bt/review/stats.h"
#include "bt/sim/counterfactual.h"
#include "bt/store/journal.h"
#include "bt/store/schema.h"

namespace {

using namespace tw::bt;

constexpr int kTrades = 10'000;
constexpr int kPasses = 2'000;
constexpr int kRuns = 9;
constexpr int64_t kStartMs = 1'700'000'000'000;

store::SessionRow session(int i, const char* decision) {
  store::SessionRow s;
  s.created_ms = kStartMs + i * 60'000LL;
  s.mode = i % 3 ? "majors" : "shitcoins";
  s.symbol = "BTCUSDT";
  s.source = "binance";
  s.start_ms = s.created_ms - 3'600'000;
  s.plan_cursor_ms = s.created_ms;
  s.plan_tf = "1h";
  s.decision = decision;
  s.decision_bars = i % 50;
  return s;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "tw-bench-trainer-stats";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto conn = std::move(*db::open(dir / "backtest.sqlite"));
  // Each trade is its own transaction; the file need not survive a crash here.
  conn.raw().exec("PRAGMA synchronous=OFF");
  const char* tags[] = {"", "breakout", "range", "fade"};
  const char* tfs[] = {"5m", "15m", "1h", "4h"};
  for (int i = 0; i < kTrades; ++i) {
    store::TradeRow t;
    t.created_ms = kStartMs + i * 60'000LL;
    t.mode = i % 3 ? "majors" : "shitcoins";
    t.symbol = "BTCUSDT";
    t.side = i % 2 ? "long" : "short";
    t.tf = tfs[i % 4];
    t.tag = tags[i % 4];
    t.entry2_planned = i % 5 == 0;
    t.entry2_filled = i % 10 == 0;
    t.tp_planned[0] = true;
    t.tp_hit[0] = i % 2 == 0;
    t.net_r = static_cast<double>(i % 17) * 0.4 - 3;
    t.close_reason = "tp1";
    t.r_without_entry2 = t.entry2_planned ? std::optional<double>(t.net_r - 0.1) : std::nullopt;
    t.stopped = i % 4 == 1;
    (void)store::insert_trade(conn, session(i, t.side.c_str()), t, "{}", "[]");
  }
  counterfactual::NoTradeResult r;
  r.long_trade.outcome = "all targets hit";
  r.short_trade.outcome = "stop loss";
  r.best_r = 2;
  const std::string stored = counterfactual::to_json(r).dump();
  for (int i = 0; i < kPasses; ++i) (void)store::insert_session(conn, session(i, "no_trade"), stored);

  // As the command runs: the journal read under the lock, the figures and the reply's JSON after it.
  std::mutex lock;
  std::vector<double> held_ms, whole_ms;
  size_t counted = 0, bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    tw::Result<StatsJournal> journal;
    {
      std::lock_guard held(lock);
      journal = read_stats_journal(conn);
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!journal) {
      std::printf("bt_get_stats failed: %s\n", journal.error().message.c_str());
      return 1;
    }
    const StatsReply reply =
        stats_reply(std::move(*journal), StatsFilter{std::string("majors"), std::nullopt, std::nullopt, std::nullopt}, "tag");
    const std::string text = nlohmann::json(to_json(reply)).dump();
    const auto t2 = std::chrono::steady_clock::now();
    counted = reply.stats.count + reply.no_trade.count;
    bytes = text.size();
    held_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    whole_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  std::sort(held_ms.begin(), held_ms.end());
  std::sort(whole_ms.begin(), whole_ms.end());
  std::printf("bt_get_stats over %d trades and %d passes (%zu counted, %zu bytes): lock held median %.2f ms (target < 50 ms, "
              "%.2fx of it); whole command with its JSON median %.2f ms\n",
              kTrades, kPasses, counted, bytes, held_ms[kRuns / 2], held_ms[kRuns / 2] / 50.0, whole_ms[kRuns / 2]);
  std::filesystem::remove_all(dir);
  return 0;
}
