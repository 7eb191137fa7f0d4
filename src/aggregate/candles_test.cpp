/*
 * Tests base_for against a table of timeframes, then checks by brute force over every timeframe up
 * to two weeks that each chosen base candle lies inside a single target bar. Then it checks how
 * resample merges candles, where weekly and three-day buckets start, that a number wins over NaN,
 * and the inputs that give nothing.
 */
#include "aggregate/candles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "aggregate/bar_time.h"

namespace tw::aggregate {
namespace {

constexpr int64_t kMin = 60'000;
constexpr int64_t kDay = 86'400'000;

TEST(BaseFor, PicksTheLargestStoredBaseThatDividesTheTimeframe) {
  struct Case {
    int64_t minutes;
    std::string_view label;
    int64_t base;
  } cases[] = {{-5, "1m", 1},     {0, "1m", 1},       {1, "1m", 1},       {2, "1m", 1},      {3, "3m", 3},
               {7, "1m", 1},      {9, "3m", 3},       {10, "5m", 5},      {45, "15m", 15},   {90, "30m", 30},
               {180, "1h", 60},   {240, "4h", 240},   {1440, "1d", 1440}, {2880, "1d", 1440}, {4320, "3d", 4320},
               {8640, "1d", 1440}, {10080, "1w", 10080}, {12960, "1d", 1440}, {14400, "1d", 1440},
               {20160, "1d", 1440}, {30240, "1d", 1440}};
  for (const Case& c : cases) EXPECT_EQ(base_for(c.minutes), (BaseInterval{c.label, c.base})) << c.minutes;
}

// Every candle of the chosen base lies inside one bar of the requested timeframe, so resampling
// never folds a candle that straddles two bars (six days from three-day candles would: those open
// on 1970-01-02 + 3k days, six-day bars on the epoch).
TEST(BaseFor, BaseCandlesNeverStraddleATargetBar) {
  std::vector<int64_t> straddled;  // timeframes in minutes
  for (int64_t minutes = 1; minutes <= 20'160; ++minutes) {
    const BaseInterval base = base_for(minutes);
    const int64_t tf = minutes * kMin, base_ms = base.minutes * kMin;
    ASSERT_EQ(minutes % base.minutes, 0) << minutes;
    bool fits = true;
    // Base candles around the epoch and around 2024, at their own alignment.
    for (int64_t around : {int64_t{0}, int64_t{1'704'067'200'000}})
      for (int64_t k = 0; k < 12; ++k) {
        const int64_t open = bar_start(around + k * base_ms, base_ms);
        // A candle fits when its first and last millisecond open the same target bar.
        fits = fits && bar_start(open, tf) == bar_start(open + base_ms - 1, tf);
      }
    if (!fits) straddled.push_back(minutes);
  }
  EXPECT_TRUE(straddled.empty()) << straddled.size() << " timeframes, the first " << straddled.front();
}

Candle candle(int64_t t, double o, double h, double l, double c, double v = 1) {
  // tb, sv and stb are derived from v, so the merged sums can be checked. Five candles with v = 1
  // give v 5, tb 2.5, sv 10 and stb 5.
  return Candle{.t = t, .o = o, .h = h, .l = l, .c = c, .v = v, .tb = v / 2, .sv = 2 * v, .stb = v};
}

TEST(Resample, MergesOneMinuteCandlesIntoFive) {
  std::vector<Candle> in;
  // Opens run 10 to 14 and closes 11 to 15. Candle 2 has high 25 and candle 3 has low 3, so the
  // merged bar is o 10, h 25, l 3, c 15.
  for (int i = 0; i < 5; ++i) in.push_back(candle(i * kMin, 10 + i, 20 + (i == 2 ? 5 : 0), 5 - (i == 3 ? 2 : 0), 11 + i));
  // A candle at 5 minutes opens the second five-minute bar.
  in.push_back(candle(5 * kMin, 1, 2, 0.5, 1.5));
  const auto out = resample(in, 5 * kMin);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Candle{.t = 0, .o = 10, .h = 25, .l = 3, .c = 15, .v = 5, .tb = 2.5, .sv = 10, .stb = 5}));
  EXPECT_EQ(out[1].t, 5 * kMin);
  EXPECT_EQ(out[1].o, 1);
}

TEST(Resample, WeeklyAndThreeDayBuckets) {
  const int64_t thursday = 1'704'326'400'000, monday = 1'704'067'200'000;
  // Weekly bars open on Monday. Both Monday + 2 days and the Thursday fall in the bar opening on
  // `monday`, and the higher high (3) wins.
  const auto weekly = resample({candle(monday + 2 * kDay, 1, 2, 0, 1), candle(thursday, 1, 3, 0, 2)}, 7 * kDay);
  ASSERT_EQ(weekly.size(), 1u);
  EXPECT_EQ(weekly[0].t, monday);
  EXPECT_EQ(weekly[0].h, 3);

  // Three-day bars open at 1 day + 3k days. t = 0 and t = -1 day both fall in the bar at -2 days,
  // and t = 1 day opens its own bar. Merging only looks at the last output bar, so the
  // out-of-order third candle starts a new one.
  const auto three = resample({candle(0, 1, 1, 1, 1), candle(kDay, 1, 1, 1, 1), candle(-kDay, 1, 1, 1, 1)}, 3 * kDay);
  ASSERT_EQ(three.size(), 3u);  // not ascending: the third starts a new candle
  EXPECT_EQ(three[0].t, kDay - 3 * kDay);
  EXPECT_EQ(three[1].t, kDay);
  EXPECT_EQ(three[2].t, kDay - 3 * kDay);
}

TEST(Resample, NotANumberLosesAgainstANumber) {
  const double nan = std::nan("");
  // fmax and fmin return the number when the other argument is NaN, so the bar takes h 4 and l 2
  // from the second candle.
  const auto out = resample({candle(0, 1, nan, nan, 1), candle(kMin, 1, 4, 2, 3)}, 5 * kMin);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].h, 4);
  EXPECT_EQ(out[0].l, 2);
}

TEST(Resample, EmptyInputOrUnusableTimeframeGivesNothing) {
  EXPECT_TRUE(resample({}, 5 * kMin).empty());
  EXPECT_TRUE(resample({candle(0, 1, 1, 1, 1)}, 0).empty());
  EXPECT_TRUE(resample({candle(0, 1, 1, 1, 1)}, -kMin).empty());
}

}  // namespace
}  // namespace tw::aggregate
