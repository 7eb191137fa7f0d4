/*
 * Tests funding_per's rescaling and its fallback to the default interval, and the filtering of a
 * funding-info list to whole positive hours. Also checks how FundingIntervals tables and contracts
 * answer before, at and after keep_ms.
 */
#include "adapters/funding_intervals.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/json.h"

namespace tw::adapters {
namespace {

TEST(FundingIntervals, RatesAreRestatedPerTheBasisNamed) {
  EXPECT_DOUBLE_EQ(funding_per(0.01, 4, 8), 0.02);
  EXPECT_DOUBLE_EQ(funding_per(0.01, 1, 8), 0.08);
  EXPECT_DOUBLE_EQ(funding_per(0.01, 8, 8), 0.01);
  EXPECT_DOUBLE_EQ(funding_per(0.01, 0, 8), 0.01);  // unknown reads as the default
  EXPECT_DOUBLE_EQ(funding_per(0.01, NAN, 8), 0.01);
}

TEST(FundingIntervals, BinanceListKeepsWholePositiveHoursOnly) {
  // Rows dropped: 0 hours, 2.5 hours, a row without hours (read as 0), a row without a symbol, and
  // a bare number. A numeric text such as "1" is kept.
  const auto hours = read_binance_funding_info(nlohmann::json::parse(R"([
    {"symbol":"AUSDT","fundingIntervalHours":4}, {"symbol":"BUSDT","fundingIntervalHours":"1"},
    {"symbol":"CUSDT","fundingIntervalHours":0}, {"symbol":"DUSDT","fundingIntervalHours":2.5},
    {"symbol":"EUSDT"}, {"fundingIntervalHours":4}, 7])"));
  EXPECT_EQ(hours, (std::unordered_map<std::string, double>{{"AUSDT", 4}, {"BUSDT", 1}}));
  // An answer that is not an array gives an empty map.
  EXPECT_TRUE(read_binance_funding_info(nlohmann::json::object()).empty());
}

TEST(FundingIntervals, TablesAndContractsAgeOut) {
  FundingIntervals kept(1'000);
  // No table was ever learnt, so there is no answer, not even the default.
  EXPECT_FALSE(kept.from_table("AUSDT"));
  kept.replace_table({{"AUSDT", 4}}, 100);
  EXPECT_TRUE(kept.table_fresh(1'099));
  EXPECT_FALSE(kept.table_fresh(1'100));
  EXPECT_EQ(kept.from_table("AUSDT"), 4);
  EXPECT_EQ(kept.from_table("ZUSDT"), kDefaultFundingHours);  // not listed: the usual 8 hours

  kept.keep_contract("AUSDT", 0, 100);  // no interval: nothing kept
  EXPECT_FALSE(kept.contract("AUSDT", 100));
  kept.keep_contract("AUSDT", 1, 100);
  EXPECT_EQ(kept.contract("AUSDT", 1'099), 1);
  // At 1100 the contract is exactly keep_ms old and counts as stale, yet stale_ok still returns
  // it.
  EXPECT_FALSE(kept.contract("AUSDT", 1'100));
  EXPECT_EQ(kept.contract("AUSDT", 1'100, true), 1);
}

}  // namespace
}  // namespace tw::adapters
