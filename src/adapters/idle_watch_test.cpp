#include "adapters/idle_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::adapters::ws {
namespace {

// A watch started at 1000 with trade frames at the given gaps after a first one at 1000.
IdleWatch with_gaps(const std::vector<int64_t>& gaps, int64_t limit_ms = 70'000) {
  IdleWatch w(1000, limit_ms);
  int64_t t = 1000;
  w.note_trade_frame(t);
  for (int64_t g : gaps) w.note_trade_frame(t += g);
  return w;
}

TEST(IdleWatch, MedianNeedsFiveGapsAndTakesTheUpperMiddle) {
  EXPECT_EQ(with_gaps({100, 200, 300, 400}).median_gap_ms(), std::nullopt);
  EXPECT_EQ(with_gaps({100, 200, 300, 400, 500}).median_gap_ms(), 300);
  EXPECT_EQ(with_gaps({7000, 100, 6000, 300, 200, 400}).median_gap_ms(), 400);  // index 3 of 6, sorted
}

TEST(IdleWatch, FirstTradeFrameRecordsNoGap) {
  IdleWatch w(0, 1000);
  w.note_trade_frame(250);
  EXPECT_TRUE(w.seen());
  EXPECT_EQ(w.last_ms(), 250);
  EXPECT_TRUE(w.gaps().empty());
}

TEST(IdleWatch, KeepsOnlyTheLastFiftyGaps) {
  std::vector<int64_t> gaps(60, 10);
  for (int i = 0; i < 10; ++i) gaps[i] = 99'999;  // the oldest ten fall out
  auto w = with_gaps(gaps);
  EXPECT_EQ(w.gaps().size(), 50u);
  EXPECT_EQ(w.gaps().front(), 10);
}

TEST(IdleWatch, DeadlineOnlyWhileTheMedianIsUnderTheBound) {
  // Four gaps: off whatever their size.
  EXPECT_EQ(with_gaps({1, 1, 1, 1}).deadline_ms(5000), std::nullopt);
  // Five gaps of 300 ms: one limit after the last trade frame (1000 + 5 x 300).
  EXPECT_EQ(with_gaps({300, 300, 300, 300, 300}).deadline_ms(5000), 2500 + 70'000);
  // A median of exactly the bound keeps the rule off.
  EXPECT_EQ(with_gaps({5000, 5000, 5000, 5000, 5000}).deadline_ms(5000), std::nullopt);
}

}  // namespace
}  // namespace tw::adapters::ws
