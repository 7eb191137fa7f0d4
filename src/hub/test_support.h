// Stand-ins for the hub's tests: a temporary data folder, a venue adapter with scripted answers, an
// event recorder, and a hub over them on a virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "adapters/adapter.h"
#include "adapters/venues.h"
#include "fakes/temp_dir.h"
#include "hub/hub.h"
#include "json/json.h"
#include "net/test_support.h"
#include "reliability/limiter.h"
#include "store/db.h"

namespace tw::hub::testing {

// A temporary folder, the same class the store's tests use.
using TempDir = fakes::TempDir;

using net::testing::eventually;

// Lists the symbols given to it (perpetual metadata); recent trades come from `trades`.
class FakeVenue final : public adapters::ExchangeAdapter {
 public:
  explicit FakeVenue(types::ExchangeId id) : id_(id) {}
  void list(const std::string& symbol, double tick = 0.1) {
    std::lock_guard lock(mutex_);
    types::SymbolMeta m;
    m.symbol = symbol;
    m.tick_size = tick;
    metas_[symbol] = m;
  }
  void set_recent(types::Market market, adapters::Trades trades) {
    std::lock_guard lock(mutex_);
    recent_[market] = std::move(trades);
  }
  int meta_calls() const {
    std::lock_guard lock(mutex_);
    return meta_calls_;
  }

  types::ExchangeId id() const override { return id_; }
  std::string map_symbol(types::Market, std::string_view s) const override { return std::string(s); }
  adapters::Async<types::SymbolMeta> symbol_meta(types::Market market, std::string symbol,
                                                 reliability::Prio) override {
    std::lock_guard lock(mutex_);
    ++meta_calls_;
    if (offline_) co_return fail(*offline_);
    auto it = metas_.find(symbol);
    // The venues' own "no such market" answers.
    if (market != types::Market::Perp || it == metas_.end()) co_return fail(unknown_prefix() + symbol);
    co_return it->second;
  }
  // Every metadata request fails with `why` (a network or HTTP failure), or answers again.
  void set_offline(std::optional<std::string> why) {
    std::lock_guard lock(mutex_);
    offline_ = std::move(why);
  }
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market, std::vector<std::string>,
                                                        adapters::EventSender) override {
    co_return std::unexpected(Error("not supported", ErrorCode::NotSupported));
  }
  adapters::Async<adapters::Trades> recent_trades(types::Market market, std::string, int64_t, int64_t,
                                                  reliability::Prio) override {
    std::lock_guard lock(mutex_);
    auto it = recent_.find(market);
    if (it == recent_.end()) co_return fail("no trades");
    co_return it->second;
  }
  adapters::Async<std::vector<types::Candle>> klines(std::string, std::string, int64_t, int64_t,
                                                     reliability::Prio) override {
    co_return fail("no klines");
  }
  adapters::Async<types::OiPoint> open_interest(std::string, reliability::Prio) override { co_return fail("no oi"); }
  adapters::Async<types::FundingPoint> funding_rate(std::string, reliability::Prio) override {
    co_return fail("no funding");
  }

 private:
  types::ExchangeId id_;
  mutable std::mutex mutex_;
  std::map<std::string, types::SymbolMeta> metas_;
  std::map<types::Market, adapters::Trades> recent_;
  int meta_calls_ = 0;
  std::optional<std::string> offline_;

  std::string unknown_prefix() const {
    switch (id_) {
      case types::ExchangeId::Binance: return std::string(adapters::kBinanceUnknown);
      case types::ExchangeId::Bybit: return std::string(adapters::kBybitUnknown);
      case types::ExchangeId::Okx: return std::string(adapters::kOkxUnknown);
      default: return std::string(types::exchange_name(id_)) + ": unknown ";
    }
  }
};

struct Events {
  void record(std::string_view name, const nlohmann::json& payload) {
    std::lock_guard lock(mutex);
    seen.emplace_back(std::string(name), payload);
  }
  std::vector<nlohmann::json> named(const std::string& name) const {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [n, p] : seen)
      if (n == name) out.push_back(p);
    return out;
  }
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> seen;
};

