// Recovery after a dropped socket on every venue and market, through the hub, its stream supervision
// and backfills, with the venue's real adapter against its loopback fake. The fake keeps trading while
// its stream is down and serves those trades on its REST trades path in the venue's recorded shapes.
// After the reconnect every trade the fake made is in the symbol's flow exactly once: the count and
// the taker buy and sell volume; also when the socket drops before the symbol's first trade. Where the venue's latest-trades page cannot reach back over the
// outage, the trades it holds are added once each and the row says the gap was not recoverable.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/venue_binance.h"
#include "adapters/venue_bitget.h"
#include "adapters/venue_bybit.h"
#include "adapters/venue_gate.h"
#include "adapters/venue_htx.h"
#include "adapters/venue_kucoin.h"
#include "adapters/venue_mexc.h"
#include "adapters/venue_okx.h"
#include "fakes/binance_fake.h"
#include "fakes/bitget_fake.h"
#include "fakes/bybit_fake.h"
#include "fakes/gate_fake.h"
#include "fakes/htx_fake.h"
#include "fakes/kucoin_fake.h"
#include "fakes/mexc_fake.h"
#include "fakes/okx_fake.h"
#include "hub/test_support.h"
#include "json/json.h"

namespace tw::hub {
namespace {

using namespace std::chrono_literals;
using fakes::MadeTrade;
using testing::eventually;
using types::ExchangeId;
using types::Market;

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// One venue fake behind the operations the test drives, and the venue's adapter pointed at it.
struct Venue {
  std::shared_ptr<void> keep;
  std::function<size_t(bool spot, MadeTrade)> make;
  std::function<std::vector<MadeTrade>(bool spot)> made;
  std::vector<fakes::FakeServer*> streams;  // the servers whose sockets go down
  std::shared_ptr<adapters::ExchangeAdapter> adapter;
  bool subscribes_in_url = false;  // Binance: the address names the streams, no message is sent
};

// The stream reports itself connected once its subscribe messages are sent; the venue streams a
// symbol only from when it has read them. Every socket accepted so far has been heard subscribing.
bool every_socket_subscribed(const Venue& v) {
  if (v.subscribes_in_url) return true;
  int accepted = 0;
  int subscribes = 0;
  for (const fakes::FakeServer* server : v.streams) {
    accepted += server->ws_connections_total();
    for (const auto& frame : server->ws_frames()) {
      std::string text = frame.payload;
      for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (frame.kind == fakes::WsReceived::Kind::text && text.find("sub") != std::string::npos) ++subscribes;
    }
  }
  return subscribes >= accepted;
}

std::shared_ptr<reliability::Rest> rest() {
  auto r = reliability::Rest::create({}, base::system_clock());
  return r ? *r : nullptr;
}

template <class Fake>
Venue venue_of(std::shared_ptr<Fake> fake, std::vector<fakes::FakeServer*> streams,
               std::shared_ptr<adapters::ExchangeAdapter> adapter) {
  fake->stream_made_trades_only();
  Venue v;
  v.make = [fake](bool spot, MadeTrade t) { return fake->make_trade(spot, std::move(t)); };
  v.made = [fake](bool spot) { return fake->tape(spot).all(); };
  v.streams = std::move(streams);
  v.adapter = std::move(adapter);
  v.keep = std::move(fake);
  return v;
}

// The fake Binance lists its recorded perpetual; the same record stands for BTCUSDT here.
void list_btc(fakes::BinanceFake& fake) {
  auto doc = nlohmann::json::parse(fakes::fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  auto btc = doc["symbols"].at(0);
  btc["symbol"] = "BTCUSDT";
  btc["pair"] = "BTCUSDT";
  btc["baseAsset"] = "BTC";
  doc["symbols"].push_back(btc);
  fake.server().route("GET", "/fapi/v1/exchangeInfo", fakes::HttpReply::json(doc.dump()));
}

Venue binance() {
  auto fake = std::make_shared<fakes::BinanceFake>();
  fake->set_streams(fakes::WsRoute{});
  list_btc(*fake);
  adapters::binance::BinanceConfig config;
  config.fapi_base = config.spot_base = fake->rest_base();
  config.fstream_base = config.stream_base = fake->ws_base();
  auto adapter = std::make_shared<adapters::binance::Binance>(rest(), config);
  Venue v;
  v.make = [fake](bool spot, MadeTrade t) { return fake->make_trade(spot, std::move(t)); };
  v.made = [fake](bool spot) { return fake->tape(spot).all(); };
  v.streams = {&fake->server()};
  v.adapter = adapter;
  v.subscribes_in_url = true;
  v.keep = fake;
  return v;
}

Venue bybit() {
  auto fake = std::make_shared<fakes::BybitFake>();
  adapters::bybit::BybitConfig config;
  config.rest_base = fake->rest_base();
  config.ws_base = fake->ws_base();
  Venue v;
  v.make = [fake](bool spot, MadeTrade t) { return fake->make_trade(spot, std::move(t)); };
  v.made = [fake](bool spot) { return fake->tape(spot).all(); };
  v.streams = {&fake->server()};
  v.adapter = std::make_shared<adapters::bybit::Bybit>(rest(), config);
  v.keep = fake;
  return v;
}

Venue okx() {
  auto fake = std::make_shared<fakes::OkxFake>();
  adapters::okx::OkxConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  return venue_of(fake, {&fake->server()}, std::make_shared<adapters::okx::Okx>(rest(), config));
}

Venue bitget() {
  auto fake = std::make_shared<fakes::BitgetFake>();
  adapters::tier2::BitgetConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  return venue_of(fake, {&fake->server()}, std::make_shared<adapters::tier2::Bitget>(rest(), config));
}

Venue gate() {
  auto fake = std::make_shared<fakes::GateFake>();
  adapters::tier2::GateConfig config;
  config.rest_base = fake->rest_base();
  config.spot_ws_url = fake->spot_ws_url();
  config.futures_ws_url = fake->futures_ws_url();
  return venue_of(fake, {&fake->server()}, std::make_shared<adapters::tier2::Gate>(rest(), config));
}

Venue mexc() {
  auto fake = std::make_shared<fakes::MexcFake>();
  fake->stream_made_trades_only();
  adapters::tier2::MexcConfig config;
  config.rest_base = fake->rest_base();
  config.ws_url = fake->ws_url();
  Venue v;
  v.make = [fake](bool spot, MadeTrade t) { return fake->make_trade(spot, std::move(t)); };
  v.made = [fake](bool) { return fake->tape().all(); };
  v.streams = {&fake->server()};
  v.adapter = std::make_shared<adapters::tier2::Mexc>(rest(), config);
  v.keep = fake;
  return v;
}

Venue htx() {
  auto fake = std::make_shared<fakes::HtxFake>();
  adapters::tier2::HtxConfig config;
  config.spot_rest_base = config.swap_rest_base = fake->rest_base();
  config.spot_ws_url = fake->spot_ws_url();
  config.swap_ws_url = fake->swap_ws_url();
  return venue_of(fake, {&fake->server()}, std::make_shared<adapters::tier2::Htx>(rest(), config));
}

Venue kucoin() {
  auto fake = std::make_shared<fakes::KucoinFake>();
  adapters::tier2::KucoinConfig config;
  config.spot_base = fake->spot_base();
  config.futures_base = fake->futures_base();
  return venue_of(fake, {&fake->spot(), &fake->futures()}, std::make_shared<adapters::tier2::Kucoin>(rest(), config));
}

struct Case {
  const char* name;
  ExchangeId venue;
  Market market;
  std::function<Venue()> make;
  double unit;       // base units per size unit of the venue's trades (its contract size)
  size_t page = 0;   // for a gap case: the most trades the venue's latest-trades page holds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What the flow holds from one source.
struct Held {
  uint64_t count = 0;
  double buy = 0;
  double sell = 0;
};

Held held(const Hub& hub, types::SourceId src) {
  Held h;
  auto shared = hub.flow("BTCUSDT");
  if (!shared) return h;
  std::lock_guard lock(shared->mutex);
  for (const auto& [start, bin] : shared->flow.bins()) {
    for (const auto& stat : bin.source_stats) {
      if (stat.src != src) continue;
      h.count += stat.trade_count;
      h.buy += stat.buy_vol;
      h.sell += stat.sell_vol;
    }
  }
  return h;
}

Held expected(const std::vector<MadeTrade>& trades, double unit) {
  Held h;
  for (const MadeTrade& t : trades) {
    ++h.count;
    (t.taker_sells ? h.sell : h.buy) += std::stod(t.size) * unit;
  }
  return h;
}

void expect_same(const Held& got, const Held& want) {
  EXPECT_EQ(got.count, want.count);
  EXPECT_NEAR(got.buy, want.buy, 1e-9 * std::max(1.0, want.buy));
  EXPECT_NEAR(got.sell, want.sell, 1e-9 * std::max(1.0, want.sell));
}

// The k-th trade the test makes: a few prices, sizes and sides in turn, stamped now.
MadeTrade nth_trade(int k, int64_t ts_ms) {
  MadeTrade t;
  t.ts_ms = ts_ms;
  t.price = std::to_string(65000 + k % 7) + ".5";
  t.size = std::to_string(1 + k % 3);
  t.taker_sells = k % 3 == 1;
  return t;
}

// The hub over the venue under test and stand-ins for the seven others (Binance's lists BTCUSDT, none
// streams or holds trades), with the gate open at once and short back-offs.
struct Rig {
  Rig(const Case& c, Venue v) : venue(std::move(v)) {
    adapters::Adapters::List list;
    for (ExchangeId id : types::kAllExchanges) {
      if (id == c.venue) {
        list[static_cast<size_t>(id)] = venue.adapter;
        continue;
      }
      auto stand_in = std::make_shared<testing::FakeVenue>(id);
      if (id == ExchangeId::Binance) stand_in->list("BTCUSDT");
      stand_in->set_recent(Market::Perp, {});
      stand_in->set_recent(Market::Spot, {});
      list[static_cast<size_t>(id)] = stand_in;
    }
    HubDeps deps;
    deps.data_dir = dir.path();
    deps.emit = [](std::string_view, const nlohmann::json&) {};
    deps.runtime = &runtime;
    deps.rest = rest();
    deps.adapters = *adapters::Adapters::from(list);
    deps.config.run_pollers = false;
    deps.config.gate_open_ms = 0;
    deps.config.housekeeping_ms = 1'000'000'000;
    deps.config.restore_pause_ms = 0;
    deps.config.supervisor.venue_stagger_ms = 0;
    deps.config.supervisor.socket_gap_ms = 0;
    deps.config.supervisor.backoff_start_ms = 50;
    deps.config.supervisor.backoff_max_ms = 200;
    deps.config.supervisor.backoff_extra_ms = 0;
    deps.config.supervisor.backoff_spread_ms = 0;
    deps.restore_symbols = [] { return std::vector<std::string>{}; };
    auto made = Hub::create(std::move(deps));
    if (!made) throw std::runtime_error(made.error().message);
    hub = *made;
  }
  ~Rig() {
    hub->stop();
    hub.reset();
    rt.reset();
  }
  std::optional<streams::Health> row(types::SourceId src) const {
    for (const auto& r : hub->health().snapshot())
      if (r.src == src && r.symbol == "BTCUSDT") return r;
    return std::nullopt;
  }
  void stream_down(bool down) {
    for (auto* server : venue.streams) server->ws_outage(down);
  }

  testing::TempDir dir;
  Venue venue;
  std::unique_ptr<net::Runtime> rt = std::make_unique<net::Runtime>(net::RuntimeConfig{2, 2});
  net::Runtime& runtime = *rt;
  std::shared_ptr<Hub> hub;
};

// A thread making a trade every 150 ms, every fourth time two identical prints in one millisecond
// (two real fills: the venues without trade ids must count both).
class Trading {
 public:
  explicit Trading(Venue& v, bool spot) : thread_([this, &v, spot] {
      for (int k = 0; !stop_; ++k) {
        const int64_t now = wall_ms();
        v.make(spot, nth_trade(k, now));
        if (k % 4 == 3) v.make(spot, nth_trade(k, now));
        made_ += 1 + (k % 4 == 3);
        std::this_thread::sleep_for(150ms);
      }
    }) {}
  ~Trading() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int made() const { return made_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> made_{0};
  std::thread thread_;
};

class Recovery : public ::testing::TestWithParam<Case> {};

TEST_P(Recovery, EveryTradeMadeWhileTheSocketWasDownIsInTheFlowOnce) {
  const Case& c = GetParam();
  const bool spot = c.market == Market::Spot;
  const types::SourceId src = types::source_id(c.venue, c.market);
  Rig rig(c, c.make());
  auto added = rig.runtime.block_on(rig.hub->add_symbol("BTCUSDT"));
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_TRUE(within(20s, [&] {
    auto r = rig.row(src);
    return r && r->state == streams::Conn::Live;
  })) << "the stream never connected";
  ASSERT_TRUE(within(20s, [&] { return every_socket_subscribed(rig.venue); })) << "the venue never heard the subscribe";

  {
    Trading trading(rig.venue, spot);
    ASSERT_TRUE(within(20s, [&] { return held(*rig.hub, src).count >= 5; })) << "no live trades";
    const uint32_t reconnects = rig.row(src)->reconnects;

    rig.stream_down(true);
    std::this_thread::sleep_for(2s);  // the venue trades on
    rig.stream_down(false);
    ASSERT_TRUE(within(30s, [&] {
      auto r = rig.row(src);
      return r && r->reconnects > reconnects && r->backfilled > 0 && r->state == streams::Conn::Live;
    })) << "no backfill after the reconnect: " << streams::health_json(*rig.row(src)).dump();
    std::this_thread::sleep_for(1s);  // and trades on after it
  }

  const auto made = rig.venue.made(spot);
  const Held want = expected(made, c.unit);
  ASSERT_TRUE(within(20s, [&] { return held(*rig.hub, src).count >= want.count; }))
      << held(*rig.hub, src).count << " of " << want.count << " trades";
  std::this_thread::sleep_for(300ms);  // nothing more may come
  expect_same(held(*rig.hub, src), want);
  const auto row = rig.row(src);
  EXPECT_EQ(row->state, streams::Conn::Live);
  EXPECT_EQ(row->note, "");
}

// The socket drops before its symbol's first trade while the venue trades: the window from the
// session's connect time is fetched back at the reconnect.
TEST_P(Recovery, ASocketThatDropsBeforeItsFirstTradeGetsItsReconnectWindowBack) {
  const Case& c = GetParam();
  const bool spot = c.market == Market::Spot;
  const types::SourceId src = types::source_id(c.venue, c.market);
  Rig rig(c, c.make());
  auto added = rig.runtime.block_on(rig.hub->add_symbol("BTCUSDT"));
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_TRUE(within(20s, [&] {
    auto r = rig.row(src);
    return r && r->state == streams::Conn::Live;
  })) << "the stream never connected";
  ASSERT_TRUE(within(20s, [&] { return every_socket_subscribed(rig.venue); })) << "the venue never heard the subscribe";
  const uint32_t reconnects = rig.row(src)->reconnects;

  {
    rig.stream_down(true);
    Trading trading(rig.venue, spot);
    ASSERT_TRUE(within(20s, [&] { return trading.made() >= 8; }));  // the venue trades while the socket is down
    rig.stream_down(false);
    ASSERT_TRUE(within(30s, [&] {
      auto r = rig.row(src);
      return r && r->reconnects > reconnects && r->backfilled > 0 && r->state == streams::Conn::Live;
    })) << "the window was not fetched back: " << streams::health_json(*rig.row(src)).dump();
    std::this_thread::sleep_for(1s);  // and trades on after it
  }

  const auto made = rig.venue.made(spot);
  const Held want = expected(made, c.unit);
  ASSERT_TRUE(within(20s, [&] { return held(*rig.hub, src).count >= want.count; }))
      << held(*rig.hub, src).count << " of " << want.count << " trades";
  std::this_thread::sleep_for(300ms);  // nothing more may come
  expect_same(held(*rig.hub, src), want);
  EXPECT_EQ(rig.row(src)->note, "");
}

INSTANTIATE_TEST_SUITE_P(
    Venues, Recovery,
    ::testing::Values(Case{"BinancePerp", ExchangeId::Binance, Market::Perp, binance, 1},
                      Case{"BinanceSpot", ExchangeId::Binance, Market::Spot, binance, 1},
                      Case{"BybitPerp", ExchangeId::Bybit, Market::Perp, bybit, 1},
                      Case{"BybitSpot", ExchangeId::Bybit, Market::Spot, bybit, 1},
                      Case{"OkxPerp", ExchangeId::Okx, Market::Perp, okx, 0.01},
                      Case{"OkxSpot", ExchangeId::Okx, Market::Spot, okx, 1},
                      Case{"BitgetPerp", ExchangeId::Bitget, Market::Perp, bitget, 1},
                      Case{"BitgetSpot", ExchangeId::Bitget, Market::Spot, bitget, 1},
                      Case{"GatePerp", ExchangeId::Gate, Market::Perp, gate, 10},
                      Case{"GateSpot", ExchangeId::Gate, Market::Spot, gate, 1},
                      Case{"MexcPerp", ExchangeId::Mexc, Market::Perp, mexc, 0.0001},
                      Case{"HtxPerp", ExchangeId::Htx, Market::Perp, htx, 0.001},
                      Case{"HtxSpot", ExchangeId::Htx, Market::Spot, htx, 1},
                      Case{"KucoinPerp", ExchangeId::Kucoin, Market::Perp, kucoin, 0.001},
                      Case{"KucoinSpot", ExchangeId::Kucoin, Market::Spot, kucoin, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// More trades during the outage than the venue's latest-trades page holds: the page is added once,
// the older part of the hole stays missing, and the row says so.
class RecoveryGap : public ::testing::TestWithParam<Case> {};

TEST_P(RecoveryGap, APageThatCannotReachBackLeavesTheRowStaleAndAddsItsTradesOnce) {
  const Case& c = GetParam();
  const bool spot = c.market == Market::Spot;
  const types::SourceId src = types::source_id(c.venue, c.market);
  Rig rig(c, c.make());
  auto added = rig.runtime.block_on(rig.hub->add_symbol("BTCUSDT"));
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_TRUE(within(20s, [&] {
    auto r = rig.row(src);
    return r && r->state == streams::Conn::Live;
  })) << "the stream never connected";
  ASSERT_TRUE(within(20s, [&] { return every_socket_subscribed(rig.venue); })) << "the venue never heard the subscribe";

  int k = 0;
  auto make = [&](int n) {
    for (int i = 0; i < n; ++i) rig.venue.make(spot, nth_trade(k++, wall_ms()));
  };
  make(5);
  ASSERT_TRUE(within(20s, [&] { return held(*rig.hub, src).count >= 5; })) << "no live trades";

  rig.stream_down(true);
  std::this_thread::sleep_for(2s);  // the burst lies well after the last trade seen
  make(static_cast<int>(c.page) + 30);
  rig.stream_down(false);
  ASSERT_TRUE(within(30s, [&] {
    auto r = rig.row(src);
    return r && r->state == streams::Conn::Stale && r->backfilled > 0;
  })) << "the row after the reconnect: " << streams::health_json(*rig.row(src)).dump();
  EXPECT_EQ(rig.row(src)->note, "gap not fully recoverable via REST");
  EXPECT_EQ(rig.row(src)->backfilled, c.page);

  make(5);
  const auto made = rig.venue.made(spot);
  std::vector<MadeTrade> reachable(made.begin(), made.begin() + 5);
  reachable.insert(reachable.end(), made.end() - 5 - static_cast<std::ptrdiff_t>(c.page), made.end());
  const Held want = expected(reachable, c.unit);
  ASSERT_TRUE(within(20s, [&] { return held(*rig.hub, src).count >= want.count; }))
      << held(*rig.hub, src).count << " of " << want.count << " trades";
  std::this_thread::sleep_for(300ms);
  expect_same(held(*rig.hub, src), want);
}

INSTANTIATE_TEST_SUITE_P(
    Venues, RecoveryGap,
    ::testing::Values(Case{"BybitSpot", ExchangeId::Bybit, Market::Spot, bybit, 1, 60},
                      Case{"BitgetPerp", ExchangeId::Bitget, Market::Perp, bitget, 1, 100},
                      Case{"MexcPerp", ExchangeId::Mexc, Market::Perp, mexc, 0.0001, 100},
                      Case{"KucoinPerp", ExchangeId::Kucoin, Market::Perp, kucoin, 0.001, 100}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::hub
