/*
 * Tests the two heal pieces. PeriodicHeal's memory of examined gaps is checked for exact matching
 * and pruning by end time. BinanceWindows is checked through a fake venue that records the
 * arguments of its trades_window call and returns either two trades or an error.
 */
#include "streams/heal.h"

#include "adapters/test_support.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

namespace tw::streams {
namespace {

using types::ExchangeId;
using types::Market;

TEST(PeriodicHeal, RemembersExaminedGapsAndForgetsThoseThatEndedBeforeTheCutoff) {
  PeriodicHeal heal;
  heal.remember({"BTCUSDT", 100, 0, 200});
  heal.remember({"BTCUSDT", 300, 0, 400});
  heal.remember({"BTCUSDT", 300, 1, 400});  // another source: another gap
  EXPECT_EQ(heal.size(), 3u);
  EXPECT_TRUE(heal.examined({"BTCUSDT", 100, 0, 200}));
  // A gap matches only on every field, since Gap compares all four members: an end one millisecond
  // off counts as a different gap, not an overlap.
  EXPECT_FALSE(heal.examined({"BTCUSDT", 100, 0, 201}));
  heal.prune(400);  // an end exactly at the cutoff stays
  EXPECT_EQ(heal.size(), 2u);
  EXPECT_FALSE(heal.examined({"BTCUSDT", 100, 0, 200}));
  // prune erases ends strictly below the cutoff, so 401 drops both remaining gaps that end at 400.
  heal.prune(401);
  EXPECT_EQ(heal.size(), 0u);
}

// Records every argument of the last trades_window call. fail_it switches its reply from a
// complete window of two default trades to an error.
class WindowVenue final : public adapters::testing::RefusingVenue {
 public:
  WindowVenue() : RefusingVenue(ExchangeId::Binance) {}

  Market market{};
  std::string symbol;
  int64_t from = 0, to = 0;
  uint32_t budget = 0;
  reliability::Prio prio{};
  bool fail_it = false;

  adapters::Async<adapters::TradeWindow> trades_window(Market m, std::string s, int64_t f, int64_t t, uint32_t b,
                                                       reliability::Prio p) override {
    market = m;
    symbol = s;
    from = f;
    to = t;
    budget = b;
    prio = p;
    if (fail_it) co_return tw::fail("HTTP 400 for u: bad");
    adapters::TradeWindow w;
    w.trades.resize(2);
    w.complete = true;
    co_return w;
  }
};

TEST(BinanceWindows, AsksForTheTradesStrictlyInsideTheGap) {
  net::Runtime rt;
  auto venue = std::make_shared<WindowVenue>();
  BinanceWindows windows(venue, "ETHUSDT", Market::Spot);
  auto got = rt.block_on(windows.fetch(1000, 5000, 5, reliability::Prio::heal));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->trades.size(), 2u);
  EXPECT_EQ(venue->market, Market::Spot);
  EXPECT_EQ(venue->symbol, "ETHUSDT");
  // The gap 1000..5000 becomes the request 1001..4999, because the held trades at both ends are
  // left out.
  EXPECT_EQ(venue->from, 1001);
  EXPECT_EQ(venue->to, 4999);
  EXPECT_EQ(venue->budget, 5u);
  EXPECT_EQ(venue->prio, reliability::Prio::heal);
  venue->fail_it = true;
  // The venue's error reaches the caller with its message unchanged, because fetch hands back
  // whatever the adapter returned.
  EXPECT_EQ(rt.block_on(windows.fetch(1000, 5000, 5, reliability::Prio::heal)).error().message, "HTTP 400 for u: bad");
}

}  // namespace
}  // namespace tw::streams
