/*
 * Checks the pure series helpers against hand-built inputs: rel_path's day offsets, rounding and
 * empty cases, and series_rows' per-kind readers, skipping and ordering. It also checks
 * BoundedCache's eviction by write age. The tests are table-driven, and each case carries a label
 * or key printed on failure.
 */
#include "feeds/unlocks/series.h"

#include "feeds/unlocks/bounded_cache.h"

#include <gtest/gtest.h>

namespace tw::feeds::unlocks {
namespace {

using nlohmann::json;

constexpr int64_t kDay = 86'400'000;
constexpr int64_t D = 1'767'225'600'000;  // a UTC day start

TEST(RelPath, OffsetsFromTheReferenceDayAndPercentFromTheFirstOpen) {
  // 14 days before the unlock day, then the next day; closes 1.23456 and 0.9999 of the first open.
  Candles candles = {{D - 14 * kDay, 2.0, 2.46912}, {D - 13 * kDay, 2.1, 1.9998}};
  // Each candle's point sits one day after its open: -14 goes to -13, and -13 goes to -12. The
  // second close, 1.9998, is compared with the first open of 2.0, not its own 2.1, which gives
  // -0.01.
  EXPECT_EQ(rel_path(candles, D), json::parse("[[-14, 0], [-13, 23.46], [-12, -0.01]]"));
}

TEST(RelPath, OffsetsTruncateTowardZeroAndHalvesRoundAwayFromZero) {
  struct Case {
    int64_t open_time;
    double close;
    json want_second;  // the candle's own point
  };
  // In the third case, just over a day before D truncates to -1, and +1 for the close gives 0. The
  // unchanged close gives 0.
  const std::vector<Case> cases = {
      // Half a day before the reference: -0.5 truncates to 0 (not -1), +1 for the close; a change of
      // exactly 312.5 basis points rounds away from zero to 3.13 (not to the even 3.12).
      {D - kDay / 2, 1.03125, json::parse("[1, 3.13]")},
      // Half a day after: 0.5 truncates to 0; -312.5 basis points round to -3.13.
      {D + kDay / 2, 0.96875, json::parse("[1, -3.13]")},
      {D - kDay - 1, 1.0, json::parse("[0, 0.0]")},
  };
  for (const Case& c : cases) {
    json got = rel_path({{c.open_time, 1.0, c.close}}, D);
    ASSERT_EQ(got.size(), 2u) << c.open_time;
    EXPECT_EQ(got[1][0], c.want_second[0]) << c.open_time;
    // The halves 0.03125 and 0.96875 are exact in binary, so the rounding really meets a half.
    EXPECT_NEAR(got[1][1].get<double>(), c.want_second[1].get<double>(), 1e-12) << c.open_time;
  }
}

TEST(RelPath, NothingWithoutCandlesOrWithAFirstOpenAtOrBelowZero) {
  EXPECT_EQ(rel_path({}, D), json::array());
  // A zero first open yields nothing even when later opens are positive.
  EXPECT_EQ(rel_path({{D, 0.0, 1.0}, {D + kDay, 1.0, 2.0}}, D), json::array());
  EXPECT_EQ(rel_path({{D, -1.0, 1.0}}, D), json::array());
}

TEST(SeriesRows, EachReaderTakesItsRowsAndSkipsTheUnusable) {
  struct Case {
    const char* what;
    Series kind;
    const char* answer;
    std::vector<Point> want;
  };
  // The skipped rows are as follows. For candles: the close "x", the fractional open time and the
  // one-entry row. For funding: the rate "1e" and the boolean fundingTime. For crowd: 2^63 and
  // 9.3e18, which exceed int64.
  const std::vector<Case> cases = {
      {"a 4-hour candle opening at 00:00 UTC sits at 04:00; a close as text or number", Series::candles_4h,
       R"([[1767225600000,"1","2","0.5","1.5","10"], [1767240000000,"1","2","0.5",1.75,"10"],
           [1767254400000,"1","2","0.5","x","10"], [1767254400000.5,"1","2","0.5","1","10"], ["1767254400000"]])",
       {{1'767'240'000'000, 1.5}, {1'767'254'400'000, 1.75}}},
      {"funding in percent; a row without fundingTime is skipped", Series::funding,
       R"([{"fundingTime":1000,"fundingRate":"0.0001"}, {"fundingRate":"0.5"}, {"fundingTime":2000,"fundingRate":-0.0002},
           {"fundingTime":3000,"fundingRate":"1e"}, {"fundingTime":true,"fundingRate":"0.1"}])",
       {{1000, 0.01}, {2000, -0.02}}},
      {"unsorted ratio rows come sorted; a timestamp text of digits counts", Series::top,
       R"([{"timestamp":3000,"longShortRatio":"1.5"}, {"timestamp":"1000","longShortRatio":"0.8"},
           {"timestamp":2000,"longShortRatio":2}, {"timestamp":"2x","longShortRatio":"1"}, {"timestamp":4000}])",
       {{1000, 0.8}, {2000, 2.0}, {3000, 1.5}}},
      {"a time outside the signed 64-bit range is skipped", Series::crowd,
       R"([{"timestamp":9223372036854775808,"longShortRatio":"1"}, {"timestamp":-5,"longShortRatio":"1.1"},
           {"timestamp":9.3e18,"longShortRatio":"1"}])",
       {{-5, 1.1}}},
      {"not an array", Series::crowd, R"({"code":-1121,"msg":"Invalid symbol."})", {}},
      {"null (a failed request)", Series::funding, "null", {}},
  };
  for (const Case& c : cases) {
    std::vector<Point> got = series_rows(json::parse(c.answer), c.kind);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.want[i].first) << c.what << " #" << i;
      EXPECT_NEAR(got[i].second, c.want[i].second, 1e-12) << c.what << " #" << i;
    }
  }
}

TEST(SeriesRows, EqualTimesKeepTheAnswersOrder) {
  auto got = series_rows(json::parse(R"([{"timestamp":5,"longShortRatio":"2"}, {"timestamp":5,"longShortRatio":"1"}])"),
                         Series::crowd);
  EXPECT_EQ(got, (std::vector<Point>{{5, 2.0}, {5, 1.0}}));
}

TEST(BoundedCache, DropsTheEntryWrittenLongestAgo) {
  BoundedCache<int> cache(2);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("a", 3);  // written anew: now "b" is the oldest
  cache.put("c", 4);
  // At capacity 2, writing "c" evicts "b", the entry written longest ago, even though "a" was
  // written first.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get("b"), std::nullopt);
  EXPECT_EQ(cache.get("a"), 3);
  EXPECT_EQ(cache.get("c"), 4);
}

}  // namespace
}  // namespace tw::feeds::unlocks
