// Supervision over the MEXC and KuCoin adapters against their loopback fakes: one socket delivers trades
// into the hub, the venue drops it, and the loop reconnects (KuCoin asking a new connection token first)
// and delivers again. A MEXC spot socket is given up before it ever connects.
#include "adapters/venue_kucoin.h"
#include "adapters/venue_mexc.h"
#include "base/clock.h"
#include "fakes/fake_server.h"
#include "fakes/kucoin_fake.h"
#include "fakes/mexc_fake.h"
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

// A venue's fake, held through a type-erased shared_ptr so one Rig can own any fake type, together
// with the adapter under test that was built against that fake's addresses.
struct Rig {
  std::shared_ptr<void> fake;
  fakes::FakeServer* server = nullptr;  // the one the socket connects to
  std::shared_ptr<adapters::ExchangeAdapter> adapter;
  // Defaults to zero for venues that ask no token before connecting; only kucoin_rig replaces it.
  std::function<size_t()> tokens_asked = [] { return size_t{0}; };
};

// A REST client on the system clock; if creation fails the test records a failure and gets null
// rather than stopping here.
std::shared_ptr<reliability::Rest> rest() {
  auto r = reliability::Rest::create({}, base::system_clock());
  EXPECT_TRUE(r.has_value());
  return r ? *r : nullptr;
}

Rig mexc_rig() {
  auto fake = std::make_shared<fakes::MexcFake>();
  adapters::tier2::MexcConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  config.ws.subscribe_gap_ms = 0;
  Rig rig;
  rig.fake = fake;
  rig.server = &fake->server();
  rig.adapter = std::make_shared<adapters::tier2::Mexc>(rest(), config);
  return rig;
}

Rig kucoin_rig() {
  auto fake = std::make_shared<fakes::KucoinFake>();
  adapters::tier2::KucoinConfig config;
  config.spot_base = fake->spot_base();
  config.futures_base = fake->futures_base();
  config.ws.subscribe_gap_ms = 0;
  Rig rig;
  rig.fake = fake;
  // The perp case connects through the futures fake, so that is the server whose connections the
  // test counts and drops.
  rig.server = &fake->futures();
  rig.adapter = std::make_shared<adapters::tier2::Kucoin>(rest(), config);
  // Counts the fake's public-token requests; the lambda holds its own copy of the shared_ptr, so
  // the counter keeps the fake alive for as long as it exists.
  rig.tokens_asked = [fake] { return fake->futures().request_count("/api/v1/bullet-public"); };
  return rig;
}

struct VenueCase {
  const char* name;
  ExchangeId venue;
  std::function<Rig()> make;
  double size;              // of the one trade the fake pushes on every connection, in base units
  // How many token requests each connection costs; after n connections the test expects n times
  // this.
  size_t tokens_per_connection;
};

void PrintTo(const VenueCase& c, std::ostream* os) { *os << c.name; }

// A fixed 20 ms backoff with no extra or spread, so the reconnect after a drop comes quickly and
// at a predictable delay.
SupervisorConfig quick() {
  // Short real waits: the adapters' own timers run on the system clock.
  SupervisorConfig cfg;
  cfg.backoff_start_ms = 20;
  cfg.backoff_max_ms = 20;
  cfg.backoff_extra_ms = 0;
  cfg.backoff_spread_ms = 0;
  return cfg;
}

class MexcKucoinStream : public ::testing::TestWithParam<VenueCase> {};

TEST_P(MexcKucoinStream, DeliversTradesReconnectsAfterADropAndDeliversAgain) {
  const VenueCase& c = GetParam();
  Rig rig = c.make();
  auto hub = std::make_shared<StubHub>(WatchList{"BTCUSDT"});
  {
    net::Runtime rt;
    Supervision sup(rt, base::system_clock(), quick());
    // The loop is spawned inside the inner block, so the runtime and supervision end before the
    // assertions after the block would run.
    auto loop = rt.spawn(connection_loop(sup, rig.adapter, Market::Perp, hub,
                                         std::make_shared<SocketState>(WatchList{"BTCUSDT"})));

    auto trade_arrives = [&] {
      std::optional<IngestTrade> got;
      if (!eventually([&] { return (got = hub->trades.try_recv()).has_value(); })) return false;
      EXPECT_EQ(got->trade.symbol, "BTCUSDT");
      EXPECT_EQ(got->trade.exchange, c.venue);
      EXPECT_DOUBLE_EQ(got->trade.size, c.size);
      EXPECT_TRUE(got->live);
      return true;
    };

    ASSERT_TRUE(trade_arrives());
    EXPECT_EQ(rig.server->ws_connections_total(), 1);
    // After the first trade there has been exactly one connection and one round of token requests
    // (none for MEXC, one for KuCoin).
    EXPECT_EQ(rig.tokens_asked(), c.tokens_per_connection);

    // Dropping from the server side sends the loop through its down path; waiting for a second
    // connection bounds the whole reconnect at 5 s.
    rig.server->drop_ws_connections();
    ASSERT_TRUE(rig.server->wait_for_ws_connections(2, 5s));
    ASSERT_TRUE(trade_arrives());
    EXPECT_EQ(rig.server->ws_connections_total(), 2);
    EXPECT_EQ(rig.tokens_asked(), 2 * c.tokens_per_connection);
    const types::SourceId src = types::source_id(c.venue, Market::Perp);
    const auto downs = hub->downs_copy();
    // Exactly one down is reported for the one drop, and it names this venue's perp source.
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].src, src);
    EXPECT_TRUE(eventually([&] { return hub->row(src, "BTCUSDT").state == Conn::Live; }));

    // Waiting for done before the block closes means the runtime goes out of scope only after the
    // loop has finished.
    loop.abort();
    EXPECT_TRUE(eventually([&] { return loop.done(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Venues, MexcKucoinStream,
                         ::testing::Values(VenueCase{"Mexc", ExchangeId::Mexc, mexc_rig, 2096 * 0.0001, 0},
                                           VenueCase{"Kucoin", ExchangeId::Kucoin, kucoin_rig, 0.001, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop should end by itself: no abort is issued, and the checks after the block read the
// socket state and hub, which are held outside it and outlive the runtime.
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
  // The loop records why it ended as Unsupported, the hub row says the same, and the fake never
  // saw a socket.
  EXPECT_EQ(socket->end.load(), LoopEnd::Unsupported);
  EXPECT_EQ(hub->row(types::source_id(ExchangeId::Mexc, Market::Spot), "BTCUSDT").state, Conn::Unsupported);
  EXPECT_EQ(rig.server->ws_connections_total(), 0);
}

}  // namespace
}  // namespace tw::streams
