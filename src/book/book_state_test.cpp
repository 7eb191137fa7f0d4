/*
 * Unit tests for the book helpers on hand-built sides: key rounding, floor bucketing, applying
 * mixed JSON levels, the mid, trim bounds, and sampling with its cap.
 */
#include "book/book_state.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace tw::book {
namespace {

TEST(BookKeys, PriceKeyRoundsHalvesAwayFromZero) {
  struct Case {
    double price, tick;
    int64_t key;
  };
  // 0.25 / 0.5 is an exact half and rounds up to 1, while -0.25 rounds down to -1. 0.0026 / 0.0001
  // may not divide to exactly 26, so rounding has to recover it.
  for (const Case& c : {Case{0.25, 0.5, 1}, Case{-0.25, 0.5, -1}, Case{0.2, 0.5, 0}, Case{42651.1, 0.1, 426511},
                        Case{0.0026, 0.0001, 26}}) {
    EXPECT_EQ(price_key(c.price, c.tick), c.key) << c.price << " / " << c.tick;
  }
}

TEST(BookKeys, BucketIndexFloorsTowardMinusInfinity) {
  struct Case {
    int64_t key, width, index;
  };
  // Width 0 behaves as 1, so key 7 stays bucket 7. Key -5 is bucket -1 and key -6 is bucket -2.
  for (const Case& c : {Case{4, 5, 0}, Case{5, 5, 1}, Case{-1, 5, -1}, Case{-5, 5, -1}, Case{-6, 5, -2},
                        Case{-7, 1, -7}, Case{7, 0, 7}}) {
    EXPECT_EQ(bucket_index(c.key, c.width), c.index) << c.key << " / " << c.width;
  }
}

TEST(BookApply, SetsAndRemovesLevelsFromTextsAndNumbers) {
  Side side;
  // At tick 0.5, prices 100.5, 101, 102 and 103 become keys 201, 202, 204 and 206.
  apply(side, nlohmann::json::parse(R"([["100.5","2"],[101,3.5],["102","1"],["103","1"]])"), 0.5);
  EXPECT_EQ(side, (Side{{201, 2.0}, {202, 3.5}, {204, 1.0}, {206, 1.0}}));

  // "0" and "0.000" both remove their level, 100.5 is overwritten with 7, and 105 adds key 210.
  apply(side, nlohmann::json::parse(R"([["102","0"],["103","0.000"],["100.5","7"],["105","1"]])"), 0.5);
  EXPECT_EQ(side, (Side{{201, 7.0}, {202, 3.5}, {210, 1.0}}));

  // Unreadable quantities count as 0 (removing the level); a non-array changes nothing.
  apply(side, nlohmann::json::parse(R"([["101","x"],["100.5"],5])"), 0.5);
  EXPECT_EQ(side, (Side{{210, 1.0}}));
  // An object, a JSON null and (below) a zero tick each leave the side as it was.
  apply(side, nlohmann::json::parse(R"({"100":"1"})"), 0.5);
  apply(side, nullptr, 0.5);
  apply(side, nlohmann::json::parse(R"([["100","1"]])"), 0.0);
  EXPECT_EQ(side, (Side{{210, 1.0}}));
}

void fill_around_100(BookState& s) {
  s.tick = 1;
  // With tick 1 the keys equal the prices; the best bid is 99 and the best ask 101.
  s.bids = {{80, 1}, {86, 2}, {99, 3}};
  s.asks = {{101, 4}, {114, 5}, {120, 6}};
}

TEST(BookMid, NeedsBothSides) {
  BookState s;
  fill_around_100(s);
  EXPECT_EQ(mid_of(s), 100.0);
  s.tick = 0.5;
  EXPECT_EQ(mid_of(s), 50.0);
  s.asks.clear();
  EXPECT_EQ(mid_of(s), std::nullopt);
}

TEST(BookTrim, KeepsFifteenPercentAroundTheMid) {
  BookState s;
  fill_around_100(s);
  // Mid 100: bid 80 and ask 120 lie beyond 15 % and go, while 86 and 114 stay.
  trim(s);
  EXPECT_EQ(s.bids, (Side{{86, 2}, {99, 3}}));
  EXPECT_EQ(s.asks, (Side{{101, 4}, {114, 5}}));

  BookState one_sided;
  one_sided.tick = 1;
  one_sided.bids = {{1, 1}};
  // A book with only one side has no mid, so trim leaves it untouched.
  trim(one_sided);
  EXPECT_EQ(one_sided.bids.size(), 1u);
}

TEST(BookSample, BucketsTheRangeAroundTheMid) {
  BookState s;
  fill_around_100(s);
  s.bucket = 5;
  s.range = 0.1;  // keys 90 ..= 110
  s.bids[95] = 0.5;
  s.asks[104] = 0.25;
  // Bids 80 and 86 and asks 114 and 120 fall outside 90..110 and appear in no bucket.
  sample(s, 1234);
  ASSERT_EQ(s.samples.size(), 1u);
  const Snap& snap = s.samples.back();
  EXPECT_EQ(snap.ts, 1234);
  EXPECT_EQ(snap.mid, 100.0);
  ASSERT_EQ(snap.levels.size(), 2u);
  EXPECT_EQ(snap.levels[0].index, 19);  // 95 and 99
  EXPECT_FLOAT_EQ(snap.levels[0].bid, 3.5f);
  EXPECT_FLOAT_EQ(snap.levels[0].ask, 0.0f);
  EXPECT_EQ(snap.levels[1].index, 20);  // 101 and 104
  EXPECT_FLOAT_EQ(snap.levels[1].bid, 0.0f);
  EXPECT_FLOAT_EQ(snap.levels[1].ask, 4.25f);
}

TEST(BookSample, KeepsAtMostTheCapAndDropsTheOldest) {
  BookState s;
  fill_around_100(s);
  s.bucket = 1;
  s.range = 0.01;
  // 1801 samples against the default cap of 1800 push out only the first one, with ts 1.
  for (int64_t t = 1; t <= 1801; ++t) sample(s, t);
  ASSERT_EQ(s.samples.size(), 1800u);
  EXPECT_EQ(s.samples.front().ts, 2);
  EXPECT_EQ(s.samples.back().ts, 1801);

  BookState empty;
  empty.tick = 1;
  // With no sides there is no mid, so no sample is recorded.
  sample(empty, 1);
  EXPECT_TRUE(empty.samples.empty());
}

}  // namespace
}  // namespace tw::book
