/*
 * Tests the chart commands against a Rig hub that is filled either with stored trades or with
 * trades ingested into a watched flow. The tick_candles cases check four things: the accepted bar
 * lengths, the three-day floor measured back from kNow, the default Binance source, and bars that
 * always start on a whole multiple of their length. buffer_info is checked for text it does not
 * know and for a watched flow. The footprint commands are checked to test the symbol before they
 * look at the watchlist. The signals configuration is checked as absent, null, default and missing
 * a key.
 */
#include "ipc/chart.h"

#include <gtest/gtest.h>

#include "hub/hub.h"
#include "ipc/args.h"
#include "ipc/test_support.h"

namespace tw::ipc {
namespace {

using nlohmann::json;
using testing::kAllVenues;
using testing::kDay;
using testing::kNow;
using testing::Rig;
using testing::trade;

// Collects each candle's "t" start time in reply order, so a test can compare which bars came back
// as one vector.
std::vector<int64_t> candle_times(const json& reply) {
  std::vector<int64_t> out;
  for (const auto& c : reply["candles"]) out.push_back(c["t"].get<int64_t>());
  return out;
}

// 999 and 60,000 sit just outside kTickMinMs..kTickMaxMs, and 0 and negative lengths are refused
// with the same message as the out-of-range ones.
TEST(TickCandles, OnlySubMinuteBarsAreBuilt) {
  Rig r;
  struct Case {
    int64_t tf_ms;
    bool accepted;
  } cases[] = {{999, false}, {1'000, true}, {59'999, true}, {60'000, false}, {0, false}, {-1'000, false}};
  for (const auto& c : cases) {
    auto reply = tick_candles(r.hub(), "BTCUSDT", c.tf_ms, kNow - kDay, kNow);
    EXPECT_EQ(reply.has_value(), c.accepted) << c.tf_ms;
    if (!c.accepted) {
      EXPECT_EQ(reply.error().message, "sub-minute timeframes only");
    }
  }
  // With a valid length the symbol check still applies, so lowercase text is refused.
  EXPECT_EQ(tick_candles(r.hub(), "btcusdt", 1'000, 0, kNow).error().message, "invalid symbol");
}

// Stores one trade ten days old, two trades two days old that fall 500 ms apart, one trade an hour
// old, and a Bybit trade at 999 at the same hour as that last one.
TEST(TickCandles, NeverReachFurtherBackThanThreeDaysAndReadTheBinancePerpetualByDefault) {
  Rig r;
  r.store({trade("BTCUSDT", 100, 1, kNow - 10 * kDay, 1), trade("BTCUSDT", 101, 1, kNow - 2 * kDay, 2),
           trade("BTCUSDT", 102, 2, kNow - 2 * kDay + 500, 3), trade("BTCUSDT", 103, 1, kNow - 3'600'000, 4),
           trade("BTCUSDT", 999, 1, kNow - 3'600'000, 5, false, types::ExchangeId::Bybit)});
  // The request reaches back ten days, but the ten-day-old trade lies beyond the floor and is not
  // read, and the Bybit trade is not from the default venue, so only two bars remain.
  auto reply = tick_candles(r.hub(), "BTCUSDT", 5'000, kNow - 10 * kDay, kNow);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["source"], "binance");
  EXPECT_EQ(candle_times(*reply), (std::vector<int64_t>{kNow - 2 * kDay, kNow - 3'600'000}));
  // The first bar merges the two-day-old trades: its high is the larger of 101 and 102, and its
  // volume is 1 + 2.
  EXPECT_EQ((*reply)["candles"][0]["h"], 102.0);
  EXPECT_EQ((*reply)["candles"][0]["v"], 3.0);
  // The same symbol has no price venue recorded, so the buffer description says null.
  EXPECT_EQ(buffer_info(r.hub(), "BTCUSDT")["price_source"], nullptr);

  // A range that ends at or before the three-day floor has nothing to read.
  for (int64_t to : {kNow - 4 * kDay, kNow - 3 * kDay}) {
    // A `to` four days back, or exactly at the three-day floor, yields an empty candle list, yet
    // the reply still names the source.
    auto empty = tick_candles(r.hub(), "BTCUSDT", 5'000, kNow - 10 * kDay, to);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (json{{"candles", json::array()}, {"source", "binance"}}));
  }
}

// Every candle is a whole bar: a `from` inside a bar reads that bar from its start, and a bar that
// begins before the three-day floor is left out rather than shown with part of its trades.
TEST(TickCandles, TheFirstCandleIsAWholeBar) {
  Rig r;
  const int64_t bar = kNow - 3'600'000;  // a multiple of 7,000 and 5,000
  const int64_t floor = kNow - kTickLookbackMs;
  // Trades at floor + 10 fall in the bar that starts at floor_bar, which starts before the floor;
  // floor_bar + 7,001 falls in the next bar, which starts at floor_bar + 7,000.
  const int64_t floor_bar = floor - 2'000;  // the 7-second bar holding the floor starts before it
  r.store({trade("BTCUSDT", 100, 1, bar + 500, 1), trade("BTCUSDT", 101, 2, bar + 2'000, 2),
           trade("BTCUSDT", 102, 1, bar + 5'500, 3), trade("BTCUSDT", 90, 1, floor + 10, 4),
           trade("BTCUSDT", 91, 1, floor_bar + 7'001, 5)});
  // `from` lies 1,000 ms into a 5-second bar, yet the bar starts at `bar`, so the trade at bar +
  // 500 is counted: open 100, high 101, volume 1 + 2; bar + 5,500 opens the second bar.
  auto inside = tick_candles(r.hub(), "BTCUSDT", 5'000, bar + 1'000, kNow);
  ASSERT_TRUE(inside) << inside.error().message;
  ASSERT_EQ(candle_times(*inside), (std::vector<int64_t>{bar, bar + 5'000}));
  EXPECT_EQ((*inside)["candles"][0]["o"], 100.0);
  EXPECT_EQ((*inside)["candles"][0]["h"], 101.0);
  EXPECT_EQ((*inside)["candles"][0]["v"], 3.0);

  // With 7-second bars, the bar holding the floor is dropped entirely, even though the trade at
  // floor + 10 lies after the floor; the first bar returned starts at floor_bar + 7,000.
  auto floored = tick_candles(r.hub(), "BTCUSDT", 7'000, kNow - 10 * kDay, bar);
  ASSERT_TRUE(floored) << floored.error().message;
  EXPECT_EQ(candle_times(*floored), (std::vector<int64_t>{floor_bar + 7'000}));
}

// An unknown symbol and text that is not a symbol get the same zero-filled description, with a
// retention of 3 days and a null price_source.
TEST(BufferInfo, AnswersForAnyTextAndDescribesAWatchedFlow) {
  Rig r;
  const json none = {{"buffer_start", 0}, {"minutes", 0}, {"retention_days", 3}, {"price_source", nullptr},
                     {"live_start", 0}};
  EXPECT_EQ(buffer_info(r.hub(), "ETHUSDT"), none);
  EXPECT_EQ(buffer_info(r.hub(), "not a symbol"), none);

  r.watch("BTCUSDT");
  // The two trades are 150 s and 30 s before now; the test polls until two minutes are counted
  // before it reads the rest of the description.
  r.hub().ingest_one(trade("BTCUSDT", 100, 1, kNow - 150'000, 1), true);
  r.hub().ingest_one(trade("BTCUSDT", 100, 1, kNow - 30'000, 2), true);
  ASSERT_TRUE(hub::testing::eventually([&] { return buffer_info(r.hub(), "BTCUSDT")["minutes"] == 2; }));
  const json info = buffer_info(r.hub(), "BTCUSDT");
  // Both the buffer and the live start are the earliest ingested trade, and the source is Binance
  // once the flow is watched.
  EXPECT_EQ(info["buffer_start"], kNow - 150'000);
  EXPECT_EQ(info["live_start"], kNow - 150'000);
  EXPECT_EQ(info["price_source"], "binance");
}

// Each of the three footprint commands refuses a lowercase symbol, a hyphenated symbol and an
// empty symbol in the same way. A valid symbol that is not watched gets the watchlist error, which
// names the symbol.
TEST(Footprint, SymbolCheckedBeforeTheHubIsAsked) {
  Rig r;
  for (const char* bad : {"btcusdt", "BTC-USDT", ""}) {
    EXPECT_EQ(footprint(r.hub(), bad, 5, 0, kNow, 1, kAllVenues).error().message, "invalid symbol");
    EXPECT_EQ(footprint_signals(r.hub(), bad, 5, 0, kNow, 1, kAllVenues, {}).error().message, "invalid symbol");
    EXPECT_EQ(footprint_signals_live(r.hub(), bad, 5, 1, kAllVenues, {}).error().message, "invalid symbol");
  }
  EXPECT_EQ(footprint(r.hub(), "ETHUSDT", 5, 0, kNow, 1, kAllVenues).error().message,
            "ETHUSDT is not on the watchlist");
}

TEST(FootprintSignals, NoConfigurationIsTheDefaultTableSentInFull) {
  Rig r;
  r.watch("BTCUSDT");
  for (int i = 0; i < 40; ++i)
    r.hub().ingest_one(trade("BTCUSDT", 100 + (i % 7) * 0.1, 1 + i % 3, kNow - 40 * 60'000 + i * 60'000, i + 1, i % 2), false);
  const auto none = footprint_signals(r.hub(), "BTCUSDT", 1, kNow - 20 * 60'000, kNow, 1, kAllVenues, std::nullopt);
  const auto full =
      footprint_signals(r.hub(), "BTCUSDT", 1, kNow - 20 * 60'000, kNow, 1, kAllVenues, aggregate::SignalConfig{});
  ASSERT_TRUE(none) << none.error().message;
  ASSERT_TRUE(full) << full.error().message;
  // No configuration and a default-constructed SignalConfig must give identical replies, including
  // warm_from.
  EXPECT_EQ(*none, *full);
  EXPECT_TRUE(none->contains("warm_from"));

  // The same holds for the configuration as the page sends it, read as the argument.
  const json sent = json::parse(aggregate::to_compact_json(aggregate::SignalConfig{}));
  // The page's form of the default configuration is its compact JSON. Read back as a command
  // argument, it equals the default.
  auto read = base::ArgType<aggregate::SignalConfig>::read(sent);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, aggregate::SignalConfig{});
}

TEST(FootprintSignals, AConfigurationLackingAKeyIsRefusedNamingCfg) {
  json cfg = json::parse(aggregate::to_compact_json(aggregate::SignalConfig{}));
  // Removing a single key is enough for the whole configuration to be refused.
  cfg.erase("fade_after_bars");
  const json call = {{"symbol", "BTCUSDT"}, {"tfMin", 5}, {"from", 0}, {"to", 1}, {"group", 1}, {"mask", 65535},
                     {"cfg", cfg}};
  auto read = base::read_args<std::string, int64_t, int64_t, int64_t, int64_t, uint32_t,
                              std::optional<aggregate::SignalConfig>>(
      base::Args(call, "footprint_signals"), {"symbol", "tfMin", "from", "to", "group", "mask", "cfg"});
  ASSERT_FALSE(read);
  // The error names the argument, the command and the missing field.
  EXPECT_EQ(read.error().message,
            "invalid args `cfg` for command `footprint_signals`: missing field `fade_after_bars`");
  // Absent and null both read as no configuration.
  json without = call;
  without.erase("cfg");
  EXPECT_TRUE(base::Args(without, "footprint_signals").get<std::optional<aggregate::SignalConfig>>("cfg").value() ==
              std::nullopt);
  without["cfg"] = nullptr;
  EXPECT_TRUE(base::Args(without, "footprint_signals").get<std::optional<aggregate::SignalConfig>>("cfg").value() ==
              std::nullopt);
}

}  // namespace
}  // namespace tw::ipc
