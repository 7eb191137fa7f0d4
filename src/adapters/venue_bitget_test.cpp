/*
 * Tests the Bitget adapter against a local fake of the venue's REST and WebSocket servers, and
 * tests the pure wire readers directly. The fixture points the config at the fake, shortens the
 * ping interval and builds one adapter. Tests that need a fixed time build their own adapter on a
 * virtual clock. Many tests assert the exact request target the fake received, which pins the
 * query strings. Some re-route a fake endpoint mid-test to change the answer the next call sees.
 */
#include "adapters/venue_bitget.h"

#include "adapters/subscriptions.h"
#include "adapters/test_support.h"
#include "base/clock.h"
#include "fakes/bitget_fake.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tw::adapters::tier2 {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using reliability::Prio;
using testing::StreamRun;
using types::Market;

constexpr int64_t kHourMs = 3'600'000;
// A whole multiple of eight hours, which the funding boundary expectations below rely on.
constexpr int64_t kDay = 1'703'030'400'000;  // 2023-12-20 00:00 UTC

class BitgetTest : public ::testing::Test {
 protected:
  // A ping_ms of 50 makes the adapter ping soon enough for the stream test to see the frame within
  // its wait.
  BitgetTest() {
    config.rest_base = fake.rest_base();
    config.ws_url = fake.ws_url();
    config.ping_ms = 50;
    bitget = std::make_shared<Bitget>(testing::system_rest(), config);
  }

  fakes::BitgetFake fake;
  net::Runtime rt;
  BitgetConfig config;
  std::shared_ptr<Bitget> bitget;
};

// Fields may be strings or numbers and the side may be in any letter case; a side that is missing,
// not a string, or neither buy nor sell drops the row.
TEST(BitgetTradeRow, SideDecidesAndSizesAreTakenAsSent) {
  struct Case {
    const char* row;
    bool kept;
    bool buyer_maker;
  } cases[] = {
      {R"({"side":"sell","price":"27000.5","size":"0.001","ts":"17","tradeId":"42"})", true, true},
      {R"({"side":"buy","price":27000.5,"size":0.001,"ts":17,"tradeId":42})", true, false},
      {R"({"side":"Buy","price":"27000.5","size":"0.001","ts":"17","tradeId":"42"})", true, false},
      {R"({"side":"hold","price":"1"})", false, false},
      {R"({"price":"1"})", false, false},
      {R"({"side":true})", false, false},
  };
  for (const auto& c : cases) {
    auto t = bitget_trade(json::parse(c.row), Market::Perp, "BTCUSDT");
    ASSERT_EQ(t.has_value(), c.kept) << c.row;
    if (!t) continue;
    EXPECT_EQ(t->is_buyer_maker, c.buyer_maker);
    EXPECT_DOUBLE_EQ(t->size, 0.001);
    EXPECT_DOUBLE_EQ(t->price, 27000.5);
    EXPECT_EQ(t->ts, 17);
    EXPECT_EQ(t->id, 42);
    EXPECT_EQ(t->exchange, types::ExchangeId::Bitget);
  }
}

TEST(BitgetStreamFrame, OnlyTradeUpdatesCarryTrades) {
  auto trades = bitget_stream_frame(fakes::BitgetFake::trade_push("update", "ETHUSDT"), Market::Perp);
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].symbol, "ETHUSDT");
  EXPECT_EQ(trades[0].ts, 1695716760565);  // the array's order, not sorted
  EXPECT_FALSE(trades[0].is_buyer_maker);
  EXPECT_TRUE(trades[1].is_buyer_maker);
  // Each variant differs from a valid update in one respect: no action, or another channel.
  json no_action = json::parse(fakes::BitgetFake::trade_push("update"));
  no_action.erase("action");
  json ticker = json::parse(fakes::BitgetFake::trade_push("update"));
  ticker["arg"]["channel"] = "ticker";
  // Snapshots, the subscribe ack, the pong reply and malformed JSON all yield no trades.
  for (const std::string& nothing : {fakes::BitgetFake::trade_push("snapshot"), no_action.dump(), ticker.dump(),
                                     fakes::BitgetFake::subscribe_ack(), std::string("pong"), std::string("{x")}) {
    EXPECT_TRUE(bitget_stream_frame(nothing, Market::Perp).empty()) << nothing;
  }
}

TEST(BitgetFunding, NextBoundaryIsStrictlyAfterNow) {
  // Boundaries fall on multiples of the interval after kDay: 9h gives 16h, an exact 8h gives 16h,
  // one millisecond before 8h gives 8h, and 9h gives 12h with 4 hours and 10h with 1.
  EXPECT_EQ(bitget_next_funding(kDay + 9 * kHourMs), kDay + 16 * kHourMs);
  EXPECT_EQ(bitget_next_funding(kDay + 8 * kHourMs), kDay + 16 * kHourMs);
  EXPECT_EQ(bitget_next_funding(kDay + 8 * kHourMs - 1), kDay + 8 * kHourMs);
  EXPECT_EQ(bitget_next_funding(kDay + 9 * kHourMs, 4), kDay + 12 * kHourMs);
  EXPECT_EQ(bitget_next_funding(kDay + 9 * kHourMs, 1), kDay + 10 * kHourMs);
}

