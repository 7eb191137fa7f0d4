// Stand-ins for this module's tests: a hub that records what supervision tells it, and an adapter whose
// trade stream the test scripts.
#pragma once

#include "adapters/adapter.h"
#include "adapters/test_support.h"
#include "net/test_support.h"
#include "streams/stream_hub.h"

#include <functional>
#include <mutex>

namespace tw::streams::testing {

using net::testing::eventually;

// Hands supervision its own watch, trade channel, reconnect broadcast and health map, and records
// each stream-down report and connect backfill request so tests can read them afterwards.
class StubHub final : public StreamHub {
 public:
  struct Down {
    types::SourceId src;
    std::vector<std::string> symbols;
    // Stays 0 unless the caller passes a time.
    int64_t up_since_ms = 0;
  };
  struct Backfill {
    types::ExchangeId venue;
    types::Market market;
    std::string symbol;
  };

  // The initial watch list; tests change it later through watch.set.
  explicit StubHub(WatchList list = {}) : watch(std::move(list)) {}

  WatchList watchlist() const override { return watch.get(); }
  net::Watch<WatchList> watchlist_watch() const override { return watch; }
  net::BoundedChannel<IngestTrade> trade_channel() const override { return trades; }
  net::Broadcast<std::optional<types::ExchangeId>> reconnect_signal() const override { return reconnect; }
  HealthMap& health() override { return health_map; }

  // Supervision calls these from runtime tasks while the test reads the copies, so both record
  // under the one mutex.
  void note_stream_down(types::SourceId src, const std::vector<std::string>& symbols, int64_t up_since_ms) override {
    std::lock_guard lock(mutex);
    downs.push_back({src, symbols, up_since_ms});
  }
  void queue_connect_backfill(types::ExchangeId venue, types::Market market, const std::string& symbol) override {
    std::lock_guard lock(mutex);
    backfills.push_back({venue, market, symbol});
  }

  // Returns a copy taken under the lock, which the test can then read without holding it.
  std::vector<Down> downs_copy() const {
    std::lock_guard lock(mutex);
    return downs;
  }
  std::vector<Backfill> backfills_copy() const {
    std::lock_guard lock(mutex);
    return backfills;
  }
  // Linear search of a health snapshot; gives a default Health when no row matches, so a missing
  // row shows as an empty symbol.
  Health row(types::SourceId src, const std::string& symbol) {
    for (const auto& h : health_map.snapshot()) {
      if (h.src == src && h.symbol == symbol) return h;
    }
    return Health{};
  }

  net::Watch<WatchList> watch;
  // Same capacity as the hub's real trade channel, so a loop would wait once it is full.
  net::BoundedChannel<IngestTrade> trades{kHubTradeChannelCapacity};
  net::Broadcast<std::optional<types::ExchangeId>> reconnect{16};
  HealthMap health_map;

  mutable std::mutex mutex;
  std::vector<Down> downs;
  std::vector<Backfill> backfills;
};

// An adapter whose run_trade_stream runs the test's script; every call is recorded with the steady time
// of the adapter's clock. The script lives in the adapter, which outlives every call of it.
class ScriptedAdapter final : public adapters::testing::RefusingVenue {
 public:
  using Script = std::function<boost::asio::awaitable<Result<void>>(types::Market, std::vector<std::string>,
                                                                    adapters::EventSender)>;
  struct Call {
    types::Market market;
    std::vector<std::string> symbols;
    int64_t at_ms;
  };

  // Perpetual is always supported and spot only when spot is true, which decides how many
  // controllers run_all starts for this adapter.
  ScriptedAdapter(types::ExchangeId id, base::Clock& clock, Script script, size_t per_socket = 50, bool spot = true)
      : RefusingVenue(id), clock_(clock), script_(std::move(script)), per_socket_(per_socket), spot_(spot) {}

  bool supports(types::Market m) const override { return m == types::Market::Perp || spot_; }
  boost::asio::awaitable<Result<void>> run_trade_stream(types::Market market, std::vector<std::string> symbols,
                                                        adapters::EventSender events) override {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the script runs, so a script that never returns is still counted, stamped
      // with the clock's steady time.
      calls_.push_back({market, symbols, clock_.steady_ms()});
    }
    auto result = co_await script_(market, std::move(symbols), std::move(events));
    co_return result;
  }
  // The chunk size controllers use to split the watch list.
  size_t max_symbols_per_socket() const override { return per_socket_; }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t call_count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  base::Clock& clock_;
  Script script_;
  size_t per_socket_;
  bool spot_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Scripts.
// Sends Connected, then waits until the session is ended from outside (abort or a closed channel).
inline boost::asio::awaitable<Result<void>> connect_and_hold(types::Market, std::vector<std::string>,
                                                             adapters::EventSender events) {
  adapters::Ev up = adapters::Ev::connected();
  co_await events.send(std::move(up));
  net::BoundedChannel<int> never(1);
  co_await never.recv();
  co_return Result<void>{};
}

}  // namespace tw::streams::testing
