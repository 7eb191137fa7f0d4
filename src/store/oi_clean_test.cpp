/*
 * Drives deglitch with synthetic five-minute series whose usd is always twice the base, then
 * compares the resulting bases and checks that the implied price survives. Most series are flat at
 * 1000 with a few changed samples. The cases cover the 24-point minimum, spikes and dips, level
 * shifts, returns that do not mirror, noise-sized steps, time gaps, the three-day limit and mixed
 * venues.
 */
#include "store/oi_clean.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::store {
namespace {

using types::ExchangeId;
using types::OiPoint;

constexpr int64_t kStep = 300'000;  // five minutes
constexpr double kPrice = 2;        // implied price usd / base of every point

std::vector<OiPoint> series(const std::vector<double>& bases, ExchangeId ex = ExchangeId::Binance) {
  std::vector<OiPoint> out;
  for (size_t i = 0; i < bases.size(); ++i) {
    // The OiPoint fields are ts, exchange, symbol, usd and base; usd is derived from the base so
    // the price ratio is known.
    out.push_back(OiPoint{static_cast<int64_t>(i) * kStep, ex, "BTCUSDT", bases[i] * kPrice, bases[i]});
  }
  return out;
}

// A constant series of n samples at 1000, with the listed positions overwritten.
std::vector<double> flat(size_t n, std::initializer_list<std::pair<size_t, double>> changes = {}) {
  std::vector<double> b(n, 1000);
  for (auto [i, v] : changes) b[i] = v;
  return b;
}

std::vector<double> bases_of(const std::vector<OiPoint>& points) {
  std::vector<double> out;
  for (const auto& p : points) out.push_back(p.base);
  return out;
}

struct Case {
  std::string name;
  std::vector<double> in;
  std::vector<double> out;
};

TEST(Deglitch, TableOfExcursions) {
  std::vector<double> level_shift = flat(30);
  for (size_t i = 15; i < 30; ++i) level_shift[i] = 1100;
  // In the -110 case the rise of 100 and the return of -110 have a ratio of 1.1, inside 0.85 to
  // 1.18, so they pair. The height is (100 + 110) / 2 = 105, and point 15 drops from 1100 to 995.
  // A return of -130 gives a ratio of 1.3 and stays. A step of 4 is below 0.005 × 1000 = 5.
  const std::vector<Case> cases = {
      {"23 points are too few", flat(23, {{15, 1100}}), flat(23, {{15, 1100}})},
      {"24 points: spike removed", flat(24, {{15, 1100}}), flat(24)},
      {"spike of one sample", flat(30, {{15, 1100}}), flat(30)},
      {"spike of three samples", flat(30, {{15, 1100}, {16, 1100}, {17, 1100}}), flat(30)},
      {"dip is raised back", flat(30, {{15, 900}}), flat(30)},
      {"lasting level shift stays", level_shift, level_shift},
      {"return of -130 does not mirror", flat(30, {{15, 1100}, {16, 970}, {17, 970}, {18, 970}}),
       flat(30, {{15, 1100}, {16, 970}, {17, 970}, {18, 970}})},
      {"return of -110 corrected by the mean height", flat(30, {{15, 1100}, {16, 990}, {17, 990}}),
       flat(30, {{15, 995}, {16, 990}, {17, 990}})},
      {"step below 0.5 % of the level is noise", flat(30, {{15, 1004}}), flat(30, {{15, 1004}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto points = series(c.in);
    deglitch(points);
    EXPECT_EQ(bases_of(points), c.out);
    // deglitch scales usd by the same factor as base, so usd / base stays 2, even for the 995
    // sample.
    for (const auto& p : points) EXPECT_DOUBLE_EQ(p.usd / p.base, kPrice);  // implied price kept
  }
}

TEST(Deglitch, NoStepIsCountedAcrossAGap) {
  auto points = series(flat(30, {{15, 1100}}));
  // The gap between points 14 and 15 becomes 1,200,000 ms, over the 900,000 ms limit, so the rise
  // is not a step and the fall at 16 has no partner.
  for (size_t i = 15; i < points.size(); ++i) points[i].ts += 900'000;  // 20 minutes before point 15
  auto before = points;
  deglitch(points);
  EXPECT_EQ(bases_of(points), bases_of(before));
}

TEST(Deglitch, ExcursionsLongerThanThreeDaysStay) {
  // 864 five-minute steps are exactly three days.
  for (size_t length : {864u, 865u}) {
    SCOPED_TRACE(length);
    std::vector<double> b(900, 1000);
    for (size_t i = 10; i < 10 + length; ++i) b[i] = 1100;
    auto points = series(b);
    deglitch(points);
    // 864 steps span exactly 259,200,000 ms, which is not over the limit, so that excursion is
    // lowered. One step more ends the search for a partner.
    EXPECT_EQ(points[10].base, length == 864 ? 1000 : 1100);
  }
}

TEST(Deglitch, OnlyBinancePointsWithABaseCountAndChange) {
  // 23 Binance points, plus other venues and zero-base points in between: too few to examine.
  std::vector<OiPoint> mixed;
  auto binance = series(flat(23, {{15, 1100}}));
  auto okx = series(flat(30, {{15, 5000}}), ExchangeId::Okx);
  // Binance, OKX and zero-base Binance points interleave in list order. Points with base 0 are not
  // counted, so only 23 qualify.
  for (size_t i = 0; i < 30; ++i) {
    if (i < binance.size()) mixed.push_back(binance[i]);
    mixed.push_back(okx[i]);
    mixed.push_back(OiPoint{static_cast<int64_t>(i) * kStep, ExchangeId::Binance, "BTCUSDT", 0, 0});
  }
  auto before = mixed;
  deglitch(mixed);
  EXPECT_EQ(bases_of(mixed), bases_of(before));

  // With a 24th Binance point the Binance spike goes; every other point stays as it was.
  auto extra = series(flat(24)).back();
  mixed.push_back(extra);
  before = mixed;
  deglitch(mixed);
  ASSERT_EQ(mixed.size(), before.size());
  for (size_t i = 0; i < mixed.size(); ++i) {
    const bool binance_spike = mixed[i].exchange == ExchangeId::Binance && before[i].base == 1100;
    EXPECT_EQ(mixed[i].base, binance_spike ? 1000 : before[i].base) << i;
    EXPECT_EQ(mixed[i].exchange, before[i].exchange) << i;
    EXPECT_EQ(mixed[i].ts, before[i].ts) << i;
  }
}

}  // namespace
}  // namespace tw::store
