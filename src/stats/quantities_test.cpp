/*
 * Checks each quantity function against small hand-built inputs whose expected values can be
 * worked out by hand: Wilder's RSI, the finite-only median, realised volatility, the 24-hour
 * open-interest change, the Binance funding mean and the lenient JSON readers. Every test is
 * independent and uses fixed timestamps, so none depends on the clock.
 */
#include "stats/quantities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "json/json.h"

namespace tw::stats {
namespace {

using nlohmann::json;
using types::ExchangeId;

TEST(StatsQuantities, WilderRsi) {
  EXPECT_DOUBLE_EQ(*rsi({1, 2, 1, 2}, 2), 75.0);  // seed 0.5 / 0.5, one smoothing step to 0.75 / 0.25
  std::vector<double> flat(15, 42.0);
  EXPECT_EQ(rsi(flat, 14), 100.0);  // no loss at all
  flat.pop_back();
  EXPECT_EQ(rsi(flat, 14), std::nullopt);  // 14 closes are not enough for period 14
  std::vector<double> falling;
  for (int i = 0; i < 20; ++i) falling.push_back(100.0 - i);
  // Every step is a loss, so the average gain stays 0 while the average loss is positive; the
  // ratio is 0 and the RSI is 100 - 100 / 1 = 0, not the no-loss 100 case.
  EXPECT_DOUBLE_EQ(*rsi(falling, 14), 0.0);
}

TEST(StatsQuantities, MedianSkipsValuesThatAreNotFinite) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  // The NaN and the infinity are dropped first, leaving {1, 5}, whose even-count median is (1 + 5)
  // / 2 = 3.
  EXPECT_EQ(median({5, nan, inf, 1}), 3);
  EXPECT_EQ(median({nan}), 0);
  EXPECT_EQ(median({}), 0);
}

TEST(StatsQuantities, RealisedVolatilityNeedsMoreThan25Closes) {
  const double a = 0.01;
  std::vector<double> closes = {100};
  for (int i = 1; i < 26; ++i) closes.push_back(closes.back() * std::exp(i % 2 ? a : -a));
  // 26 closes give 25 returns, of which the last 24 alternate +a and -a. Their mean is 0, so the
  // sample variance is 24a² / 23 and the deviation is a·sqrt(24/23) before annualising.
  const double expected = std::sqrt(24.0 / 23.0) * a * 93.59487165438073 * 100;
  ASSERT_TRUE(realised_vol(closes).has_value());
  EXPECT_NEAR(*realised_vol(closes), expected, 1e-9);
  closes.pop_back();
  EXPECT_EQ(realised_vol(closes), std::nullopt);
}

// Builds one venue's point at one time; the cases vary only ts, exchange and usd.
types::OiPoint oi(int64_t ts, ExchangeId ex, double usd) { return types::OiPoint{ts, ex, "BTCUSDT", usd, usd / 10}; }

TEST(StatsQuantities, OpenInterestChangeUsesVenuesWithAPointNear24HoursAgo) {
  const int64_t now = 1'700'000'000'000;
  const int64_t day_ago = now - 86'400'000;
  const int64_t hour = 3'600'000;
  // Binance's then-point is 2.5 h from a day ago; Bybit's lies exactly 3 h away and does not count.
  EXPECT_NEAR(*oi_change({oi(day_ago + hour * 5 / 2, ExchangeId::Binance, 100), oi(day_ago + 3 * hour, ExchangeId::Bybit, 50),
                          oi(now - hour, ExchangeId::Binance, 110), oi(now, ExchangeId::Bybit, 80)},
                         now),
              10.0, 1e-9);
  // Equally far on both sides: the earlier point is the then-point.
  EXPECT_NEAR(*oi_change({oi(day_ago - hour, ExchangeId::Okx, 100), oi(day_ago + hour, ExchangeId::Okx, 200),
                          oi(now, ExchangeId::Okx, 300)},
                         now),
              200.0, 1e-9);
  // Points older than 26 h are cut before matching.
  EXPECT_EQ(oi_change({oi(now - 26 * hour - 1, ExchangeId::Binance, 100), oi(now, ExchangeId::Binance, 120)}, now),
            std::nullopt);
  // With no points, no venue qualifies, then_sum stays 0 and the result is absent rather than a
  // division by zero.
  EXPECT_EQ(oi_change({}, now), std::nullopt);
}

TEST(StatsQuantities, FundingMeanCountsOnlyBinance) {
  auto f = [](ExchangeId ex, double rate) {
    types::FundingPoint p;
    p.exchange = ex;
    p.rate = rate;
    return p;
  };
  // Only two of the three points are Binance's, fewer than the 3 rates required, so the OKX rate
  // cannot make up the count.
  EXPECT_EQ(binance_funding_mean({f(ExchangeId::Binance, 0.0001), f(ExchangeId::Binance, 0.0002),
                                  f(ExchangeId::Okx, 0.0003)},
                                 0),
            std::nullopt);
  // Each point from f is counted as settled history; (0.01 + 0.02 + 0.06) / 3 = 0.03 % at the
  // default 8 h interval.
  EXPECT_NEAR(*binance_funding_mean({f(ExchangeId::Binance, 0.0001), f(ExchangeId::Binance, 0.0002),
                                     f(ExchangeId::Binance, 0.0006)},
                                    0),
              0.03, 1e-12);
}

TEST(StatsQuantities, FundingMeanIsOfSettledIntervalsNotOfEveryLiveReading) {
  constexpr int64_t kHour = 3'600'000;
  const int64_t now = 1'700'000'000'000;
  const int64_t next = now + 2 * kHour;  // the interval still running settles then
  // A settled history point (no next time), and a live reading of the rate for the interval ending at `ends`.
  auto settled = [](int64_t ts, double rate) {
    types::FundingPoint p;
    p.ts = ts;
    p.rate = rate;
    return p;
  };
  auto live = [](int64_t ts, int64_t ends, double rate) {
    types::FundingPoint p;
    p.ts = ts;
    p.rate = rate;
    p.next_ts = ends;
    p.predicted = rate;
    return p;
  };
  // Three settled rates of 0.01 %, so the baseline mean is 0.01 whenever the extras add nothing.
  const std::vector<types::FundingPoint> history = {settled(next - 32 * kHour, 0.0001), settled(next - 24 * kHour, 0.0001),
                                                    settled(next - 16 * kHour, 0.0001)};
  struct Case {
    const char* what;
    std::vector<types::FundingPoint> extra;
    std::optional<double> want;
  };
  std::vector<types::FundingPoint> running;
  for (int i = 0; i < 60; ++i) running.push_back(live(now - i * 60'000, next, 0.0005));
  // Case two: both readings belong to the interval ending at now - 6 h, which has ended, and the
  // later one (0.04 %) wins, giving (3 × 0.01 + 0.04) / 4 = 0.0175. Case three: the reading ends 3
  // ms after a settled time, within the 60 s match window, so it is skipped.
  const std::vector<Case> cases = {
      {"an hour of readings of the running interval does not count", running, 0.01},
      {"an ended interval without a settled point counts once, at its last reading",
       {live(next - 9 * kHour, next - 8 * kHour, 0.0002), live(next - 8 * kHour - 60'000, next - 8 * kHour, 0.0004)},
       0.0175},
      {"a settled point wins over the readings of its interval",
       {live(next - 17 * kHour, next - 16 * kHour + 3, 0.0009)}, 0.01},
  };
  for (const Case& c : cases) {
    std::vector<types::FundingPoint> points = history;
    points.insert(points.end(), c.extra.begin(), c.extra.end());
    // Puts the points in time order, as the stored series would be read.
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
    const std::optional<double> got = binance_funding_mean(points, now);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (c.want) {
      EXPECT_NEAR(*got, *c.want, 1e-12) << c.what;
    }
  }
  // Readings of the running interval alone are no settled rates.
  EXPECT_EQ(binance_funding_mean(running, now), std::nullopt);
}

TEST(StatsQuantities, ReadersOfBinanceAndCoinAnswers) {
  const json ticker = json::parse(R"({"lastPrice":"73369.84","count":3187938,"bad":"12abc","flag":true})");
  EXPECT_DOUBLE_EQ(binance_field(ticker, "lastPrice"), 73369.84);
  EXPECT_DOUBLE_EQ(binance_field(ticker, "count"), 3187938);
  // "12abc" is text that does not hold a whole number, so it reads 0, the same as the boolean and
  // the missing key.
  EXPECT_EQ(binance_field(ticker, "bad"), 0);
  EXPECT_EQ(binance_field(ticker, "flag"), 0);
  EXPECT_EQ(binance_field(ticker, "missing"), 0);
  EXPECT_EQ(binance_field(json::array({1}), "lastPrice"), 0);

  const json klines = json::parse(R"([[1,"1","2","0.5","1.5","10",2,"100"],[2,"1","2","0.5","2.5","10",3,"200"],
                                      [3,"x"],[4,"1","2","0.5","3.5","10",5,"400"]])");
  EXPECT_EQ(hourly_closes(klines), (std::vector<double>{1.5, 2.5, 0, 3.5}));
  // The short kline [3, "x"] gives 0 for both its close and its volume. The last kline is dropped
  // as the open day, and the rest are reversed, giving 0, 200, 100.
  EXPECT_EQ(closed_daily_volumes(klines), (std::vector<double>{0, 200, 100}));  // newest first, open day dropped
  EXPECT_TRUE(closed_daily_volumes(json::object()).empty());
  EXPECT_TRUE(hourly_closes(json("oops")).empty());

  const json coin = json::parse(R"({"market_cap":"5","ath":69000,"circulating_supply":19.5,"max_supply":null,
                                    "total_supply":26})");
  EXPECT_EQ(coin_number(coin, "market_cap"), std::nullopt);  // a text is no number here
  EXPECT_EQ(coin_number(coin, "ath"), 69000.0);
  // A null max_supply is no number, so the total is used: 19.5 / 26 × 100 = 75.
  EXPECT_DOUBLE_EQ(*supply_share(coin), 75.0);  // no maximum: share of the total
  // A max_supply of 0 is a number, so there is no fallback to the total, and 0 fails the positive
  // check.
  EXPECT_EQ(supply_share(json::parse(R"({"circulating_supply":1,"max_supply":0})")), std::nullopt);
}

}  // namespace
}  // namespace tw::stats
