/*
 * Checks the readers against hand-built answers and the get_ coroutines against a map-backed
 * fetch. The kline helpers build arrays in Binance's layout, and premium() builds answers where
 * only the premium index is present. The ReadMarket tests trace fallbacks, funding conversion,
 * open interest pricing, histories and the ratio extreme. The Technicals and WeeklyVolume tests
 * compare the figures with worked values, and BinanceData counts the addresses asked.
 */
#include "control/binance_figures.h"

#include "control/test_fetch.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw::control::analysis {
namespace {

using nlohmann::json;

// A kline as Binance writes it (rest_ohlcv_usdm.json): close at 4, quote volume at 7.
json kline(double close, double quote_volume = 1'000) {
  // Close and quote volume are written as strings, so they go through parse_float as real answers
  // do.
  return json::array({1712738460000, "1", "1", "1", std::to_string(close), "1", 1712738519999, std::to_string(quote_volume), 1,
                      "0", "0", "0"});
}

json klines(std::vector<double> closes) {
  json out = json::array();
  for (double c : closes) out.push_back(kline(c));
  return out;
}

// Every other answer stays absent, so those sources add their warnings.
MarketAnswers premium(json p) {
  MarketAnswers a;
  a.premium = std::move(p);
  return a;
}

TEST(ReadMarket, TickersFallBackAndReadFalsyValuesAsZero) {
  // Each falsy change reads as 0; "0.000" is not falsy but parses to 0.
  for (const json& change : {json("0.000"), json(""), json(nullptr), json(0), json(false)}) {
    MarketAnswers a;
    a.futures_ticker = json{{"lastPrice", "100.5"}, {"priceChangePercent", change}, {"quoteVolume", "5000"}};
    Data d = read_market("BTCUSDT", a);
    EXPECT_EQ(d.price, 100.5) << change;
    EXPECT_EQ(d.price_change_pct_24h, 0) << change;
    EXPECT_EQ(d.futures_volume_usd, 5000);
    EXPECT_FALSE(d.spot_volume_usd);
    EXPECT_EQ(d.warnings.front(), "Spot ticker unavailable");
  }
  MarketAnswers spot;
  spot.spot_ticker = json{{"lastPrice", "2"}, {"quoteVolume", "7"}};
  Data s = read_market("BTCUSDT", spot);
  ASSERT_TRUE(s.price_change_pct_24h);
  // A spot ticker without priceChangePercent gives NaN, not an absent field.
  EXPECT_TRUE(std::isnan(*s.price_change_pct_24h));
  // Top traders, taker and the histories add no warning, so only these four follow the spot one.
  EXPECT_EQ(s.warnings, (std::vector<std::string>{"Futures ticker unavailable (may not have derivatives)", "Funding rate unavailable",
                                                  "Open interest unavailable", "Global long/short ratio unavailable"}));
}

TEST(ReadMarket, FundingBasisAndOpenInterest) {
  Data f = read_market("BTCUSDT", premium({{"markPrice", "101"}, {"indexPrice", "100"}, {"lastFundingRate", "0.00010000"}}));
  // 0.0001 at the 8-hour default, times 100, is 0.01 %.
  EXPECT_DOUBLE_EQ(*f.funding_rate_8h, 0.01);
  EXPECT_DOUBLE_EQ(*f.funding_rate_1h, 0.00125);
  EXPECT_DOUBLE_EQ(*f.basis_pct, 1);
  Data zero = read_market("BTCUSDT", premium({{"markPrice", "101"}, {"indexPrice", "0"}, {"lastFundingRate", "0"}}));
  // A zero index is kept, but the basis is skipped rather than divided by zero.
  EXPECT_EQ(zero.index_price, 0);
  EXPECT_FALSE(zero.basis_pct);
  // An array index reads as NaN rather than absent.
  Data odd = read_market("BTCUSDT", premium({{"markPrice", "101"}, {"indexPrice", json::array()}}));
  ASSERT_TRUE(odd.index_price);
  EXPECT_TRUE(std::isnan(*odd.index_price));

  // Open interest priced by the mark, else by the price, else contracts only.
  MarketAnswers by_mark = premium({{"markPrice", "10"}});
  by_mark.open_interest = json{{"openInterest", "3"}};
  by_mark.spot_ticker = json{{"lastPrice", "20"}};
  // The mark of 10 prices the 3 contracts, though the spot price is 20.
  EXPECT_EQ(read_market("BTCUSDT", by_mark).open_interest_usd, 30);
  MarketAnswers by_price;
  by_price.open_interest = json{{"openInterest", "3"}};
  by_price.spot_ticker = json{{"lastPrice", "20"}};
  EXPECT_EQ(read_market("BTCUSDT", by_price).open_interest_usd, 60);
  MarketAnswers bare;
  bare.open_interest = json{{"openInterest", "3"}};
  Data b = read_market("BTCUSDT", bare);
  EXPECT_EQ(b.open_interest_contracts, 3);
  EXPECT_FALSE(b.open_interest_usd);
}

TEST(ReadMarket, RatesOfShorterFundingIntervalsAreGivenPerEightHours) {
  MarketAnswers a = premium({{"markPrice", "1"}, {"lastFundingRate", "0.0001"}});
  a.funding_info = json::array({{{"symbol", "ETHUSDT"}, {"fundingIntervalHours", 8}},
                                {{"symbol", "BTCUSDT"}, {"fundingIntervalHours", 4}}});
  a.funding_history = json::array({{{"fundingRate", "-0.0002"}}, {{"fundingRate", "0.0001"}}});
  Data d = read_market("BTCUSDT", a);
  // BTCUSDT settles every 4 hours, so to_8h is 2: 0.0001 becomes 0.02 %.
  EXPECT_DOUBLE_EQ(*d.funding_rate_8h, 0.02);
  EXPECT_DOUBLE_EQ(*d.funding_rate_1h, 0.0025);
  // Only the point before the latest is averaged: -0.0002 times 2 times 100 is -0.04.
  EXPECT_DOUBLE_EQ(*d.funding_avg_7d_pct, -0.04);
  EXPECT_DOUBLE_EQ(*read_market("XRPUSDT", a).funding_rate_8h, 0.01);  // not listed: every 8 hours
}

TEST(ReadMarket, HistoriesGiveChangeAverageFlipAndRange) {
  MarketAnswers one;
  one.funding_history = json::array({{{"fundingRate", "0.001"}}});
  // A single funding point is too short for an average.
  EXPECT_FALSE(read_market("BTCUSDT", one).funding_avg_7d_pct);
  MarketAnswers small;
  small.funding_history = json::array({{{"fundingRate", "-0.0002"}}, {{"fundingRate", "0.00005"}}});  // -0.02 %, then 0.005 %
  Data s = read_market("BTCUSDT", small);
  EXPECT_DOUBLE_EQ(*s.funding_avg_7d_pct, -0.02);
  EXPECT_FALSE(s.funding_flip);
  MarketAnswers flip;
  flip.funding_history = json::array({{{"fundingRate", "-0.0002"}}, {{"fundingRate", "0.0002"}}});
  EXPECT_EQ(read_market("BTCUSDT", flip).funding_flip, "to_positive");

  MarketAnswers range;
  range.ratio_range = json::array({{{"longShortRatio", "1.5"}}, {{"longShortRatio", "1.5"}}});
  Data r = read_market("BTCUSDT", range);
  // Both points equal the shown ratio, and low is tested first.
  EXPECT_EQ(r.ratio_extreme, "low");
  EXPECT_EQ(r.global_long_short_ratio, 1.5);
  // "x" reads NaN, which sets both ends of the range to NaN and reports no extreme.
  range.ratio_range = json::array({{{"longShortRatio", "1.2"}}, {{"longShortRatio", "x"}}});
  Data nan = read_market("BTCUSDT", range);
  EXPECT_TRUE(std::isnan(*nan.global_ratio_24h_min));
  EXPECT_FALSE(nan.ratio_extreme);

  MarketAnswers oi;
  oi.oi_history = json::array({{{"sumOpenInterestValue", "200"}}, {{"sumOpenInterestValue", "150"}}, {{"sumOpenInterestValue", 250}}});
  // The middle point is ignored, and a numeric value reads like a string one: (250 - 200) / 200 =
  // 25 %.
  EXPECT_DOUBLE_EQ(*read_market("BTCUSDT", oi).oi_change_pct_24h, 25);
}

TEST(ReadMarket, TheExtremeIsJudgedOnTheRatioTheCardQuotes) {
  // The last hourly point is the 24-hour high, but the card quotes the five-minute ratio, 0.70.
  const json hourly = json::array({{{"longShortRatio", "0.20"}}, {{"longShortRatio", "1.10"}}, {{"longShortRatio", "1.96"}}});
  struct Case {
    const char* five_minutes;
    std::optional<std::string> extreme;
    double lo, hi;
  };
  const std::vector<Case> cases = {
      {"0.70", std::nullopt, 0.20, 1.96},  // inside the range: no extreme, whatever the hourly points did
      {"1.96", "high", 0.20, 1.96},
      {"2.10", "high", 0.20, 2.10},         // a new high: the range takes it in
      {"0.15", "low", 0.15, 1.96},
  };
  for (const Case& c : cases) {
    MarketAnswers a;
    a.global_ratio = json::array({{{"longShortRatio", c.five_minutes}}});
    a.ratio_range = hourly;
    Data d = read_market("BTCUSDT", a);
    EXPECT_EQ(d.ratio_extreme, c.extreme) << c.five_minutes;
    EXPECT_DOUBLE_EQ(*d.global_ratio_24h_min, c.lo) << c.five_minutes;
    EXPECT_DOUBLE_EQ(*d.global_ratio_24h_max, c.hi) << c.five_minutes;
  }
}

TEST(Technicals, NeedSixteenKlines) {
  std::vector<double> closes;
  // Fifteen klines fail read_technicals' own threshold even though rsi14 would accept 15 closes.
  for (int i = 0; i < 15; ++i) closes.push_back(100 + i);
  EXPECT_EQ(read_technicals(klines(closes)).warnings, std::vector<std::string>{"Klines unavailable (RSI/vol)"});
  closes.push_back(114);  // 16 closes: 15 changes, the last flat
  Data d = read_technicals(klines(closes));
  EXPECT_TRUE(d.warnings.empty());
  // Every change is a gain or flat, so the average loss is 0 and the RSI is 100.
  EXPECT_EQ(d.rsi_14, 100);
  ASSERT_TRUE(d.realized_vol_24h_pct);
  EXPECT_GT(*d.realized_vol_24h_pct, 0);
}

// The 14-period Wilder worksheet (StockCharts' RSI example): its closes and its RSI column.
TEST(Technicals, RsiFollowsThePublishedWilderWorksheet) {
  const std::vector<double> closes = {44.3389, 44.0902, 44.1497, 43.6124, 44.3278, 44.8264, 45.0955,
                                      45.4245, 45.8433, 46.0826, 45.8931, 46.0328, 45.6140, 46.2820,
                                      46.2820, 46.0028, 46.0328, 46.4116, 46.2222, 45.6439, 46.2122};
  const std::vector<double> rsi = {70.53, 66.32, 66.55, 69.41, 66.36, 57.97, 62.93};
  for (size_t i = 0; i < rsi.size(); ++i) {
    // Each check uses the first 15 + i closes, the worksheet's row for that close.
    std::vector<double> upto(closes.begin(), closes.begin() + 15 + i);
    EXPECT_NEAR(*rsi14(upto), rsi[i], 0.005) << "close " << 15 + i;
  }
}

// Expected values from tests/golden/figures_oracle.py (numpy, population variance).
TEST(Technicals, VolatilityAndMedianAgreeWithNumpy) {
  std::vector<double> closes;
  for (int i = 0; i < 30; ++i) closes.push_back(100 + 3 * std::sin(i * 0.7) + i * 0.25);
  EXPECT_NEAR(*realized_vol_24h_pct(closes), 6.768534174029749, 1e-9);
  EXPECT_NEAR(*median({5, 1, 9, 3, 7, 2}), 4.0, 1e-12);
  EXPECT_NEAR(*median({5, 1, 9, 3, 7}), 5.0, 1e-12);
  EXPECT_EQ(median({std::nan(""), 2.0, HUGE_VAL}), 2.0);  // non-finite values never reach the sort
  EXPECT_FALSE(median({}));
}

TEST(WeeklyVolume, DropsTheOpenDayAndAddsTheMarkets) {
  json spot = json::array();
  for (int i = 1; i <= 8; ++i) spot.push_back(kline(1, i * 100));
  auto [m, warnings] = read_weekly_volume(spot, std::nullopt);
  // The eighth kline, the open day, is dropped, and the median of 100..700 is 400.
  EXPECT_EQ(m, 400);  // the median of 100 .. 700
  EXPECT_TRUE(warnings.empty());
  json futures = json::array({kline(1, 1000), kline(1, 2000), kline(1, 9)});
  EXPECT_EQ(read_weekly_volume(spot, futures).first, 600);  // 1100, 2200, 300 .. 700
  // One kline is only the open day, and no spot answer is given, so there is no figure, only the
  // warning.
  auto [none, why] = read_weekly_volume(std::nullopt, json::array({kline(1)}));
  EXPECT_FALSE(none);
  EXPECT_EQ(why, std::vector<std::string>{"Weekly volume history unavailable (needed for volume spike check)"});
}

TEST(BinanceData, AsksTwelveAddressesAndNoneForABadSymbol) {
  net::Runtime rt;
  auto fetch = std::make_shared<testing::MapFetch>();
  fetch->on("/fapi/v1/premiumIndex", {{"markPrice", "1"}, {"lastFundingRate", "0.0001"}});
  const Bases bases = Bases::of(testing::kTestOrigins);
  Data d = rt.block_on(get_binance_data(fetch, {}, bases, "BTCUSDT"));
  // A valid symbol sends 11 symbol addresses plus fundingInfo.
  EXPECT_EQ(fetch->asked().size(), 12u);
  EXPECT_EQ(fetch->count("https://fapi.binance.com/futures/data/globalLongShortAccountRatio?symbol=BTCUSDT&period=5m&limit=1"), 1u);
  EXPECT_DOUBLE_EQ(*d.funding_rate_8h, 0.01);
  // This symbol fails valid_symbol, so the count stays at 12 and the five warned sources all warn.
  Data bad = rt.block_on(get_binance_data(fetch, {}, bases, "BTC&x=1"));
  EXPECT_EQ(fetch->asked().size(), 12u);
  EXPECT_EQ(bad.warnings.size(), 5u);
  // A lowercase symbol sends nothing either, which leaves the count at 12.
  rt.block_on(get_weekly_volume_metrics(fetch, {}, bases, "btcusdt"));
  EXPECT_EQ(fetch->asked().size(), 12u);
}

}  // namespace
}  // namespace tw::control::analysis
