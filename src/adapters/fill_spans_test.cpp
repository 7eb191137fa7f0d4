/*
 * Checks several rules. FillSpans covers exactly the ids of multi-fill rows for their own market
 * and symbol. One-fill rows and repeated rows add nothing. Only the per-symbol limit of spans is
 * kept. drop_streamed removes the covered trades from a page.
 */
#include "adapters/fill_spans.h"

#include <gtest/gtest.h>

namespace tw::adapters {
namespace {

using types::Market;

TEST(FillSpans, ARowStandsForItsFillsOnItsOwnMarketAndSymbol) {
  // The limit is two spans per key, so noting a third span evicts one.
  FillSpans spans(2);
  spans.note(Market::Perp, "BTCUSDT", 100, 3);  // fills 98..100
  spans.note(Market::Perp, "BTCUSDT", 90, 2);   // out of order: 89..90
  spans.note(Market::Perp, "BTCUSDT", 95, 1);   // one fill: the id filter knows it
  spans.note(Market::Perp, "BTCUSDT", 100, 3);  // the same row again
  const struct {
    int64_t id;
    bool covered;
  } cases[] = {{88, false}, {89, true}, {90, true}, {95, false}, {97, false}, {98, true}, {100, true}, {101, false}};
  for (const auto& c : cases) EXPECT_EQ(spans.covers(Market::Perp, "BTCUSDT", c.id), c.covered) << c.id;
  EXPECT_FALSE(spans.covers(Market::Spot, "BTCUSDT", 99));
  EXPECT_FALSE(spans.covers(Market::Perp, "ETHUSDT", 99));

  // Only the newest spans are kept.
  spans.note(Market::Perp, "BTCUSDT", 110, 4);
  // Noting 107..110 makes three spans, and the one with the lowest last, 89..90, is dropped.
  EXPECT_FALSE(spans.covers(Market::Perp, "BTCUSDT", 90));
  EXPECT_TRUE(spans.covers(Market::Perp, "BTCUSDT", 107));

  Trades page(4);
  for (size_t i = 0; i < page.size(); ++i) page[i].id = 97 + static_cast<int64_t>(i) * 4;  // 97 101 105 109
  // Of 97, 101, 105 and 109, only 109 lies in 107..110. The span 98..100 does not reach 97.
  EXPECT_EQ(spans.drop_streamed(Market::Perp, "BTCUSDT", page), 1u);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page.back().id, 105);
}

}  // namespace
}  // namespace tw::adapters
