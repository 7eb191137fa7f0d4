#include "bt/recorder/recorder_loop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "bt/context/snapshots.h"
#include "bt/recorder/recorder_state.h"
#include "bt/session/trainer_test_support.h"
#include "bt/store/settings.h"
#include "fakes/binance_fake.h"
#include "json/json.h"

namespace tw::bt::recorder {
namespace {

using json = nlohmann::json;
using fakes::HttpReply;
using testing::settle;

struct Sent {
  std::string name;
  json payload;
};

// A recorder run over a fresh trainer file and the loopback fakes: three small coins on Binance
// (AAAUSDT, BBBUSDT and CCCUSDT, the last below the default volume floor), no CoinGecko top list (so
// the built-in majors apply) and no Bitunix pairs.
struct LoopRig {
  testing::TempDir dir;
  testing::StepClock clock;
  fakes::BinanceFake binance_fake;
  fakes::BitunixFake bitunix_fake;
  fakes::CoinGeckoFake cg_fake;
  std::shared_ptr<testing::CountingHttp> http = std::make_shared<testing::CountingHttp>(clock);
  db::Handle db;
  mutable std::mutex mutex;
  std::vector<Sent> sent;
  RunEnv env;

  LoopRig() {
    feeds::OFFLINE = false;
    db = std::make_shared<db::Shared>(std::move(*db::open(dir.file("backtest.sqlite"))));
    auto info = json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
    const json recorded = info["symbols"].at(0);
    info["symbols"] = json::array();
    for (const char* base : {"AAA", "BBB", "CCC"}) {
      json row = recorded;
      row["symbol"] = row["pair"] = std::string(base) + "USDT";
      row["baseAsset"] = base;
      info["symbols"].push_back(row);
    }
    binance_fake.server().route("GET", "/fapi/v1/exchangeInfo", HttpReply::json(info.dump()));
    binance_fake.set_tickers({{"AAAUSDT", 1.5, 2, 9e6, 0.0001}, {"BBBUSDT", 2, -1, 2e7, -0.0002}, {"CCCUSDT", 3, 0, 1e6, 0}});
    json spot = json::array({fakes::BinanceFake::ticker_24hr("AAAUSDT", "400000"), fakes::BinanceFake::ticker_24hr("BBBUSDT", "800000")});
    binance_fake.server().route("GET", "/api/v3/ticker/24hr", HttpReply::json(spot.dump()));
    cg_fake.server().route("GET", "/api/v3/coins/markets", HttpReply::json("[]"));

    binance::Config b;
    b.http = http;
    b.clock = &clock;
    b.fapi_base = b.spot_base = binance_fake.rest_base();
    bitunix::Config u;
    u.http = http;
    u.clock = &clock;
    u.base = bitunix_fake.base_url();
    coingecko::Config c;
    c.http = http;
    c.clock = &clock;
    c.base = cg_fake.base_url();
    env.db = db;
    env.feeds = {*binance::Binance::make(b), *bitunix::Bitunix::make(u)};
    env.coingecko = *coingecko::Coingecko::make(c);
    env.coingecko_base = cg_fake.base_url();
    env.owner = "app-test";
    env.stop = std::make_shared<std::atomic<bool>>(false);
    env.runtime = &testing::runtime();
    env.clock = &clock;
    env.emitter.window = [this](std::string_view name, const json& payload) {
      std::lock_guard lock(mutex);
      sent.push_back({std::string(name), payload});
    };
    set("recorder", {{"enabled", true}});
  }

