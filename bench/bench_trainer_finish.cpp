// One bt_finish_trade body over the longest horizon on one core: 60 days of one-minute bars (86,400)
// and their funding already stored, so the finish reads them twice under both locks, runs the trade
// to the horizon, analyses it, replays it without entry 2 and stores the journal rows. Prints the
// median. Target: under 250 ms, since the sessions and database locks are held throughout.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bt/session/decisions.h"
#include "bt/session/state.h"
#include "bt/store/candles.h"
#include "bt/store/coverage.h"
#include "bt/store/market_tables.h"
#include "bt/store/schema.h"
#include "bt/store/settings.h"
#include "net/runtime.h"

namespace {

using namespace tw::bt;

constexpr int64_t kMin = 60'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kStart = 1'700'006'400'000;  // a UTC midnight
constexpr int kRuns = 7;

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "tw-bench-trainer-finish";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  tw::net::Runtime runtime({.workers = 2, .blocking_threads = 2});
  tw::base::VirtualClock clock(kStart + 61 * kDay);
  auto state = std::make_shared<AppState>();
  state->db_path = dir / "backtest.sqlite";
  state->db = std::make_shared<db::Shared>(std::move(*db::open(state->db_path)));
  state->runtime = &runtime;
  state->clock = &clock;
  binance::Config config;
  config.fapi_base = config.spot_base = "http://127.0.0.1:1";  // never asked: everything is stored
  state->binance = *binance::Binance::make(config);
  state->feeds.binance = *binance::Binance::make(config);
  const int64_t from = kStart - kDay, to = kStart + 61 * kDay;
  {
    std::lock_guard lock(state->db->mutex);
    auto& conn = state->db->conn;
    (void)db::set_setting(conn, "horizon_days", 60);
    std::vector<Candle> minutes;
    for (int64_t t = from; t < to; t += kMin) {
      const double p = 100 + static_cast<double>((t / kMin) % 600) / 100;  // 100..106, never at the stop
      minutes.push_back({t, p, p + 0.05, p - 0.05, p + 0.01, 1, 100, 0.5, 50, 3});
    }
    (void)db::upsert_1m(conn, "BTCUSDT", "binance", minutes);
    (void)coverage::add(conn, "BTCUSDT", "binance", from, to);
    std::vector<db::FundingRow> rates;
    for (int64_t t = from; t < to; t += 8 * 60 * kMin) rates.push_back({t, 0.0001});
    (void)db::upsert_funding(conn, "BTCUSDT", rates);
    (void)coverage::add(conn, "BTCUSDT", "funding", from, to);
  }
  sim::Plan plan;
  plan.entry1 = {std::nullopt, 50};
  plan.entry2 = sim::EntrySpec{100.5, 50};
  plan.sl = 90;
  plan.tps = {{200, 100}};
  replay::Session base;
  base.symbol = "BTCUSDT";
  base.source = "binance";
  base.mode = "majors";
  base.start_ms = base.cursor_ms = kStart;
  base.trade = *sim::SimState::create(plan, sim::SimConfig{}, kStart, 100);
  base.plan_cursor_ms = kStart;
  base.plan_tf = model::Tf::h1;

  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    replay::Session s = base;
    s.id = static_cast<uint64_t>(i + 1);
    state->sessions.emplace(s.id, s);
    const auto t0 = std::chrono::steady_clock::now();
    auto out = runtime.block_on(finish_trade_inner(state, s.id));
    const auto t1 = std::chrono::steady_clock::now();
    if (!out) {
      std::fprintf(stderr, "finish failed: %s\n", out.error().message.c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("trainer finish over a 60-day horizon (86,400 minutes stored): median %.1f ms\n", median);
  std::printf("trainer finish target: median <= 250 ms [%s]\n", median <= 250 ? "met" : "MISSED");
  std::filesystem::remove_all(dir);
  return 0;
}
