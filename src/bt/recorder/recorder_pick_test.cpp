/*
 * Checks the volume ranking and the 36-hour edge of the cached CoinGecko record.
 */
#include "bt/recorder/recorder_pick.h"

#include <gtest/gtest.h>

#include "bt/store/settings.h"
#include "bt/store/test_support.h"

namespace tw::bt::recorder {
namespace {

using json = nlohmann::json;

TEST(TrainerRecorderPick, MostLiquidFirstByTheVolumeText) {
  const std::vector<universe::Coin> coins = {
      {"A", "AUSDT", "binance", 0}, {"B", "BUSDT", "binance", 0}, {"C", "CUSDT", "binance", 0},
      {"D", "DUSDT", "binance", 0}, {"E", "EUSDT", "bitunix", 0}, {"F", "FUSDT", "binance", 0},
      {"G", "GUSDT", "binance", 0}, {"H", "HUSDT", "binance", 0},
  };
  // At a zero minimum only A, B, C and D qualify: E has no ticker, F's volume is a number rather
  // than text, G reads as NaN and H's text has a leading space. At 5e6, D's 4999999 falls short as
  // well.
  const std::map<std::string, json> tickers = {
      {"AUSDT", {{"quoteVolume", "6000000"}}}, {"BUSDT", {{"quoteVolume", "9000000.5"}}},
      {"CUSDT", {{"quoteVolume", "6000000"}}}, {"DUSDT", {{"quoteVolume", "4999999"}}},
      {"FUSDT", {{"quoteVolume", 9e9}}},       {"GUSDT", {{"quoteVolume", "nan"}}},
      {"HUSDT", {{"quoteVolume", " 7000000"}}},
  };
  using Picked = std::vector<std::pair<std::string, double>>;
  // A comes before C at equal volume because the sort is stable and A is listed first.
  EXPECT_EQ(pick_eligible(coins, tickers, 150, 5e6), (Picked{{"BUSDT", 9000000.5}, {"AUSDT", 6e6}, {"CUSDT", 6e6}}));
  EXPECT_EQ(pick_eligible(coins, tickers, 2, 5e6), (Picked{{"BUSDT", 9000000.5}, {"AUSDT", 6e6}}));
  EXPECT_EQ(pick_eligible(coins, tickers, 150, 0).size(), 4u);
}

TEST(TrainerRecorderPick, CachedRecordAtMost36HoursOld) {
  testing::TempDir dir;
  auto conn = testing::open_fresh(dir);
  const int64_t now = 1'700'000'000'000;
  EXPECT_FALSE(cg_cached(conn, "pepe", now));
  ASSERT_TRUE(db::cg_set(conn, "cg:id:PEPE", 1, {{"id", "pepe"}}));
  // Stored exactly 36 hours before now, so it is still returned at now but not at now + 1.
  ASSERT_TRUE(db::cg_set(conn, "cg:markets:pepe", now - 129'600'000, {{"market_cap", 5}}));
  EXPECT_EQ(cg_cached(conn, "pepe", now), (json{{"market_cap", 5}}));
  EXPECT_FALSE(cg_cached(conn, "pepe", now + 1));
  // A null id gives nothing, even though the upper-case ticker maps to the same key.
  ASSERT_TRUE(db::cg_set(conn, "cg:id:PEPE", 1, {{"id", nullptr}}));
  EXPECT_FALSE(cg_cached(conn, "PEPE", now));
}

}  // namespace
}  // namespace tw::bt::recorder
