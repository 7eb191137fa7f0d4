// Supervision over the HTX and Gate adapters against their loopback fakes: one socket delivers trades
// into the hub, the venue drops it, and the loop reconnects on a new connection and delivers again.
#include "adapters/venue_gate.h"
#include "adapters/venue_htx.h"
#include "base/clock.h"
#include "fakes/fake_server.h"
#include "fakes/gate_fake.h"
#include "fakes/htx_fake.h"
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

Rig htx_rig() {
  auto fake = std::make_shared<fakes::HtxFake>();
  adapters::tier2::HtxConfig config;
  config.spot_rest_base = config.swap_rest_base = fake->rest_base();
  config.spot_ws_url = fake->spot_ws_url();
  config.swap_ws_url = fake->swap_ws_url();
  config.ws.subscribe_gap_ms = 0;
  return {fake, &fake->server(), std::make_shared<adapters::tier2::Htx>(rest(), config)};
}

Rig gate_rig() {
  auto fake = std::make_shared<fakes::GateFake>();
  adapters::tier2::GateConfig config;
  config.rest_base = fake->rest_base();
  config.spot_ws_url = fake->spot_ws_url();
  config.futures_ws_url = fake->futures_ws_url();
  config.ws.subscribe_gap_ms = 0;
  return {fake, &fake->server(), std::make_shared<adapters::tier2::Gate>(rest(), config)};
}

struct VenueCase {
  const char* name;
  ExchangeId venue;
  Market market;
  std::function<Rig()> make;
  double size;  // of the one trade the fake pushes on every connection, in base units
};

void PrintTo(const VenueCase& c, std::ostream* os) { *os << c.name; }

class HtxGateStream : public ::testing::TestWithParam<VenueCase> {};

TEST_P(HtxGateStream, DeliversTradesReconnectsAfterADropAndDeliversAgain) {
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
    auto loop = rt.spawn(connection_loop(sup, rig.adapter, c.market, hub,
                                         std::make_shared<SocketState>(WatchList{"BTCUSDT"})));

    // Each connection pushes one trade and then holds, so the trade taken after the first
    // connection's can only have come through the second one.
    auto trade_arrives = [&] {
      std::optional<IngestTrade> got;
      if (!eventually([&] { return (got = hub->trades.try_recv()).has_value(); })) return false;
      EXPECT_EQ(got->trade.symbol, "BTCUSDT");
      EXPECT_EQ(got->trade.exchange, c.venue);
      EXPECT_EQ(got->trade.market, c.market);
      EXPECT_DOUBLE_EQ(got->trade.size, c.size);
      EXPECT_TRUE(got->live);
      return true;
    };

    ASSERT_TRUE(trade_arrives());
    EXPECT_EQ(rig.server->ws_connections_total(), 1);

    rig.server->drop_ws_connections();
    ASSERT_TRUE(rig.server->wait_for_ws_connections(2, 5s));
    ASSERT_TRUE(trade_arrives());
    EXPECT_EQ(rig.server->ws_connections_total(), 2);
    const types::SourceId src = types::source_id(c.venue, c.market);
    const auto downs = hub->downs_copy();
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].src, src);
    EXPECT_TRUE(eventually([&] { return hub->row(src, "BTCUSDT").state == Conn::Live; }));
    EXPECT_EQ(hub->backfills_copy().size(), 2u);

    loop.abort();
    EXPECT_TRUE(eventually([&] { return loop.done(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Venues, HtxGateStream,
                         ::testing::Values(VenueCase{"HtxPerp", ExchangeId::Htx, Market::Perp, htx_rig, 0.002},
                                           VenueCase{"HtxSpot", ExchangeId::Htx, Market::Spot, htx_rig, 0.006754},
                                           VenueCase{"GatePerp", ExchangeId::Gate, Market::Perp, gate_rig, 1080},
                                           VenueCase{"GateSpot", ExchangeId::Gate, Market::Spot, gate_rig, 16.47}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::streams