  void set(const std::string& key, const json& value) {
    std::lock_guard lock(db->mutex);
    ASSERT_TRUE(db::set_setting(db->conn, key, value));
  }
  std::optional<json> setting(const std::string& key) {
    std::lock_guard lock(db->mutex);
    return *db::get_setting(db->conn, key);
  }
  int64_t count(const std::string& sql) {
    std::lock_guard lock(db->mutex);
    return testing::scalar(db->conn, sql);
  }
  std::vector<Sent> events(const std::string& name) const {
    std::lock_guard lock(mutex);
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.name == name) out.push_back(s);
    return out;
  }
  size_t cycles() const { return events("bt-recorder-cycle").size(); }
  net::TaskHandle start() { return env.runtime->spawn(run_forever(env)); }
  // Stops the run and waits for its end.
  void finish(const net::TaskHandle& run) {
    env.stop->store(true);
    EXPECT_TRUE(settle(clock, [&] { return run.done(); }));
  }
};

TEST(TrainerRecorderLoop, ACycleStoresTheCoinsWithAPriceAndReports) {
  LoopRig rig;
  // AAAUSDT has no spot market and an unreadable futures price: it counts as failed.
  json fut = json::array({fakes::BinanceFake::ticker_24hr("AAAUSDT", "9000000"), fakes::BinanceFake::ticker_24hr("BBBUSDT", "20000000"),
                          fakes::BinanceFake::ticker_24hr("CCCUSDT", "1000000")});
  fut[0]["lastPrice"] = "";
  rig.binance_fake.server().route("GET", "/fapi/v1/ticker/24hr", HttpReply::json(fut.dump()));
  rig.binance_fake.server().route("GET", "/api/v3/ticker/24hr",
                                  HttpReply::json(json::array({fakes::BinanceFake::ticker_24hr("BBBUSDT", "800000")}).dump()));
  // The test moves time whenever a sleep is pending, also while requests are in flight; a short
  // heartbeat keeps the cycle's own length in virtual time well below the interval.
  rig.env.times.heartbeat_ms = 50;
  auto run = rig.start();
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.cycles() >= 1; }));

  const json report = rig.events("bt-recorder-cycle").at(0).payload.at("Ok");
  EXPECT_EQ(report.at("eligible"), 2);
  EXPECT_EQ(report.at("written"), 1);
  EXPECT_EQ(report.at("failed"), 1);
  std::set<uint64_t> done;
  for (const auto& e : rig.events("bt-recorder-progress")) {
    EXPECT_EQ(e.payload.at(1), 2);
    done.insert(e.payload.at(0).get<uint64_t>());
  }
  EXPECT_EQ(done, (std::set<uint64_t>{1, 2}));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM snapshots"), 1);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM snapshots WHERE symbol='BBBUSDT'"), 1);
  EXPECT_EQ(*rig.setting("recorder_last"), (json{{"cycle", report}, {"error", nullptr}}));
  EXPECT_EQ(rig.setting("recorder_lock")->at("owner"), "app-test");

  // The next cycle starts five minutes after the lock was taken for this one.
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.cycles() >= 2; }));
  const json next = rig.events("bt-recorder-cycle").at(1).payload.at("Ok");
  const int64_t apart = next.at("started_ms").get<int64_t>() - report.at("started_ms").get<int64_t>();
  EXPECT_GE(apart, 300'000);
  EXPECT_LT(apart, 301'000);

  // A stop while waiting releases the lock within a second.
  const int64_t stopped_at = rig.clock.steady_ms();
  rig.finish(run);
  EXPECT_LE(rig.clock.steady_ms() - stopped_at, 1000);
  EXPECT_FALSE(rig.setting("recorder_lock"));
}

// "Keep everything" must survive a settings read that fails: the run keeps its last good record
// and prunes nothing then. And the run keeps to the bounds the status shows: an interval of 0
// runs as 1 minute, not as cycles a second apart.
TEST(TrainerRecorderLoop, AFailedSettingsReadKeepsTheLastRecordAndPrunesNothing) {
  LoopRig rig;
  rig.env.times.heartbeat_ms = 50;
  rig.set("recorder", {{"enabled", true}, {"interval_min", 0}, {"retention_days", 0}});
  {
    std::lock_guard lock(rig.db->mutex);
    ASSERT_TRUE(insert_snapshot(rig.db->conn, "OLDUSDT", rig.clock.now_ms() - 200 * 86'400'000LL, {.price = 1}));
  }
  auto run = rig.start();
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.cycles() >= 1; }));
  rig.set("recorder", {{"enabled", true}, {"interval_min", 5.0}});  // invalid: 5.0 is no integer
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.cycles() >= 3; }));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM snapshots WHERE symbol='OLDUSDT'"), 1);
  const auto cycles = rig.events("bt-recorder-cycle");
  for (size_t i = 1; i < cycles.size(); ++i) {
    const int64_t apart = cycles[i].payload.at("Ok").at("started_ms").get<int64_t>() -
                          cycles[i - 1].payload.at("Ok").at("started_ms").get<int64_t>();
    EXPECT_GE(apart, 60'000) << i;
  }
  rig.finish(run);
}

TEST(TrainerRecorderLoop, AFailedPreparationIsReportedAsAnError) {
  LoopRig rig;
  rig.binance_fake.server().route("GET", "/fapi/v1/premiumIndex", HttpReply::json(R"({"code":-1,"msg":"nope"})", 400));
  auto run = rig.start();
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.cycles() >= 1; }));
  const json payload = rig.events("bt-recorder-cycle").at(0).payload;
  ASSERT_TRUE(payload.contains("Err")) << payload.dump();
  const json last = *rig.setting("recorder_last");
  EXPECT_EQ(last.at("cycle"), nullptr);
  EXPECT_EQ(last.at("error"), payload.at("Err"));
  EXPECT_TRUE(rig.events("bt-recorder-progress").empty());
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM snapshots"), 0);
  rig.finish(run);
}

TEST(TrainerRecorderLoop, ARunAbortedAtShutdownGivesTheLockBack) {
  LoopRig rig;
  auto run = rig.start();
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.cycles() >= 1; }));
  ASSERT_TRUE(rig.setting("recorder_lock"));
  run.abort();
  ASSERT_TRUE(settle(rig.clock, [&] { return run.done(); }));
  EXPECT_FALSE(rig.setting("recorder_lock"));
}

