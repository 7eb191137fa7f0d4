/*
 * Checks Latest's keying and replacement with plain puts and reads, without any poller.
 */
#include "pollers/latest.h"

#include <gtest/gtest.h>

namespace tw::pollers {
namespace {

using types::ExchangeId;

// The point always names BTCUSDT; the map key comes from put_oi's own arguments, which lets the
// test file a point under BTCUSDTX.
types::OiPoint oi(int64_t ts, ExchangeId venue, double usd) {
  types::OiPoint p;
  p.ts = ts;
  p.exchange = venue;
  p.symbol = "BTCUSDT";
  p.usd = usd;
  p.base = 1;
  return p;
}

TEST(PollersLatest, KeysAreSymbolAndVenueAndAPutReplaces) {
  Latest latest;
  latest.put_oi("BTCUSDT", ExchangeId::Okx, oi(1, ExchangeId::Okx, 10));
  latest.put_oi("BTCUSDT", ExchangeId::Binance, oi(2, ExchangeId::Binance, 20));
  latest.put_oi("BTCUSDTX", ExchangeId::Binance, oi(3, ExchangeId::Binance, 30));
  // Same key as the first put, so usd 40 replaces 10.
  latest.put_oi("BTCUSDT", ExchangeId::Okx, oi(4, ExchangeId::Okx, 40));

  EXPECT_EQ(latest.oi("BTCUSDT", ExchangeId::Okx)->usd, 40);
  EXPECT_FALSE(latest.oi("BTCUSDT", ExchangeId::Bybit).has_value());
  EXPECT_FALSE(latest.oi("ETHUSDT", ExchangeId::Okx).has_value());

  // One symbol's entries, in venue order, without its longer neighbour.
  const auto of = latest.oi_of("BTCUSDT");
  // Two entries, Binance before OKX by venue order although OKX was put first; BTCUSDTX is the
  // third key counted by all_oi.
  ASSERT_EQ(of.size(), 2u);
  EXPECT_EQ(of[0].exchange, ExchangeId::Binance);
  EXPECT_EQ(of[1].exchange, ExchangeId::Okx);
  EXPECT_EQ(latest.all_oi().size(), 3u);
}

TEST(PollersLatest, PositioningIsKeptPerSymbol) {
  Latest latest;
  Positioning first;
  first.ts = 1;
  first.global_account_ls = 1.2;
  Positioning second = first;
  second.ts = 2;
  latest.put_positioning("BTCUSDT", first);
  // The second record replaces the first under the one symbol key.
  latest.put_positioning("BTCUSDT", second);
  EXPECT_EQ(latest.positioning("BTCUSDT")->ts, 2);
  EXPECT_FALSE(latest.positioning("ETHUSDT").has_value());
  EXPECT_EQ(latest.all_positioning().size(), 1u);
}

}  // namespace
}  // namespace tw::pollers