inline types::NormalizedTrade trade(const std::string& symbol, double px, double sz, int64_t ts, int64_t id,
                                    bool buyer_maker = false,
                                    types::ExchangeId ex = types::ExchangeId::Binance,
                                    types::Market market = types::Market::Perp) {
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = px;
  t.size = sz;
  t.ts = ts;
  t.id = id;
  t.is_buyer_maker = buyer_maker;
  t.exchange = ex;
  t.market = market;
  return t;
}

// A hub over eight venues of type Venue (one per exchange) on a virtual clock, its data in `dir`,
// with no stream supervision and no pollers; `tune` sets the periods of the hub's own timers.
template <class Venue>
struct VenueRig {
  VenueRig(const std::filesystem::path& dir, int64_t start_ms, std::vector<std::string> restore_list,
           const std::function<void(HubDeps&)>& tune)
      : clock(start_ms), restore(std::move(restore_list)) {
    adapters::Adapters::List list;
    for (types::ExchangeId id : types::kAllExchanges) {
      venues[static_cast<size_t>(id)] = std::make_shared<Venue>(id);
      list[static_cast<size_t>(id)] = venues[static_cast<size_t>(id)];
    }
    auto made_rest = reliability::Rest::create({}, clock);
    rest = *made_rest;
    HubDeps deps;
    deps.data_dir = dir;
    deps.emit = [this](std::string_view name, const nlohmann::json& p) { events.record(name, p); };
    deps.runtime = &runtime;
    deps.clock = &clock;
    deps.rest = rest;
    deps.adapters = *adapters::Adapters::from(list);
    deps.config.supervise_streams = false;
    deps.config.run_pollers = false;
    deps.config.restore_pause_ms = 0;
    deps.restore_symbols = [this] { return restore; };
    tune(deps);
    auto made = Hub::create(std::move(deps));
    if (!made) throw std::runtime_error(made.error().message);
    hub = *made;
  }
  ~VenueRig() {
    hub->stop();
    hub.reset();
    rt.reset();  // ends the tasks that still run before the clock and the venues go
  }
  Venue& venue(types::ExchangeId id) { return *venues[static_cast<size_t>(id)]; }
  // Waits until the symbol's replay has ended.
  bool replayed(const std::string& symbol) {
    return eventually([&] {
      // Compared as text: g++ 12, optimizing, takes the JSON comparison's binary branch for a read
      // past the string (-Warray-bounds) where there is none.
      for (const auto& e : events.named("replayed"))
        if (const auto& s = e["symbol"]; s.is_string() && s.get_ref<const std::string&>() == symbol) return true;
      return false;
    });
  }

  std::unique_ptr<net::Runtime> rt = std::make_unique<net::Runtime>(net::RuntimeConfig{2, 2});
  net::Runtime& runtime = *rt;
  base::VirtualClock clock;
  Events events;
  std::vector<std::string> restore;
  std::shared_ptr<reliability::Rest> rest;
  std::array<std::shared_ptr<Venue>, 8> venues;
  std::shared_ptr<Hub> hub;
};

// A hub with eight fake venues on a virtual clock, its data in a temporary folder.
struct HubRig : VenueRig<FakeVenue> {
  // `listed`: symbols the fake Binance lists before the hub starts (a restored watch list needs them
  // from its first look-up on).
  // `more`: further changes to the hub's parts.
  explicit HubRig(const std::filesystem::path& dir, std::vector<std::string> restore_list = {},
                  int64_t start_ms = 1'700'000'000'000, std::vector<std::string> listed = {},
                  const std::function<void(HubDeps&)>& more = {})
      : VenueRig(dir, start_ms, std::move(restore_list), [listed, &more](HubDeps& deps) {
          if (auto* binance = dynamic_cast<FakeVenue*>(deps.adapters->get(types::ExchangeId::Binance).get()))
            for (const auto& s : listed) binance->list(s);
          deps.config.gate_open_ms = 1'000'000'000;
          deps.config.housekeeping_ms = 1'000'000'000;
          deps.config.emit_period_ms = 1'000'000'000;
          if (more) more(deps);
        }) {}
  Result<types::SymbolMeta> add(const std::string& symbol) { return runtime.block_on(hub->add_symbol(symbol)); }
};

}  // namespace tw::hub::testing