TEST_F(BitgetTest, MetadataOfBothMarkets) {
  auto spot = rt.block_on(bitget->symbol_meta(Market::Spot, "BTCUSDT", Prio::live));
  ASSERT_TRUE(spot) << spot.error().message;
  EXPECT_DOUBLE_EQ(spot->tick_size, 0.01);
  EXPECT_DOUBLE_EQ(spot->lot_size, 0.000001);
  EXPECT_EQ(spot->price_precision, 2u);
  EXPECT_EQ(spot->contract_size, 1);
  EXPECT_DOUBLE_EQ(spot->min_notional, 1);
  // Spot reads precisions as decimal places, so 2 places become a 0.01 tick.
  EXPECT_EQ(fake.server().requests().back().target, "/api/v2/spot/public/symbols?symbol=BTCUSDT");

  auto perp = rt.block_on(bitget->symbol_meta(Market::Perp, "BTCUSDT", Prio::live));
  ASSERT_TRUE(perp) << perp.error().message;
  EXPECT_DOUBLE_EQ(perp->tick_size, 0.1);
  EXPECT_DOUBLE_EQ(perp->lot_size, 0.01);
  EXPECT_EQ(perp->price_precision, 1u);
  EXPECT_DOUBLE_EQ(perp->min_notional, 5);
  EXPECT_EQ(fake.server().requests().back().target,
            "/api/v2/mix/market/contracts?productType=USDT-FUTURES&symbol=BTCUSDT");

  // Re-routing contracts to a row with end step 5 shows the tick is the place scaled by the step:
  // 0.1 × 5 = 0.5.
  fake.server().route("GET", "/api/v2/mix/market/contracts",
                      fakes::HttpReply::json(R"({"data":[{"pricePlace":1,"priceEndStep":"5","sizeMultiplier":"0.001"}]})"));
  auto stepped = rt.block_on(bitget->symbol_meta(Market::Perp, "BTCUSDT", Prio::live));
  ASSERT_TRUE(stepped);
  EXPECT_DOUBLE_EQ(stepped->tick_size, 0.5);
  EXPECT_DOUBLE_EQ(stepped->lot_size, 0.001);
}

TEST_F(BitgetTest, UnknownAndMalformedSymbols) {
  // The fake returns no contract row for ETHUSDT, which reads as unknown.
  auto unknown = rt.block_on(bitget->symbol_meta(Market::Perp, "ETHUSDT", Prio::live));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "bitget: unknown ETHUSDT");
  // Malformed symbols must be refused before any request, so the fake's request count must not
  // change across the loop.
  const size_t before = fake.server().requests().size();
  for (const char* bad : {"BTCUSDT&productType=X", "", "btcusdt"}) {
    auto meta = rt.block_on(bitget->symbol_meta(Market::Spot, bad, Prio::live));
    ASSERT_FALSE(meta);
    EXPECT_TRUE(meta.error().message.starts_with("bitget: ")) << meta.error().message;
    EXPECT_FALSE(rt.block_on(bitget->open_interest(bad, Prio::live)));
  }
  EXPECT_EQ(fake.server().requests().size(), before);
}

