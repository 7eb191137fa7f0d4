// Supervision over each real venue adapter against its loopback fake: one socket delivers trades into
// the hub, the venue drops it, and the loop reconnects on a new connection (KuCoin asking a new
// connection token first) and delivers again. A MEXC spot socket is given up before it ever connects.
#include "adapters/venue_binance.h"
#include "adapters/venue_bitget.h"
#include "adapters/venue_bybit.h"
#include "adapters/venue_gate.h"
#include "adapters/venue_htx.h"
#include "adapters/venue_kucoin.h"
#include "adapters/venue_mexc.h"
#include "adapters/venue_okx.h"
#include "base/clock.h"
#include "fakes/binance_fake.h"
#include "fakes/bitget_fake.h"
#include "fakes/bybit_fake.h"
#include "fakes/fake_server.h"
#include "fakes/gate_fake.h"
#include "fakes/htx_fake.h"
#include "fakes/kucoin_fake.h"
#include "fakes/mexc_fake.h"
#include "fakes/okx_fake.h"
#include "reliability/limiter.h"
#include "streams/supervisor.h"
#include "streams/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace tw::streams {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::StubHub;
using types::ExchangeId;
using types::Market;

// A venue's fake (kept alive by `fake`) and its adapter pointed at it.
struct Rig {
  std::shared_ptr<void> fake;
  fakes::FakeServer* server = nullptr;  // the one the socket connects to
  std::shared_ptr<adapters::ExchangeAdapter> adapter;
  std::function<size_t()> tokens_asked = [] { return size_t{0}; };
};

