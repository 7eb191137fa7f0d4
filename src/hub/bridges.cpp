/*
 * Adapts the hub to three neighbour interfaces: the pollers' host, the alert engine's live data
 * and the statistics sources. Each is a small class that holds a shared pointer to the hub and
 * forwards calls to it. The three factories at the end are the only way to make them outside this
 * file. Most members forward straight to the hub's store, gateway or latest values. The funding
 * view joins each venue's funding with its open interest, and the statistics view always asks the
 * Binance adapter and refreshes the traditional classes before reading them.
 */
#include "hub/bridges.h"

#include "hub/hub.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "tradfi/classes.h"
#include "tradfi/refresh.h"

namespace tw::hub {

namespace {

// rest() and db() dereference the hub's pointers, so the hub must hold both before these are used.
class PollerHost final : public pollers::Host {
 public:
  explicit PollerHost(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  std::vector<std::string> watchlist() const override { return hub_->watchlist(); }
  const adapters::Adapters& adapters() const override { return hub_->adapters(); }
  reliability::Rest& rest() override { return *hub_->rest(); }
  store::Db& db() override { return *hub_->db(); }
  pollers::Latest& latest() override { return hub_->latest(); }

 private:
  std::shared_ptr<Hub> hub_;
};

class AlertData final : public alerts::LiveData {
 public:
  explicit AlertData(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  aggregate::FlowRef flow(std::string_view symbol) const override { return hub_->flow(std::string(symbol)); }
  std::vector<alerts::VenueFunding> funding(std::string_view symbol) const override {
    std::vector<alerts::VenueFunding> out;
    // One entry per funding record of the symbol; oi_usd is set only when the latest values hold
    // open interest for that venue.
    for (const auto& f : hub_->latest().funding_of(symbol)) {
      alerts::VenueFunding v;
      v.exchange = f.exchange;
      v.rate = f.rate;
      v.interval_h = f.interval_h;
      if (auto oi = hub_->latest().oi(symbol, f.exchange)) v.oi_usd = oi->usd;
      out.push_back(v);
    }
    return out;
  }
  // Read from the settings on every call, not kept at construction.
  int64_t session_off_ms() const override { return hub_->settings().session_off_ms; }

 private:
  std::shared_ptr<Hub> hub_;
};

class StatsSources final : public stats::Sources {
 public:
  explicit StatsSources(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Clock& clock() override { return hub_->clock(); }
  net::Runtime& runtime() override { return hub_->runtime(); }
  reliability::Rest& rest() override { return *hub_->rest(); }
  store::Db& db() override { return *hub_->db(); }
  // Always asks the Binance adapter, whatever the symbol's venues.
  net::Task<Result<double>> funding_interval_h(std::string symbol, reliability::Prio prio) override {
    auto binance = hub_->adapters().get(types::ExchangeId::Binance);
    auto got = co_await binance->funding_interval_h(std::move(symbol), prio);
    co_return got;
  }
  net::Task<Result<std::optional<adapters::Positioning>>> fetch_positioning(std::string symbol,
                                                                           reliability::Prio prio) override {
    auto binance = hub_->adapters().get(types::ExchangeId::Binance);
    auto got = co_await binance->positioning(std::move(symbol), prio);
    co_return got;
  }
  std::vector<types::OiPoint> latest_oi(std::string_view symbol) override { return hub_->latest().oi_of(symbol); }
  std::optional<adapters::Positioning> latest_positioning(std::string_view symbol) override {
    return hub_->latest().positioning(symbol);
  }
  void set_latest_positioning(std::string_view symbol, const adapters::Positioning& record) override {
    hub_->latest().put_positioning(symbol, record);
  }
  std::optional<stats::CachedValue> cached(std::string_view key) override { return hub_->cached(key); }
  void put_cached(std::string_view key, stats::CachedValue value) override {
    hub_->put_cached(key, std::move(value));
  }
  // The cached class is read once the refresh is done, whatever the refresh gave back.
  net::Task<std::optional<std::string>> traditional_class(std::string symbol, reliability::Prio prio) override {
    co_await tradfi::refresh(*hub_->rest(), prio);
    co_return tradfi::class_cached(symbol);
  }

 private:
  std::shared_ptr<Hub> hub_;
};

}  // namespace

// Each call makes a new view over the given hub.
std::shared_ptr<pollers::Host> poller_host(std::shared_ptr<Hub> hub) {
  return std::make_shared<PollerHost>(std::move(hub));
}
std::shared_ptr<const alerts::LiveData> alert_data(std::shared_ptr<Hub> hub) {
  return std::make_shared<AlertData>(std::move(hub));
}
std::shared_ptr<stats::Sources> stats_sources(std::shared_ptr<Hub> hub) {
  return std::make_shared<StatsSources>(std::move(hub));
}

}  // namespace tw::hub
