/*
 * Exercises SymbolFlow::cvd, which buckets ingested trades into bars of a timeframe between a
 * start and an end time. For each bar it gives the signed volume as delta (buys positive, sells
 * negative) and its running sum as cvd. These come in "all", "perp" and "spot" series and one per
 * venue:market source that traded and passes the mask. The tests pin the reset modes, the session
 * offset, the notional flag and mask, empty and degenerate ranges, the bar cap and the JSON shape.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "aggregate/flow.h"
#include "aggregate/test_trades.h"
#include "aggregate/views_json.h"
#include "json/json.h"

namespace tw::aggregate {
namespace {

using testing::T;
using testing::trade;
using types::Market;

constexpr int64_t kH = 3'600'000;
constexpr int64_t kDay = 86'400'000;
using Values = std::vector<double>;

// Distinct ids in input order keep the per-source duplicate filter from dropping any of the given
// trades.
SymbolFlow flow_of(const std::vector<T>& trades) {
  SymbolFlow f(1);
  int64_t id = 1;
  for (T t : trades) {
    t.id = id++;
    f.ingest(trade(t));
  }
  return f;
}

TEST(Cvd, ContinuousSeriesAndPerSourceSeriesThatStartLate) {
  const SymbolFlow f = flow_of({{.size = 2, .ts = 10}, {.size = 1, .ts = 2 * kH + 5, .sell = true, .market = Market::Spot}});
  const CvdOut out = f.cvd(kH, 0, 4 * kH, "continuous", 0, false, 0, 0xFFFF);
  // Four hourly bars cover [0, 4h): the perp buy of 2 at 10 ms sits in bar 0 and the spot sell of
  // 1 at 2h+5 ms in bar 2, so "all" runs 2, 2, 2−1=1, 1 while each delta shows only its own bar.
  EXPECT_EQ(out.t, (std::vector<int64_t>{0, kH, 2 * kH, 3 * kH}));
  EXPECT_EQ(out.cvd.at("perp"), (Values{2, 2, 2, 2}));
  EXPECT_EQ(out.delta.at("perp"), (Values{2, 0, 0, 0}));
  EXPECT_EQ(out.cvd.at("spot"), (Values{0, 0, -1, -1}));
  EXPECT_EQ(out.cvd.at("all"), (Values{2, 2, 1, 1}));
  EXPECT_EQ(out.cvd.at("binance:perp"), (Values{2, 2, 2, 2}));
  EXPECT_EQ(out.cvd.at("binance:spot"), (Values{0, 0, -1, -1}));
  EXPECT_EQ(out.delta.at("binance:spot"), (Values{0, 0, -1, 0}));
  // Five series: the three aggregates and the two sources that traded.
  EXPECT_EQ(out.cvd.size(), 5u);
  // buffer_start is the earliest trade time, not the start of the first bar.
  EXPECT_EQ(out.buffer_start, 10);
}

TEST(Cvd, ResetModes) {
  const SymbolFlow f = flow_of({{.size = 1, .ts = 0}, {.size = 2, .ts = kH}, {.size = 4, .ts = 2 * kH}});
  struct Case {
    std::string mode;
    int64_t param;
    Values all;
  } cases[] = {
      {"continuous", 0, {1, 3, 7, 7}},
      {"unknown text", 0, {1, 3, 7, 7}},
      {"Rolling", 2 * kH, {1, 3, 7, 7}},  // modes are case-sensitive
      {"rolling", 2 * kH, {1, 3, 6, 4}},
      {"manual", kH, {0, 2, 6, 6}},
  };
  // Deltas are 1, 2, 4, 0 in every mode; only the running sum differs. A rolling 2h window sums
  // the last two bars (1, 1+2, 2+4, 4+0), manual from kH leaves bar 0 at 0 and then counts 2, 6,
  // 6, and unrecognised text (a different case included) behaves as continuous.
  for (const Case& c : cases) {
    const CvdOut out = f.cvd(kH, 0, 4 * kH, c.mode, c.param, false, 0, 0xFFFF);
    EXPECT_EQ(out.cvd.at("all"), c.all) << c.mode;
    EXPECT_EQ(out.delta.at("all"), (Values{1, 2, 4, 0})) << c.mode;
  }
}

TEST(Cvd, SessionRestartsAfterMidnight) {
  const SymbolFlow f = flow_of({{.size = 1, .ts = 22 * kH + 1}, {.size = 2, .ts = 23 * kH + 1}, {.size = 4, .ts = kDay + 1}});
  const CvdOut out = f.cvd(kH, 22 * kH, kDay + 2 * kH, "session", 0, false, 0, 0xFFFF);
  EXPECT_EQ(out.t, (std::vector<int64_t>{22 * kH, 23 * kH, kDay, kDay + kH}));
  // The restart at midnight leaves the day bar with only its own 4, not 3+4.
  EXPECT_EQ(out.cvd.at("all"), (Values{1, 3, 4, 4}));
  // A session offset of one hour moves the restart to 01:00.
  const CvdOut shifted = f.cvd(kH, 22 * kH, kDay + 2 * kH, "session", 0, false, kH, 0xFFFF);
  // With the restart at 01:00 the midnight bar still carries 3+4=7 and the 01:00 bar starts again
  // from 0.
  EXPECT_EQ(shifted.cvd.at("all"), (Values{1, 3, 7, 0}));
}

TEST(Cvd, NotionalFlagAndMask) {
  const SymbolFlow f = flow_of({{.price = 100, .size = 2, .ts = 0}, {.price = 50, .size = 1, .ts = 1, .market = Market::Spot}});
  const CvdOut usd = f.cvd(kH, 0, kH, "", 0, true, 0, 0xFFFF);
  // Signed price times size: 100×2 + 50×1 = 250.
  EXPECT_EQ(usd.cvd.at("all"), (Values{250}));
  // Mask 0b10 keeps only the spot trade; the perp aggregate stays as a zero series while the perp
  // source series is left out.
  const CvdOut spot_only = f.cvd(kH, 0, kH, "", 0, false, 0, 0b10);
  EXPECT_EQ(spot_only.cvd.at("all"), (Values{1}));
  EXPECT_EQ(spot_only.cvd.at("perp"), (Values{0}));
  EXPECT_FALSE(spot_only.cvd.contains("binance:perp"));
  EXPECT_TRUE(spot_only.cvd.contains("binance:spot"));
}

TEST(Cvd, RangeWithoutTradesListsZeroBarsAndNoSourceSeries) {
  const SymbolFlow empty(1);
  const CvdOut out = empty.cvd(kH, 0, 3 * kH, "continuous", 0, false, 0, 0xFFFF);
  EXPECT_EQ(out.t.size(), 3u);
  // With no trades the three aggregate series still come back as zeros and buffer_start is 0.
  EXPECT_EQ(out.cvd.size(), 3u);
  EXPECT_EQ(out.cvd.at("spot"), (Values{0, 0, 0}));
  EXPECT_EQ(out.buffer_start, 0);
}

TEST(Cvd, EmptyAnswersForNoBarsOrAnUnusableTimeframe) {
  const SymbolFlow f = flow_of({{.ts = 0}});
  // A zero or negative timeframe, like a start after the end, gives no bars and no series.
  for (int64_t tf : {int64_t{0}, -kH}) {
    const CvdOut out = f.cvd(tf, 0, kH, "continuous", 0, false, 0, 0xFFFF);
    EXPECT_TRUE(out.t.empty());
    EXPECT_TRUE(out.cvd.empty());
  }
  const CvdOut reversed = f.cvd(kH, 2 * kH, kH, "continuous", 0, false, 0, 0xFFFF);
  EXPECT_TRUE(reversed.t.empty());
  EXPECT_TRUE(reversed.cvd.empty());
}

TEST(Cvd, OutsideValuesNeitherOverflowNorAllocateWithoutBound) {
  const SymbolFlow f = flow_of({{.ts = 0}});
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A one-minute request reaching the largest int64 end is cut to kMaxCvdBars bars; the checks
  // after it use session offsets and rolling windows at the int64 limits and expect ordinary bar
  // counts instead of overflow.
  const CvdOut wide = f.cvd(60'000, 0, kMax, "continuous", 0, false, 0, 0xFFFF);
  EXPECT_EQ(wide.t.size(), SymbolFlow::kMaxCvdBars);
  EXPECT_EQ(wide.cvd.at("all").size(), SymbolFlow::kMaxCvdBars);
  EXPECT_EQ(f.cvd(kH, kMax - 5, kMax, "session", 0, false, kMin, 0xFFFF).t.size(), 1u);
  EXPECT_EQ(f.cvd(kH, kMin, kMin + 2 * kH, "rolling", kMax, false, 0, 0xFFFF).t.size(), 2u);
  EXPECT_EQ(f.cvd(kH, kMin, kMin + kH, "rolling", kMin, false, 0, 0xFFFF).t.size(), 1u);
}

// A request from far back lists the bars from the flow's first bar on; where that is still more
// than the cap, the oldest bars go and the newest (with their running values) stay.
TEST(Cvd, WideRangesKeepTheNewestBars) {
  constexpr int64_t kMin = 60'000;
  constexpr int64_t kToday = 1'765'800'000'000;  // a minute boundary
  const SymbolFlow recent = flow_of({{.size = 2, .ts = kToday + 5}, {.size = 1, .ts = kToday + 2 * kMin}});
  // The range starts at 0, but the bars begin at the first bar holding a trade, kToday.
  const CvdOut out = recent.cvd(kMin, 0, kToday + 4 * kMin, "continuous", 0, false, 0, 0xFFFF);
  EXPECT_EQ(out.t, (std::vector<int64_t>{kToday, kToday + kMin, kToday + 2 * kMin, kToday + 3 * kMin}));
  EXPECT_EQ(out.cvd.at("all"), (Values{2, 2, 3, 3}));

  const int64_t old_trade = kToday - 400 * kDay;
  const SymbolFlow long_history = flow_of({{.size = 5, .ts = old_trade}, {.size = 1, .ts = kToday}});
  const CvdOut capped = long_history.cvd(kMin, 0, kToday + kMin, "continuous", 0, false, 0, 0xFFFF);
  ASSERT_EQ(capped.t.size(), SymbolFlow::kMaxCvdBars);
  EXPECT_EQ(capped.t.back(), kToday);
  // The newest bar is kToday and the cap counts back from it, so the first kept bar starts
  // kMaxCvdBars−1 minutes earlier.
  EXPECT_EQ(capped.t.front(), kToday - static_cast<int64_t>(SymbolFlow::kMaxCvdBars - 1) * kMin);
  // The running value still counts from the start of the range, as the uncut answer would.
  EXPECT_EQ(capped.cvd.at("all").front(), 5);
  EXPECT_EQ(capped.cvd.at("all").back(), 6);
  EXPECT_EQ(capped.delta.at("all").back(), 1);
}

TEST(Cvd, JsonForm) {
  const SymbolFlow f = flow_of({{.size = 2, .ts = 10}});
  const nlohmann::json j = f.cvd(kH, 0, kH, "continuous", 0, false, 0, 0xFFFF);
  // Keys come out sorted, every series value as float text (2.0, 0.0), and t as integers.
  EXPECT_EQ(j.dump(),
            R"({"buffer_start":10,"cvd":{"all":[2.0],"binance:perp":[2.0],"perp":[2.0],"spot":[0.0]},)"
            R"("delta":{"all":[2.0],"binance:perp":[2.0],"perp":[2.0],"spot":[0.0]},"t":[0]})");
}

}  // namespace
}  // namespace tw::aggregate
