// Supervision over each real venue adapter against its loopback fake: one socket delivers trades into
// the hub, the venue drops it, and the loop reconnects on a new connection and delivers again.
#include "adapters/venue_binance.h"
#include "adapters/venue_bitget.h"
#include "adapters/venue_bybit.h"
#include "adapters/venue_okx.h"
#include "base/clock.h"
#include "fakes/binance_fake.h"
#include "fakes/bitget_fake.h"
#include "fakes/bybit_fake.h"
#include "fakes/fake_server.h"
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
  fakes::FakeServer* server = nullptr;
  std::shared_ptr<adapters::ExchangeAdapter> adapter;
};

std::shared_ptr<reliability::Rest> rest() {
  auto r = reliability::Rest::create({}, base::system_clock());
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

Rig bybit_rig() {
  auto fake = std::make_shared<fakes::BybitFake>();
  fake->stream({fakes::BybitFake::trade_frame(R"([{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"2","i":"a"}])")});
  adapters::bybit::BybitConfig config;
  config.rest_base = fake->rest_base();
  config.ws_base = fake->ws_base();
  config.ws.subscribe_gap_ms = 0;
  return {fake, &fake->server(), std::make_shared<adapters::bybit::Bybit>(rest(), config)};
}

Rig okx_rig() {
  auto fake = std::make_shared<fakes::OkxFake>();
  adapters::okx::OkxConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  config.ws.subscribe_gap_ms = 0;
  return {fake, &fake->server(), std::make_shared<adapters::okx::Okx>(rest(), config)};
}

Rig bitget_rig() {
  auto fake = std::make_shared<fakes::BitgetFake>();
  adapters::tier2::BitgetConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  config.ws.subscribe_gap_ms = 0;
  return {fake, &fake->server(), std::make_shared<adapters::tier2::Bitget>(rest(), config)};
}

Rig binance_rig() {
  auto fake = std::make_shared<fakes::BinanceFake>();
  fakes::WsRoute route;
  route.script = {fakes::WsAction::send_text(fakes::BinanceFake::agg_trade_frame("BTCUSDT", 7, "42000.5", "0.25", 1000, true)),
                  fakes::WsAction::hold()};
  fake->set_streams(route);
  adapters::binance::BinanceConfig config;
  config.fapi_base = config.spot_base = fake->rest_base();
  config.fstream_base = config.stream_base = fake->ws_base();
  config.ws.subscribe_gap_ms = 0;
  return {fake, &fake->server(), std::make_shared<adapters::binance::Binance>(rest(), config)};
}

struct VenueCase {
  const char* name;
  ExchangeId venue;
  std::function<Rig()> make;
  int trades_per_connection;  // what the fake pushes on every connection before it holds
};

void PrintTo(const VenueCase& c, std::ostream* os) { *os << c.name; }

class VenueStream : public ::testing::TestWithParam<VenueCase> {};

TEST_P(VenueStream, DeliversTradesReconnectsAfterADropAndDeliversAgain) {
  const VenueCase& c = GetParam();
  Rig rig = c.make();
  auto hub = std::make_shared<StubHub>(WatchList{"BTCUSDT"});
  {
    net::Runtime rt;
    // Short real waits: the adapters' own timers run on the system clock.
    SupervisorConfig cfg;
    cfg.backoff_start_ms = 20;
    cfg.backoff_max_ms = 20;
    cfg.backoff_extra_ms = 0;
    cfg.backoff_spread_ms = 0;
    Supervision sup(rt, base::system_clock(), cfg);
    auto loop = rt.spawn(connection_loop(sup, rig.adapter, Market::Perp, hub,
                                         std::make_shared<SocketState>(WatchList{"BTCUSDT"})));

    // Each connection pushes a known number of trades and then holds, so the trades taken after the
    // first connection's can only have come through the second one.
    auto trades_arrive = [&](int n) {
      for (int i = 0; i < n; ++i) {
        std::optional<IngestTrade> got;
        if (!eventually([&] { return (got = hub->trades.try_recv()).has_value(); })) return false;
        EXPECT_EQ(got->trade.symbol, "BTCUSDT");
        EXPECT_EQ(got->trade.exchange, c.venue);
        EXPECT_TRUE(got->live);
      }
      return true;
    };

    ASSERT_TRUE(trades_arrive(c.trades_per_connection));
    EXPECT_EQ(rig.server->ws_connections_total(), 1);

    rig.server->drop_ws_connections();
    ASSERT_TRUE(rig.server->wait_for_ws_connections(2, 5s));
    ASSERT_TRUE(trades_arrive(c.trades_per_connection));
    EXPECT_EQ(rig.server->ws_connections_total(), 2);
    const types::SourceId src = types::source_id(c.venue, Market::Perp);
    const auto downs = hub->downs_copy();
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].src, src);
    EXPECT_TRUE(eventually([&] { return hub->row(src, "BTCUSDT").state == Conn::Live; }));

    loop.abort();
    EXPECT_TRUE(eventually([&] { return loop.done(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Venues, VenueStream,
                         ::testing::Values(VenueCase{"Binance", ExchangeId::Binance, binance_rig, 1},
                                           VenueCase{"Bybit", ExchangeId::Bybit, bybit_rig, 1},
                                           VenueCase{"Okx", ExchangeId::Okx, okx_rig, 1},
                                           VenueCase{"Bitget", ExchangeId::Bitget, bitget_rig, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::streams