std::shared_ptr<reliability::Rest> rest() {
  auto r = reliability::Rest::create({}, base::system_clock());
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

// Every venue's config starts with its own addresses pointed at the fake and no wait between
// subscribe messages.
template <class Adapter, class Config, class Fake>
Rig rig_of(std::shared_ptr<Fake> fake, fakes::FakeServer& server, Config config) {
  // Set after the caller has filled in the addresses, so every rig gets a zero gap whatever config
  // it passes.
  config.ws.subscribe_gap_ms = 0;
  Rig rig;
  rig.server = &server;
  rig.adapter = std::make_shared<Adapter>(rest(), config);
  rig.fake = std::move(fake);
  return rig;
}

// Binance's stream is scripted here: one aggregate trade whose quantity "0.25" is the 0.25 its
// case expects, then hold so the connection stays open with nothing more.
Rig binance_rig() {
  auto fake = std::make_shared<fakes::BinanceFake>();
  fakes::WsRoute route;
  route.script = {fakes::WsAction::send_text(fakes::BinanceFake::agg_trade_frame("BTCUSDT", 7, "42000.5", "0.25", 1000, true)),
                  fakes::WsAction::hold()};
  fake->set_streams(route);
  adapters::binance::BinanceConfig config;
  // One fake serves both the perp and spot REST bases and both stream bases.
  config.fapi_base = config.spot_base = fake->rest_base();
  config.fstream_base = config.stream_base = fake->ws_base();
  return rig_of<adapters::binance::Binance>(fake, fake->server(), config);
}

Rig bybit_rig() {
  auto fake = std::make_shared<fakes::BybitFake>();
  // The one trade frame carries "v":"1", which is the size 1 the Bybit case expects.
  fake->stream({fakes::BybitFake::trade_frame(R"([{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"2","i":"a"}])")});
  adapters::bybit::BybitConfig config;
  config.rest_base = fake->rest_base();
  config.ws_base = fake->ws_base();
  return rig_of<adapters::bybit::Bybit>(fake, fake->server(), config);
}

Rig okx_rig() {
  auto fake = std::make_shared<fakes::OkxFake>();
  adapters::okx::OkxConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  return rig_of<adapters::okx::Okx>(fake, fake->server(), config);
}

Rig bitget_rig() {
  auto fake = std::make_shared<fakes::BitgetFake>();
  adapters::tier2::BitgetConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  return rig_of<adapters::tier2::Bitget>(fake, fake->server(), config);
}

Rig htx_rig() {
  auto fake = std::make_shared<fakes::HtxFake>();
  adapters::tier2::HtxConfig config;
  config.spot_rest_base = config.swap_rest_base = fake->rest_base();
  config.spot_ws_url = fake->spot_ws_url();
  config.swap_ws_url = fake->swap_ws_url();
  return rig_of<adapters::tier2::Htx>(fake, fake->server(), config);
}

Rig gate_rig() {
  auto fake = std::make_shared<fakes::GateFake>();
  adapters::tier2::GateConfig config;
  config.rest_base = fake->rest_base();
  config.spot_ws_url = fake->spot_ws_url();
  config.futures_ws_url = fake->futures_ws_url();
  return rig_of<adapters::tier2::Gate>(fake, fake->server(), config);
}

Rig mexc_rig() {
  auto fake = std::make_shared<fakes::MexcFake>();
  adapters::tier2::MexcConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  return rig_of<adapters::tier2::Mexc>(fake, fake->server(), config);
}

Rig kucoin_rig() {
  auto fake = std::make_shared<fakes::KucoinFake>();
  adapters::tier2::KucoinConfig config;
  config.spot_base = fake->spot_base();
  config.futures_base = fake->futures_base();
  // The KuCoin perp socket reaches the futures fake, so its server is the one counted and dropped.
  Rig rig = rig_of<adapters::tier2::Kucoin>(fake, fake->futures(), config);
  // The copied shared_ptr keeps the fake alive through the counter as well as through rig.fake.
  rig.tokens_asked = [fake] { return fake->futures().request_count("/api/v1/bullet-public"); };
  return rig;
}

// A fixed 20 ms backoff with no extra or spread keeps the reconnect after a drop short and evenly
// timed.
SupervisorConfig quick() {
  // Short real waits: the adapters' own timers run on the system clock.
  SupervisorConfig cfg;
  cfg.backoff_start_ms = 20;
  cfg.backoff_max_ms = 20;
  cfg.backoff_extra_ms = 0;
  cfg.backoff_spread_ms = 0;
  return cfg;
}

struct VenueCase {
  const char* name;
  ExchangeId venue;
  Market market;
  std::function<Rig()> make;
  // Bitget's fake pushes 2 trades per connection; every other venue here pushes 1.
  int trades_per_connection;  // what the fake pushes on every connection before it holds
  double size;                // of each of those trades, in base units
  // Zero unless the venue asks a connection token; only the KuCoin case sets it, to 1.
  size_t tokens_per_connection = 0;
};

void PrintTo(const VenueCase& c, std::ostream* os) { *os << c.name; }

class VenueStream : public ::testing::TestWithParam<VenueCase> {};

TEST_P(VenueStream, DeliversTradesReconnectsAfterADropAndDeliversAgain) {
  const VenueCase& c = GetParam();
  Rig rig = c.make();
  auto hub = std::make_shared<StubHub>(WatchList{"BTCUSDT"});
  {
    net::Runtime rt;
    Supervision sup(rt, base::system_clock(), quick());
    // Spawned inside the inner block so the runtime ends there, after the loop has been aborted
    // and seen done.
    auto loop = rt.spawn(connection_loop(sup, rig.adapter, c.market, hub,
                                         std::make_shared<SocketState>(WatchList{"BTCUSDT"})));

    // Each connection pushes a known number of trades and then holds, so the trades taken after the
    // first connection's can only have come through the second one.
    auto trades_arrive = [&] {
      // Taking exactly the known count drains the first connection's trades, so every trade taken
      // after the drop must have come through the second connection.
      for (int i = 0; i < c.trades_per_connection; ++i) {
        std::optional<IngestTrade> got;
        // eventually gives false when nothing arrives within its wait; returning false then fails
        // the ASSERT at the call site instead of checking an empty optional.
        if (!eventually([&] { return (got = hub->trades.try_recv()).has_value(); })) return false;
        EXPECT_EQ(got->trade.symbol, "BTCUSDT");
        EXPECT_EQ(got->trade.exchange, c.venue);
        EXPECT_EQ(got->trade.market, c.market);
        EXPECT_DOUBLE_EQ(got->trade.size, c.size);
        EXPECT_TRUE(got->live);
      }
      return true;
    };

    ASSERT_TRUE(trades_arrive());
    EXPECT_EQ(rig.server->ws_connections_total(), 1);
    // One connection so far, so one round of token requests for KuCoin and none for the others.
    EXPECT_EQ(rig.tokens_asked(), c.tokens_per_connection);

    // A server-side drop makes the loop report the source down and back off before reconnecting;
    // the 5 s wait bounds that whole path.
    rig.server->drop_ws_connections();
    ASSERT_TRUE(rig.server->wait_for_ws_connections(2, 5s));
    ASSERT_TRUE(trades_arrive());
    EXPECT_EQ(rig.server->ws_connections_total(), 2);
    // A reconnect asks a fresh token, so KuCoin's count doubles to 2.
    EXPECT_EQ(rig.tokens_asked(), 2 * c.tokens_per_connection);
    const types::SourceId src = types::source_id(c.venue, c.market);
    const auto downs = hub->downs_copy();
    // The single drop yields exactly one down event, naming this venue and market.
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].src, src);
    // The row may still be settling when the trade arrives, so Live is awaited rather than checked
    // once.
    EXPECT_TRUE(eventually([&] { return hub->row(src, "BTCUSDT").state == Conn::Live; }));
    EXPECT_EQ(hub->backfills_copy().size(), 2u);  // one per connection

    // Abort then wait for done, so the runtime is destroyed only after the loop has stopped.
    loop.abort();
    EXPECT_TRUE(eventually([&] { return loop.done(); }));
  }
}

