// Every venue that counts perpetual sizes in contracts, against its loopback fake: the metadata gives
// the contract size as the venue lists it (0 where it is no size), and only a usable size is kept for
// the trades (a fresh adapter per case, so an earlier entry cannot mask a skipped write); recent trades
// come converted to base units, ask the metadata once, and keep the start-time bound.
#include "adapters/venue_gate.h"
#include "adapters/venue_htx.h"
#include "adapters/venue_kucoin.h"
#include "adapters/venue_mexc.h"
#include "adapters/venue_okx.h"

#include "adapters/helpers.h"
#include "adapters/test_support.h"
#include "fakes/gate_fake.h"
#include "fakes/htx_fake.h"
#include "fakes/kucoin_fake.h"
#include "fakes/mexc_fake.h"
#include "fakes/okx_fake.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tw::adapters {
namespace {

using reliability::Prio;
using types::Market;

// What one perpetual metadata call left behind.
struct Probe {
  Result<types::SymbolMeta> meta;
  std::optional<double> cached;
  std::string target;  // the request it made
  std::string symbol;  // the one asked for
};

template <class Adapter, class Config>
Probe probe(net::Runtime& rt, Config config, fakes::FakeServer& server, const std::string& symbol) {
  Adapter adapter(testing::system_rest(), config);
  Probe p{rt.block_on(adapter.symbol_meta(Market::Perp, symbol, Prio::live)), std::nullopt, {}, symbol};
  p.cached = adapter.cached_contract_size(symbol);
  if (!server.requests().empty()) p.target = server.requests().back().target;
  return p;
}

struct SizeCase {
  const char* listed;  // as the fake lists it (a JSON text for HTX; "" for none)
  double meta_size;
  std::optional<double> cached;
};

struct VenueCase {
  const char* name;
  std::function<Probe(net::Runtime&, const char* listed)> run;
  std::vector<SizeCase> sizes;
  std::string target;
  double tick;
  uint32_t precision;
  bool lot_is_size;  // the venue trades whole contracts: its lot is one contract
};

void PrintTo(const VenueCase& c, std::ostream* os) { *os << c.name; }

const VenueCase kCases[] = {
    {"okx",
     [](net::Runtime& rt, const char* listed) {
       fakes::OkxFake venue;
       venue.list_swap("BTC-USDT-SWAP", listed);
       okx::OkxConfig config;
       config.rest_base = venue.rest_base();
       return probe<okx::Okx>(rt, config, venue.server(), "BTCUSDT");
     },
     {{"0.01", 0.01, 0.01}, {"", 0, std::nullopt}, {"0", 0, std::nullopt}, {"-2", 0, std::nullopt},
      {"x", 0, std::nullopt}, {"1e999", 0, std::nullopt}},
     "/api/v5/public/instruments?instType=SWAP&instId=BTC-USDT-SWAP", 0.1, 1, false},
    {"gate",
     [](net::Runtime& rt, const char* listed) {
       fakes::GateFake venue;
       venue.list_contract("BTC_USDT", listed);
       tier2::GateConfig config;
       config.rest_base = venue.rest_base();
       return probe<tier2::Gate>(rt, config, venue.server(), "BTCUSDT");
     },
     {{"10", 10, 10}, {"0.0001", 0.0001, 0.0001}, {"0", 0, std::nullopt}, {"-1", 0, std::nullopt},
      {"", 0, std::nullopt}},
     "/api/v4/futures/usdt/contracts/BTC_USDT", 0.0001, 4, true},
    {"mexc",
     [](net::Runtime& rt, const char* listed) {
       fakes::MexcFake venue;
       venue.list_contract("ETH_USDT", listed);
       tier2::MexcConfig config;
       config.rest_base = venue.rest_base();
       return probe<tier2::Mexc>(rt, config, venue.server(), "ETHUSDT");
     },
     {{"0.0001", 0.0001, 0.0001}, {"", 0, std::nullopt}, {"0", 0, std::nullopt}, {"-2", 0, std::nullopt}},
     "/api/v1/contract/detail?symbol=ETH_USDT", 0.5, 2, false},
    {"htx",
     [](net::Runtime& rt, const char* listed) {
       fakes::HtxFake venue;
       venue.list_swap("BTC-USDT", listed);
       tier2::HtxConfig config;
       config.swap_rest_base = venue.rest_base();
       return probe<tier2::Htx>(rt, config, venue.server(), "BTCUSDT");
     },
     {{"0.001", 0.001, 0.001}, {"\"0.5\"", 0.5, 0.5}, {"0", 0, std::nullopt}, {"-2", 0, std::nullopt},
      {"null", 0, std::nullopt}},
     "/linear-swap-api/v1/swap_contract_info?contract_code=BTC-USDT", 0.1, 1, true},
    {"kucoin",
     [](net::Runtime& rt, const char* listed) {
       fakes::KucoinFake venue;
       venue.describe_contract("ETHUSDTM", listed);
       tier2::KucoinConfig config;
       config.spot_base = venue.spot_base();
       config.futures_base = venue.futures_base();
       return probe<tier2::Kucoin>(rt, config, venue.futures(), "ETHUSDT");
     },
     {{"0.001", 0.001, 0.001}, {"", 0, std::nullopt}, {"0", 0, std::nullopt}, {"\"-1\"", 0, std::nullopt}},
     "/api/v1/contracts/ETHUSDTM", 0.1, 1, true},
};

class ContractSizeOfVenue : public ::testing::TestWithParam<VenueCase> {};

TEST_P(ContractSizeOfVenue, MetadataKeepsOnlyAUsableSize) {
  const VenueCase& v = GetParam();
  net::Runtime rt;
  for (const SizeCase& c : v.sizes) {
    const Probe p = v.run(rt, c.listed);
    ASSERT_TRUE(p.meta) << c.listed << ": " << p.meta.error().message;
    EXPECT_EQ(p.meta->contract_size, c.meta_size) << c.listed;
    EXPECT_EQ(p.cached, c.cached) << c.listed;
    if (v.lot_is_size) {
      EXPECT_DOUBLE_EQ(p.meta->lot_size, c.meta_size) << c.listed;
    }
    EXPECT_DOUBLE_EQ(p.meta->tick_size, v.tick) << c.listed;
    EXPECT_EQ(p.meta->price_precision, v.precision) << c.listed;
    EXPECT_EQ(p.target, v.target) << c.listed;
    EXPECT_EQ(p.meta->symbol, p.symbol) << c.listed;
  }
}

INSTANTIATE_TEST_SUITE_P(Venues, ContractSizeOfVenue, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A venue's fake (kept alive by `fake`), the server its trade history is asked on, and its adapter.
struct Rig {
  std::shared_ptr<void> fake;
  fakes::FakeServer* server = nullptr;
  std::shared_ptr<ExchangeAdapter> adapter;
};

template <class Fake, class Adapter, class Config>
Rig rig_of(std::shared_ptr<Fake> fake, fakes::FakeServer& server, Config config) {
  Rig rig;
  rig.server = &server;
  rig.adapter = std::make_shared<Adapter>(testing::system_rest(), config);
  rig.fake = std::move(fake);
  return rig;
}

struct RecentCase {
  const char* name;
  std::function<Rig()> make;
  size_t trades;  // in the recorded answer
  // The oldest trade of it.
  int64_t first_ts;
  double first_size;  // base units
  std::optional<bool> first_maker;
  std::optional<int64_t> first_id;
  std::string target;
  std::string metadata_path;
};

void PrintTo(const RecentCase& c, std::ostream* os) { *os << c.name; }

const RecentCase kRecent[] = {
    {"gate",
     [] {
       auto fake = std::make_shared<fakes::GateFake>();
       tier2::GateConfig config;
       config.rest_base = fake->rest_base();
       return rig_of<fakes::GateFake, tier2::Gate>(fake, fake->server(), config);
     },
     1, 1514764800000, 1000, true, std::nullopt,  // "-100" contracts of 10, times in seconds
     "/api/v4/futures/usdt/trades?contract=BTC_USDT&limit=1000", "/api/v4/futures/usdt/contracts/BTC_USDT"},
    {"mexc",
     [] {
       auto fake = std::make_shared<fakes::MexcFake>();
       tier2::MexcConfig config;
       config.rest_base = fake->rest_base();
       return rig_of<fakes::MexcFake, tier2::Mexc>(fake, fake->server(), config);
     },
     2, 1609831234759, 15 * 0.0001, true, std::nullopt, "/api/v1/contract/deals/BTC_USDT?limit=100",
     "/api/v1/contract/detail"},
    {"htx",
     [] {
       auto fake = std::make_shared<fakes::HtxFake>();
       tier2::HtxConfig config;
       config.spot_rest_base = config.swap_rest_base = fake->rest_base();
       return rig_of<fakes::HtxFake, tier2::Htx>(fake, fake->server(), config);
     },
     1, 0, 0.002, std::nullopt, 1314767870000,  // the recorded answer carries the quantity in base units
     "/linear-swap-ex/market/history/trade?contract_code=BTC-USDT&size=300", "/linear-swap-api/v1/swap_contract_info"},
    {"kucoin",
     [] {
       auto fake = std::make_shared<fakes::KucoinFake>();
       tier2::KucoinConfig config;
       config.spot_base = fake->spot_base();
       config.futures_base = fake->futures_base();
       return rig_of<fakes::KucoinFake, tier2::Kucoin>(fake, fake->futures(), config);
     },
     1, 1710327649901, 0.001, std::nullopt, text_trade_id("1738233312958"), "/api/v1/trade/history?symbol=XBTUSDTM",
     "/api/v1/contracts/XBTUSDTM"},
};

class RecentTradesOfVenue : public ::testing::TestWithParam<RecentCase> {};

TEST_P(RecentTradesOfVenue, ConvertAskTheSizeOnceAndKeepTheTimeBound) {
  const RecentCase& c = GetParam();
  Rig rig = c.make();
  net::Runtime rt;
  // These venues page their recent trades by time only: a start id changes nothing.
  auto all = rt.block_on(rig.adapter->recent_trades(Market::Perp, "BTCUSDT", 99, 0, Prio::backfill));
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), c.trades);
  const types::NormalizedTrade& first = all->front();
  if (c.first_ts) {
    EXPECT_EQ(first.ts, c.first_ts);
  }
  EXPECT_DOUBLE_EQ(first.size, c.first_size);
  if (c.first_maker) {
    EXPECT_EQ(first.is_buyer_maker, *c.first_maker);
  }
  if (c.first_id) {
    EXPECT_EQ(first.id, *c.first_id);
  }
  EXPECT_EQ(rig.server->requests().back().target, c.target);
  EXPECT_TRUE(std::is_sorted(all->begin(), all->end(), [](const auto& a, const auto& b) { return a.ts < b.ts; }));

  // A start at the newest trade keeps it; one just after gives none. The size was asked once.
  const int64_t newest = all->back().ts;
  auto at_newest = rt.block_on(rig.adapter->recent_trades(Market::Perp, "BTCUSDT", 0, newest, Prio::backfill));
  ASSERT_TRUE(at_newest);
  EXPECT_FALSE(at_newest->empty());
  auto after = rt.block_on(rig.adapter->recent_trades(Market::Perp, "BTCUSDT", 0, newest + 1, Prio::backfill));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  EXPECT_EQ(rig.server->request_count(c.metadata_path), 1u);
}

INSTANTIATE_TEST_SUITE_P(Venues, RecentTradesOfVenue, ::testing::ValuesIn(kRecent),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::adapters