TEST_F(BitgetTest, RecentTradesKeepBoundsAndSortByTime) {
  // The fake's two trades come back with id 2 first, so the ids do not follow time order.
  auto perp = rt.block_on(bitget->recent_trades(Market::Perp, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(perp) << perp.error().message;
  ASSERT_EQ(perp->size(), 2u);
  EXPECT_EQ((*perp)[0].id, 2);  // older first
  EXPECT_EQ((*perp)[1].id, 1);
  EXPECT_EQ(fake.server().requests().back().target,
            "/api/v2/mix/market/fills?symbol=BTCUSDT&productType=USDT-FUTURES&limit=100");
  // An after_id of 1 and a since_ms bound each leave one of the two trades.
  EXPECT_EQ(rt.block_on(bitget->recent_trades(Market::Perp, "BTCUSDT", 1, 0, Prio::backfill))->size(), 1u);
  EXPECT_EQ(rt.block_on(bitget->recent_trades(Market::Perp, "BTCUSDT", 0, 1627116700000, Prio::backfill))->size(), 1u);

  // The recorded spot answer writes the side as "Buy".
  auto spot = rt.block_on(bitget->recent_trades(Market::Spot, "BTCUSDT", 0, 0, Prio::backfill));
  ASSERT_TRUE(spot);
  ASSERT_EQ(spot->size(), 1u);
  EXPECT_EQ((*spot)[0].id, 1151762928807395329);
  EXPECT_FALSE((*spot)[0].is_buyer_maker);
  EXPECT_EQ((*spot)[0].market, Market::Spot);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v2/spot/market/fills?symbol=BTCUSDT&limit=100");
}

TEST_F(BitgetTest, TickerGivesOpenInterestAndFunding) {
  // The virtual clock fixes now at 9h after kDay, so timestamps and the next funding time are
  // exact.
  base::VirtualClock clock(kDay + 9 * kHourMs);
  BitgetConfig timed = config;
  timed.clock = &clock;
  Bitget venue(testing::system_rest(), timed);

  auto oi = rt.block_on(venue.open_interest("BTCUSDT", Prio::live));
  ASSERT_TRUE(oi) << oi.error().message;
  EXPECT_DOUBLE_EQ(oi->base, 9488.49);
  // The usd value is the base amount times the mark price.
  EXPECT_DOUBLE_EQ(oi->usd, 9488.49 * 1829);
  EXPECT_EQ(oi->ts, kDay + 9 * kHourMs);
  EXPECT_EQ(fake.server().requests().back().target, "/api/v2/mix/market/ticker?symbol=BTCUSDT&productType=USDT-FUTURES");

  auto f = rt.block_on(venue.funding_rate("BTCUSDT", Prio::live));
  ASSERT_TRUE(f);
  // With the default 8-hour interval, 9h gives a next funding time of 16h.
  EXPECT_EQ(f->next_ts, kDay + 16 * kHourMs);
  EXPECT_EQ(f->interval_h, 8.0);
  EXPECT_DOUBLE_EQ(f->mark, 1829);
  EXPECT_DOUBLE_EQ(f->index, 1822.15);
  EXPECT_FALSE(f->predicted.has_value());

  // A contract that settles every 4 hours says so; its rate stays per its own interval.
  json contracts = json::parse(fakes::fixture("bitget/docs_rest_mix_contracts_linear.json"));
  contracts["data"][0]["symbol"] = "ETHUSDT";
  contracts["data"][0]["fundInterval"] = "4";
  fake.server().route("GET", "/api/v2/mix/market/contracts", fakes::HttpReply::json(contracts.dump()));
  auto four = rt.block_on(venue.funding_rate("ETHUSDT", Prio::live));
  ASSERT_TRUE(four) << four.error().message;
  EXPECT_EQ(four->interval_h, 4.0);
  EXPECT_EQ(four->next_ts, kDay + 12 * kHourMs);
  // The rate is taken as sent, not rescaled between intervals.
  EXPECT_DOUBLE_EQ(four->rate, f->rate);
  fake.server().route("GET", "/api/v2/mix/market/contracts", fakes::HttpReply::json(R"({"code":"00000","data":[]})"));
  EXPECT_EQ(rt.block_on(venue.funding_rate("ETHUSDT", Prio::live))->interval_h, 4.0);  // kept for the hour
  // SOLUSDT was never cached, so the empty contracts answer leaves no interval and the error names
  // the missing field.
  auto unknown = rt.block_on(venue.funding_rate("SOLUSDT", Prio::live));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "bitget: funding interval unknown for SOLUSDT (no fundInterval)");

  // A ticker answer without data still succeeds, with zero open interest.
  fake.server().route("GET", "/api/v2/mix/market/ticker", fakes::HttpReply::json(R"({"code":"00000"})"));
  auto empty = rt.block_on(venue.open_interest("BTCUSDT", Prio::live));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->usd, 0);

  // Every timeframe is refused the same way.
  for (const char* tf : {"1m", "1h", "1d"}) {
    EXPECT_TRUE(testing::refused_as_unsupported(rt.block_on(venue.klines("BTCUSDT", tf, 0, 1, Prio::live)),
                                                "bitget klines"))
        << tf;
  }
}

TEST_F(BitgetTest, StreamDeliversTheUpdatesOnlyAndRunsAgainAfterADrop) {
  // Runs two connections in turn to show the stream works again after the fake drops the first
  // one.
  for (int connection = 1; connection <= 2; ++connection) {
    StreamRun run(rt, bitget, Market::Perp, {"BTCUSDT"});
    auto connected = run.next();
    ASSERT_TRUE(connected && connected->is_connected());
    // The snapshot push comes first and is skipped; the two trades are those of the update.
    for (int i = 0; i < 2; ++i) {
      auto trade = run.next();
      ASSERT_TRUE(trade && !trade->is_connected());
      EXPECT_EQ(trade->trade().symbol, "BTCUSDT");
      EXPECT_DOUBLE_EQ(trade->trade().size, 0.001);
      EXPECT_EQ(trade->trade().exchange, types::ExchangeId::Bitget);
    }
    // Nothing beyond the update's two trades is queued.
    EXPECT_FALSE(run.events.try_recv());
    // The shortened ping interval must produce a plain "ping" text frame on this connection.
    EXPECT_TRUE(fake.server().wait_for_frame(
        [&](const fakes::WsReceived& f) { return f.connection == connection && f.payload == "ping"; }, 5s));
    fake.server().drop_ws_connections();
    // After the drop, the run ends with a failed result.
    auto outcome = run.wait_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
  }
  // At least one frame must be the exact subscribe message for the perpetual trade channel.
  bool subscribed = false;
  for (const auto& f : fake.server().ws_frames()) {
    subscribed |=
        f.payload == R"({"args":[{"channel":"trade","instId":"BTCUSDT","instType":"USDT-FUTURES"}],"op":"subscribe"})";
  }
  EXPECT_TRUE(subscribed);
}

}  // namespace
}  // namespace tw::adapters::tier2
