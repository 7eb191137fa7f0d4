// One bt_step body on one core: a 1m step of a session with an open trade whose stretch (minutes,
// funding and their coverage) is already stored, so the step only reads the database, advances the
// trade one bar and writes it back. Prints the median. Target: under 5 ms (playback at 25x steps
// every 40 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bt/session/replay.h"
#include "bt/session/session_start.h"
#include "bt/session/state.h"
#include "bt/store/candles.h"
#include "bt/store/coverage.h"
#include "bt/store/market_tables.h"
#include "bt/store/schema.h"
#include "net/runtime.h"

namespace {

using namespace tw::bt;

constexpr int64_t kMin = 60'000;
constexpr int64_t kStart = 1'700'006'400'000;  // a UTC midnight, days before the clock below
constexpr int kSteps = 400;

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "tw-bench-trainer-step";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  tw::net::Runtime runtime({.workers = 2, .blocking_threads = 2});
  tw::base::VirtualClock clock(kStart + 10 * 86'400'000);
  auto state = std::make_shared<AppState>();
  state->db_path = dir / "backtest.sqlite";
  state->db = std::make_shared<db::Shared>(std::move(*db::open(state->db_path)));
  state->runtime = &runtime;
  state->clock = &clock;
  // The history clients point nowhere: everything the steps need is stored.
  binance::Config config;
  config.fapi_base = config.spot_base = "http://127.0.0.1:1";
  state->binance = *binance::Binance::make(config);
  state->feeds.binance = *binance::Binance::make(config);
  state->prefetch_running->store(true);  // no background prefetch during the measurement

  const int64_t span = 2 * 86'400'000;
  {
    std::lock_guard lock(state->db->mutex);
    auto& conn = state->db->conn;
    std::vector<Candle> minutes;
    for (int64_t t = kStart; t < kStart + span; t += kMin) {
      const double p = 100 + static_cast<double>((t / kMin) % 50) / 10;
      minutes.push_back({t, p, p + 0.2, p - 0.2, p + 0.05, 1, 100, 0.5, 50, 3});
    }
    (void)db::upsert_1m(conn, "BTCUSDT", "binance", minutes);
    (void)coverage::add(conn, "BTCUSDT", "binance", kStart, kStart + span);
    std::vector<db::FundingRow> rates;
    for (int64_t t = kStart; t < kStart + span; t += 8 * 60 * kMin) rates.push_back({t, 0.0001});
    (void)db::upsert_funding(conn, "BTCUSDT", rates);
    (void)coverage::add(conn, "BTCUSDT", "funding", kStart, kStart + span);
  }
  replay::Session s;
  s.id = 1;
  s.symbol = "BTCUSDT";
  s.source = "binance";
  s.mode = "majors";
  s.start_ms = s.cursor_ms = kStart + 60 * kMin;
  sim::Plan plan;
  plan.entry1 = {std::nullopt, 100};
  plan.sl = 50;
  s.trade = *sim::SimState::create(plan, sim::SimConfig{}, s.cursor_ms, 100);
  state->sessions.emplace(1, s);

  std::vector<double> ms;
  for (int i = 0; i < kSteps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = runtime.block_on(step_inner(state, 1, model::Tf::m1, 1));
    const auto t1 = std::chrono::steady_clock::now();
    if (!out) {
      std::fprintf(stderr, "step failed: %s\n", out.error().message.c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("trainer step, one 1m bar with an open trade and its stretch stored: median %.2f ms, p90 %.2f ms\n", median,
              ms[ms.size() * 9 / 10]);
  std::printf("trainer step target: median <= 5 ms [%s]\n", median <= 5 ? "met" : "MISSED");
  std::filesystem::remove_all(dir);
  return 0;
}
