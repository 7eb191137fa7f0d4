/*
 * Tests the registry's slot layout and venue constants, the slot checks of from(), and the
 * interface defaults inherited by a venue that overrides only recent_trades. Coroutines are driven
 * synchronously with net::Runtime::block_on.
 */
#include "adapters/registry.h"

#include "adapters/test_support.h"
#include "net/runtime.h"

#include <gtest/gtest.h>

namespace tw::adapters {
namespace {

using types::ExchangeId;
using types::Market;
using reliability::Prio;
using testing::refused_as_unsupported;

// A venue that provides only what the interface requires, so every default shows.
class MinimalVenue final : public testing::RefusingVenue {
 public:
  // answer is what recent_trades returns; calls counts how often the default forwarding reached
  // it.
  Result<Trades> answer;
  int calls = 0;

  Async<Trades> recent_trades(Market, std::string, int64_t, int64_t, Prio) override {
    ++calls;
    co_return answer;
  }
};

types::NormalizedTrade trade(int64_t id) {
  types::NormalizedTrade t;
  t.symbol = "BTCUSDT";
  t.id = id;
  // ts is ten times the id, e.g. id 5 gives ts 50.
  t.ts = id * 10;
  return t;
}

TEST(Adapters, EverySlotHoldsItsVenueWithTheVenueConstants) {
  // A null gateway is enough, since only ids and constants are read here.
  Adapters adapters(nullptr);
  for (ExchangeId id : types::kAllExchanges) {
    auto a = adapters.get(id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id(), id);
    EXPECT_TRUE(a->supports(Market::Perp));
    EXPECT_EQ(a->supports(Market::Spot), id != ExchangeId::Mexc) << types::exchange_name(id);
    // Binance allows 200 symbols per socket; every other venue allows 50.
    EXPECT_EQ(a->max_symbols_per_socket(), id == ExchangeId::Binance ? 200u : 50u);
    const bool sequenced = id == ExchangeId::Binance || id == ExchangeId::Okx || id == ExchangeId::Bitget ||
                           id == ExchangeId::Gate;
    EXPECT_EQ(a->id_sequenced(), sequenced) << types::exchange_name(id);
  }
}

TEST(Adapters, FromRefusesAnAdapterInTheWrongSlot) {
  Adapters::List list;
  for (ExchangeId id : types::kAllExchanges) {
    list[static_cast<size_t>(id)] = std::make_shared<testing::UnsupportedVenue>(id);
  }
  ASSERT_TRUE(Adapters::from(list).has_value());
  // After the swap, slot 1 holds OKX and slot 2 holds Bybit; from() reports the first mismatch,
  // slot 1.
  std::swap(list[1], list[2]);
  auto bad = Adapters::from(list);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "adapter slot 1 holds okx");
  list[1] = nullptr;
  EXPECT_EQ(Adapters::from(list).error().message, "adapter slot 1 is empty");
}

TEST(Defaults, RecentTradesUntilForwardsAndIgnoresTheEndId) {
  net::Runtime rt;
  MinimalVenue venue;
  venue.answer = Trades{trade(5), trade(900)};  // 900 lies beyond the end id below and is kept
  auto got = rt.block_on(venue.recent_trades_until(Market::Perp, "BTCUSDT", 4, 0, 10, Prio::backfill));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].id, 900);
  venue.answer = fail("HTTP 500 for u: x");
  auto err = rt.block_on(venue.recent_trades_until(Market::Perp, "BTCUSDT", 4, 0, 10, Prio::backfill));
  EXPECT_EQ(err.error().message, "HTTP 500 for u: x");
  // Each call of the default reached recent_trades exactly once, and the error came back
  // unchanged.
  EXPECT_EQ(venue.calls, 2);
}

TEST(Defaults, HistoryOperationsAnswerNothingOrTheirFixedText) {
  net::Runtime rt;
  MinimalVenue venue;
  // Each history default either fails with fixed text or succeeds empty; positioning succeeds with
  // an empty optional.
  EXPECT_EQ(rt.block_on(venue.spot_klines("BTCUSDT", "1m", 0, 1, Prio::live)).error().message, "no spot klines");
  EXPECT_EQ(rt.block_on(venue.trades_window(Market::Perp, "BTCUSDT", 0, 1, 5, Prio::heal)).error().message,
            "history not supported");
  auto funding = rt.block_on(venue.funding_history("BTCUSDT", 10, Prio::live));
  ASSERT_TRUE(funding.has_value());
  EXPECT_TRUE(funding->empty());
  auto oi = rt.block_on(venue.oi_history("BTCUSDT", Prio::live));
  ASSERT_TRUE(oi.has_value());
  EXPECT_TRUE(oi->empty());
  auto pos = rt.block_on(venue.positioning("BTCUSDT", Prio::live));
  ASSERT_TRUE(pos.has_value());
  EXPECT_FALSE(pos->has_value());
  // The interface defaults are spot supported, no id sequencing, and 50 symbols per socket.
  EXPECT_TRUE(venue.supports(Market::Spot));
  EXPECT_FALSE(venue.id_sequenced());
  EXPECT_EQ(venue.max_symbols_per_socket(), 50u);
}

}  // namespace
}  // namespace tw::adapters
