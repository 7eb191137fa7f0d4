// What the trainer's session tests share: a trainer state over a fresh database whose history
// clients talk to the loopback history fakes, a virtual clock, and running several coroutines at once
// while the test moves time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bt/history/client_test_support.h"
#include "bt/history/feeds.h"
#include "bt/session/replay.h"
#include "bt/session/session_start.h"
#include "bt/session/state.h"
#include "bt/session/trade_commands.h"
#include "bt/store/test_support.h"
#include "fakes/binance_history_fake.h"
#include "fakes/bitunix_fake.h"
#include "fakes/coingecko_fake.h"
#include "json/json.h"

namespace tw::bt::testing {

inline constexpr int64_t kMin = 60'000;
inline constexpr int64_t kHour = 3'600'000;
inline constexpr int64_t kDay = 86'400'000;

struct TrainerRig {
  TempDir dir;
  StepClock clock;
  fakes::BinanceHistoryFake binance_fake;
  fakes::BitunixFake bitunix_fake;
  fakes::CoinGeckoFake cg_fake;
  std::shared_ptr<CountingHttp> http = std::make_shared<CountingHttp>(clock);
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  // The perpetuals of the exchange information, each shaped after the recorded entry.
  explicit TrainerRig(const std::vector<binance::Perp>& perps = {{"BTCUSDT", "BTC", 1'600'000'000'000}}) {
    feeds::OFFLINE = false;
    state->db_path = dir.file("backtest.sqlite");
    state->db = std::make_shared<db::Shared>(std::move(*db::open(state->db_path)));
    state->runtime = &runtime();
    state->clock = &clock;
    state->coingecko_base = cg_fake.base_url();
    binance::Config b;
    b.http = http;
    b.clock = &clock;
    b.fapi_base = b.spot_base = binance_fake.base_url();
    state->binance = *binance::Binance::make(b);
    state->feeds.binance = *binance::Binance::make(b);
    bitunix::Config u;
    u.http = http;
    u.clock = &clock;
    u.base = bitunix_fake.base_url();
    state->feeds.bitunix = *bitunix::Bitunix::make(u);
    coingecko::Config c;
    c.http = http;
    c.clock = &clock;
    c.base = cg_fake.base_url();
    state->coingecko = *coingecko::Coingecko::make(c);
    list_perps(perps);
    cg_fake.server().route("GET", "/api/v3/coins/markets", fakes::HttpReply::json("[]"));
  }
  ~TrainerRig() {
    // Let a background prefetch end before the fakes go.
    for (int i = 0; i < 20000 && state->prefetch_running->load(); ++i) {
      clock.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    feeds::OFFLINE = false;
  }

  void list_perps(const std::vector<binance::Perp>& perps) {
    auto info = nlohmann::json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
    const auto recorded = info["symbols"].at(0);
    info["symbols"] = nlohmann::json::array();
    for (const auto& p : perps) {
      auto row = recorded;
      row["symbol"] = row["pair"] = p.symbol;
      row["baseAsset"] = p.base;
      row["onboardDate"] = p.onboard_ms;
      info["symbols"].push_back(row);
    }
    binance_fake.server().route("GET", "/fapi/v1/exchangeInfo", fakes::HttpReply::json(info.dump()));
  }

  int64_t count(const std::string& sql) {
    std::lock_guard lock(state->db->mutex);
    return scalar(state->db->conn, sql);
  }
  size_t sessions() {
    std::lock_guard lock(state->sessions_mutex);
    return state->sessions.size();
  }
};

// A coroutine started on the test run time; its value once done.
template <class T>
class Running {
 public:
  explicit Running(net::Task<T> task) : box_(std::make_shared<Box>()) {
    runtime().spawn([](net::Task<T> t, std::shared_ptr<Box> b) -> net::Task<void> {
      b->value.emplace(co_await std::move(t));
      b->done.store(true);
    }(std::move(task), box_));
  }
  bool done() const { return box_->done.load(); }
  T& value() { return *box_->value; }

 private:
  struct Box {
    std::atomic<bool> done{false};
    std::optional<T> value;
  };
  std::shared_ptr<Box> box_;
};

// Steps the clock (whenever a sleep is pending) until `ready()`; false after `limit` of real time.
template <class F>
bool settle(StepClock& clock, F ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int idle = 0;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (clock.pending() > 0 && ++idle >= 3) {
      clock.step();
      idle = 0;
    }
  }
  return true;
}

// A trainer over the fake history of BTCUSDT (listed at kListed) up to the virtual now, with its
// funding, and the session commands run to their end.
inline constexpr int64_t kListed = 1'599'999'960'000;

struct ReplayRig : TrainerRig {
  int64_t now = clock.now_ms();
  int64_t start_ms = now / kDay * kDay - 10 * kDay + 12 * kHour + 30 * kMin;  // half past 12

  ReplayRig() : TrainerRig({{"BTCUSDT", "BTC", kListed}}) {
    binance_fake.set_minutes("fapi", "BTCUSDT", kListed, now);
    binance_fake.set_funding("BTCUSDT", kListed, now);
  }

  uint64_t begin(int64_t at, bool blind = false) {
    auto info = drive(clock, start_session_inner(state, {"majors", "BTC", at, model::Tf::h1, 3, blind}, Rng(3)));
    EXPECT_TRUE(info) << info.error().message;
    return info ? info->id : 0;
  }
  Result<StepReply> step(uint64_t id, model::Tf tf, int64_t n) { return drive(clock, step_inner(state, id, tf, n)); }
  Result<nlohmann::json> place(uint64_t id, const nlohmann::json& plan) {
    auto read = sim::read_plan(plan);
    EXPECT_TRUE(read) << read.error();
    auto out = drive(clock, place_plan_inner(state, id, *read, model::Tf::h1));
    if (!out) return std::unexpected(out.error());
    return nlohmann::json(*out);
  }
  replay::Session stored(uint64_t id) { return *session(*state, id); }
  double close_at(int64_t cursor) { return fakes::BinanceHistoryFake::close_of(cursor - kMin); }
  // A market long whose stop and target lie far away.
  nlohmann::json far_long(double scale = 1) {
    return {{"side", "long"}, {"entry1", {{"pct", 100}}}, {"sl", 10 * scale}, {"tps", nlohmann::json::array()}};
  }
};

}  // namespace tw::bt::testing