TEST(TrainerRecorderLoop, AnotherOwnersFreshLockHoldsTheRunOff) {
  LoopRig rig;
  rig.set("recorder_lock", {{"owner", "app-other"}, {"heartbeat_ms", rig.clock.now_ms()}});
  auto run = rig.start();
  // Lock attempts every 30 s; the other owner's lock turns stale after 20 minutes.
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.cycles() >= 1; }));
  const auto waits = rig.clock.waits();
  EXPECT_GE(std::count(waits.begin(), waits.end(), 30'000), 39);
  EXPECT_EQ(rig.setting("recorder_lock")->at("owner"), "app-test");
  rig.finish(run);
}

TEST(TrainerRecorderLoop, AStartRightAfterAStopWaitsForTheOldRun) {
  LoopRig rig;
  auto first = rig.start();
  ASSERT_TRUE(settle(rig.clock, [&] { return rig.cycles() >= 1; }));
  const auto old_stop = rig.env.stop;
  rig.env.stop = std::make_shared<std::atomic<bool>>(false);
  // The old run's state at the moment the new run's first cycle reports. Only the new run reports
  // here: the old one keeps the emitter it was started with, and may still finish a second cycle of
  // its own before it sees the stop.
  std::atomic<bool> old_done_at_report{false};
  std::atomic<int> new_cycles{0};
  rig.env.emitter.window = [&](std::string_view name, const json& payload) {
    if (name == "bt-recorder-cycle" && new_cycles++ == 0) old_done_at_report = first.done();
    std::lock_guard lock(rig.mutex);
    rig.sent.push_back({std::string(name), payload});
  };
  old_stop->store(true);
  auto second = rig.start();
  ASSERT_TRUE(settle(rig.clock, [&] { return new_cycles.load() >= 1; }));
  EXPECT_TRUE(old_done_at_report.load());
  EXPECT_EQ(rig.setting("recorder_lock")->at("owner"), "app-test");
  rig.finish(second);
}

TEST(TrainerRecorderLoop, TheWarmUpCachesCoinGeckoRecordsForLaterSnapshots) {
  LoopRig rig;
  rig.env.times.heartbeat_ms = 50;
  rig.cg_fake.add_search_coin({.id = "bbb-coin", .symbol = "BBB", .name = "Bbb", .market_cap_rank = 700});
  const json market = json::array({{{"id", "bbb-coin"}, {"symbol", "bbb"}, {"name", "Bbb"}, {"current_price", 2.0},
                                    {"market_cap", 5e7}, {"fully_diluted_valuation", 9e7}, {"circulating_supply", 2.5e7},
                                    {"total_supply", 4.5e7}, {"max_supply", nullptr}, {"ath", 6.0},
                                    {"ath_change_percentage", -66.7}}});
  rig.cg_fake.server().route("GET", "/api/v3/coins/markets", HttpReply::json(market.dump()), fakes::RouteMatch{{"ids=bbb-coin"}});
  auto run = rig.start();
  // A coin task uses what is cached when it starts, so a later snapshot carries the record.
  const auto market_cap = [&]() -> std::optional<double> {
    std::lock_guard lock(rig.db->mutex);
    auto snap = snapshot_at(rig.db->conn, "BBBUSDT", rig.clock.now_ms(), 86'400'000);
    return snap && *snap ? (*snap)->data.market_cap : std::nullopt;
  };
  ASSERT_TRUE(settle(rig.clock, [&] { return market_cap().has_value() || rig.cycles() >= 6; }));
  EXPECT_EQ(market_cap(), 5e7);
  rig.finish(run);
}

TEST(TrainerRecorderLoop, WaitsAndPermits) {
  const LoopTimes t;
  struct Case {
    uint64_t interval;
    int64_t elapsed;
    bool failed;
    int64_t wait;
  };
  const Case cases[] = {
      {5, 70'000, false, 230'000},  // the next attempt 300 s after the lock
      {5, 70'999, false, 230'000},  // whole seconds elapsed
      {5, 400'000, false, 1'000},   // overran: a second later
      {5, 3'000, true, 297'000},    // an error 3 s in
      {0, 5'000, true, 30'000},
      {0, 5'000, false, 1'000},
      {1ull << 62, 0, false, INT64_MAX},  // a stored interval far out of range saturates
  };
  for (const auto& c : cases)
    EXPECT_EQ(wait_after(c.interval, c.elapsed, c.failed, t), c.wait) << c.interval << " " << c.elapsed;
  EXPECT_EQ(permits_for(0), 1u);
  EXPECT_EQ(permits_for(8), 8u);
  EXPECT_EQ(permits_for(1ull << 61), kMaxConcurrency);
}

}  // namespace
}  // namespace tw::bt::recorder
