// The hub's bounds and odd inputs: the tape and pending caps, a stored watch list that is not one,
// a throttled venue and the writer's figures in the health report.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "hub/hub.h"
#include "hub/test_support.h"
#include "json/json.h"
#include "reliability/limiter.h"
#include "store/db.h"

namespace tw::hub {
namespace {

using testing::HubRig;
using testing::TempDir;
using testing::eventually;
using testing::trade;
using types::ExchangeId;

// The trades of `symbol` in the store once the writer is done. Fifty thousand rows can take a sanitized
// writer longer than one flush waits.
uint64_t stored_trades(HubRig& rig, const std::string& symbol) {
  for (int i = 0; i < 12 && !rig.hub->db()->flush(); ++i) {
  }
  uint64_t stored = 0;
  (void)rig.hub->db()->replay_symbol(symbol, 0, 100'000, [&](auto&& b) { stored += b.size(); });
  return stored;
}

TEST(HubIngest, TapeKeepsTheNewestThreeThousandAndPendingStopsAtFiftyThousand) {
  TempDir dir;
  HubRig rig(dir.path());
  rig.venue(ExchangeId::Binance).list("BTCUSDT");
  ASSERT_TRUE(rig.add("BTCUSDT"));
  ASSERT_TRUE(rig.replayed("BTCUSDT"));
  rig.hub->set_client_view("desktop", ViewSub{"BTCUSDT", 1, 1, 65535});
  const int64_t now = rig.clock.now_ms();
  constexpr int64_t kTrades = 50'010;
  std::vector<streams::IngestTrade> burst;
  for (int64_t id = 1; id <= kTrades; ++id) burst.emplace_back(trade("BTCUSDT", 100, 1, now, id), true);
  rig.hub->ingest_many(burst);

  auto tape = rig.hub->tape("BTCUSDT", 10'000);
  ASSERT_EQ(tape.size(), 3'000u);
  EXPECT_EQ(tape.front().id, kTrades - 2'999);
  EXPECT_EQ(tape.back().id, kTrades);
  rig.hub->emit_flow_events();
  auto flows = rig.events.named("flow");
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0]["n"], 50'000);
  // Every trade still reached the flow and the store; only the event's list is capped.
  EXPECT_EQ(stored_trades(rig, "BTCUSDT"), static_cast<uint64_t>(kTrades));
}

// A venue number that reads as infinite or not a number never reaches the tape, the flow or the store.
TEST(HubIngest, APriceOrSizeThatIsNotAFinitePositiveNumberIsLeftOut) {
  TempDir dir;
  HubRig rig(dir.path());
  rig.venue(ExchangeId::Binance).list("BTCUSDT");
  ASSERT_TRUE(rig.add("BTCUSDT"));
  ASSERT_TRUE(rig.replayed("BTCUSDT"));
  const int64_t now = rig.clock.now_ms();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<double, double>> bad = {{inf, 1}, {-inf, 1}, {nan, 1}, {0, 1}, {-5, 1},
                                                      {100, inf}, {100, nan}, {100, 0}, {100, -1}};
  std::vector<streams::IngestTrade> burst;
  int64_t id = 1;
  for (const auto& [price, size] : bad) burst.emplace_back(trade("BTCUSDT", price, size, now, id++), true);
  burst.emplace_back(trade("BTCUSDT", 100, 2, now, id), true);
  rig.hub->ingest_many(burst);

  const auto tape = rig.hub->tape("BTCUSDT", 100);
  ASSERT_EQ(tape.size(), 1u);
  EXPECT_EQ(tape[0].id, id);
  EXPECT_EQ(stored_trades(rig, "BTCUSDT"), 1u);
}

TEST(HubRestart, AStoredWatchListThatIsNotOneRestoresWhatItCan) {
  const std::pair<const char*, std::vector<std::string>> table[] = {
      {"not json", {}},
      {R"({"BTCUSDT":1})", {}},
      {R"(["BTCUSDT", 7, null, "bad symbol!", "btcusdt"])", {"BTCUSDT"}},
  };
  for (const auto& [stored, expected] : table) {
    SCOPED_TRACE(stored);
    TempDir dir;
    {
      HubRig first(dir.path());
      ASSERT_TRUE(first.hub->db()->kv_set("watchlist", stored));
    }
    HubRig second(dir.path(), {}, 1'700'000'000'000, {"BTCUSDT"});
    if (!expected.empty()) ASSERT_TRUE(second.replayed("BTCUSDT"));
    else std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the restore task ran through
    EXPECT_EQ(second.hub->watchlist(), expected);
  }
}

TEST(HubHealth, AThrottledVenueAndTheWritersFiguresAreReported) {
  TempDir dir;
  HubRig rig(dir.path());
  rig.rest->limiter(ExchangeId::Bybit)->penalize(true, 60'000, false);
  auto h = rig.hub->health_snapshot();
  ASSERT_EQ(h["throttled"].size(), 8u);
  EXPECT_EQ(h["throttled"][0], nlohmann::json({{"exchange", "binance"}, {"throttled", false}}));
  EXPECT_EQ(h["throttled"][1], nlohmann::json({{"exchange", "bybit"}, {"throttled", true}}));
  const auto& w = h["writer"];
  EXPECT_EQ(w["queue_depth"], 0);
  EXPECT_EQ(w["busy_retries"], 0);
  EXPECT_TRUE(w.contains("peak_depth"));
  EXPECT_TRUE(w["stuck_since"].is_null());
  rig.clock.advance(60'000);
  EXPECT_EQ(rig.hub->health_snapshot()["throttled"][1]["throttled"], false);
}

}  // namespace
}  // namespace tw::hub