// Each case gives venue, market, rig, trades per connection and per-trade size; only KuCoin adds a
// token count of 1.
INSTANTIATE_TEST_SUITE_P(
    Venues, VenueStream,
    ::testing::Values(VenueCase{"Binance", ExchangeId::Binance, Market::Perp, binance_rig, 1, 0.25},
                      VenueCase{"Bybit", ExchangeId::Bybit, Market::Perp, bybit_rig, 1, 1},
                      VenueCase{"Okx", ExchangeId::Okx, Market::Perp, okx_rig, 1, 0.12060306 * 0.01},
                      VenueCase{"Bitget", ExchangeId::Bitget, Market::Perp, bitget_rig, 2, 0.001},
                      VenueCase{"HtxPerp", ExchangeId::Htx, Market::Perp, htx_rig, 1, 0.002},
                      VenueCase{"HtxSpot", ExchangeId::Htx, Market::Spot, htx_rig, 1, 0.006754},
                      VenueCase{"GatePerp", ExchangeId::Gate, Market::Perp, gate_rig, 1, 1080},
                      VenueCase{"GateSpot", ExchangeId::Gate, Market::Spot, gate_rig, 1, 16.47},
                      VenueCase{"Mexc", ExchangeId::Mexc, Market::Perp, mexc_rig, 1, 2096 * 0.0001},
                      VenueCase{"Kucoin", ExchangeId::Kucoin, Market::Perp, kucoin_rig, 1, 0.001, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A perpetual venue that counts in contracts whose metadata is down when the stream starts: no trade is
// counted with a guessed size; the row says why; once the metadata answers, sizes and trades come
// together on a later attempt.
struct HeldCase {
  // meta_path is the REST path the venue's contract metadata comes from, made to fail first; size
  // is what a trade must carry once that metadata answers.
  const char* name;
  ExchangeId venue;
  std::function<Rig()> make;
  const char* meta_path;
  double size;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldStart : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldStart, MetadataFailsThenSucceeds) {
  const HeldCase& c = GetParam();
  Rig rig = c.make();
  // The outage is set before the loop starts, so the very first metadata request already gets the
  // 400.
  rig.server->outage(c.meta_path, fakes::HttpReply::status_only(400, "metadata down"));
  auto hub = std::make_shared<StubHub>(WatchList{"BTCUSDT"});
  const types::SourceId src = types::source_id(c.venue, Market::Perp);
  // The note the hub row must carry while sizes are unknown: the venue's name followed by a fixed
  // text for BTCUSDT.
  const std::string why = std::string(types::exchange_name(c.venue)) + ": contract size unknown for BTCUSDT";
  {
    net::Runtime rt;
    Supervision sup(rt, base::system_clock(), quick());
    auto loop = rt.spawn(connection_loop(sup, rig.adapter, Market::Perp, hub,
                                         std::make_shared<SocketState>(WatchList{"BTCUSDT"})));
    // Waiting for at least three metadata requests shows the loop keeps retrying rather than
    // giving up after one failure.
    ASSERT_TRUE(eventually([&] { return rig.server->request_count(c.meta_path) >= 3; }));
    const Health down = hub->row(src, "BTCUSDT");
    EXPECT_NE(down.state, Conn::Live);
    EXPECT_EQ(down.note, why);
    // No socket was opened and no trade reached the hub, so nothing was counted with a guessed
    // size while metadata was down.
    EXPECT_EQ(rig.server->ws_connections_total(), 0);
    EXPECT_FALSE(hub->trades.try_recv().has_value());

    // Clearing the outage lets the next attempt fetch the metadata, connect and deliver a trade
    // scaled by the real contract size.
    rig.server->outage(c.meta_path, std::nullopt);
    std::optional<IngestTrade> got;
    ASSERT_TRUE(eventually([&] { return (got = hub->trades.try_recv()).has_value(); }));
    EXPECT_DOUBLE_EQ(got->trade.size, c.size);
    // Live is awaited after the trade, since the row can lag the first delivery.
    EXPECT_TRUE(eventually([&] { return hub->row(src, "BTCUSDT").state == Conn::Live; }));
    loop.abort();
    EXPECT_TRUE(eventually([&] { return loop.done(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Venues, HeldStart,
    ::testing::Values(HeldCase{"Okx", ExchangeId::Okx, okx_rig, "/api/v5/public/instruments", 0.12060306 * 0.01},
                      HeldCase{"Htx", ExchangeId::Htx, htx_rig, "/linear-swap-api/v1/swap_contract_info", 0.002},
                      HeldCase{"Gate", ExchangeId::Gate, gate_rig, "/api/v4/futures/usdt/contracts/BTC_USDT", 1080},
                      HeldCase{"Mexc", ExchangeId::Mexc, mexc_rig, "/api/v1/contract/detail", 2096 * 0.0001},
                      HeldCase{"Kucoin", ExchangeId::Kucoin, kucoin_rig, "/api/v1/contracts/XBTUSDTM", 0.001}),
    [](const auto& info) { return std::string(info.param.name); });

// MEXC spot is refused before any socket: the loop finishes on its own, so no abort is issued.
TEST(MexcSpotStream, IsGivenUpBeforeConnecting) {
  Rig rig = mexc_rig();
  auto hub = std::make_shared<StubHub>(WatchList{"BTCUSDT"});
  auto socket = std::make_shared<SocketState>(WatchList{"BTCUSDT"});
  {
    net::Runtime rt;
    Supervision sup(rt, base::system_clock(), quick());
    auto loop = rt.spawn(connection_loop(sup, rig.adapter, Market::Spot, hub, socket));
    EXPECT_TRUE(eventually([&] { return loop.done(); }));
  }
  // These run after the block, on the socket state and hub held outside it, which outlive the
  // runtime.
  EXPECT_EQ(socket->end.load(), LoopEnd::Unsupported);
  EXPECT_EQ(hub->row(types::source_id(ExchangeId::Mexc, Market::Spot), "BTCUSDT").state, Conn::Unsupported);
  EXPECT_EQ(rig.server->ws_connections_total(), 0);
}

}  // namespace
}  // namespace tw::streams
