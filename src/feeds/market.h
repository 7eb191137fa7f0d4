// The live market feed: every Binance USD-M perpetual at once, from the all-market ticker and
// mark-price streams (with a REST snapshot before each connection), the hourly metadata (traditional
// underlyings, funding intervals), and the clock that runs the detector once a second, stores and
// emits its events, and prunes old feed rows. One Market per process (feeds::Cells creates it).
#pragma once

#include "feeds/detector.h"
#include "feeds/live_rules.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::feeds {
class Host;
}

namespace tw::feeds::market {

// The two forms of the stream address; the form alternates after every attempt that brought no data.
inline constexpr std::string_view kStreamPaths[2] = {"/market/stream?streams=!ticker@arr/!markPrice@arr@1s",
                                                     "/stream?streams=!ticker@arr/!markPrice@arr@1s"};

// Periods and addresses; the defaults are the product's, tests shorten them.
struct MarketConfig {
  MarketConfig();  // the addresses from base::endpoint ("binance.fstream", "binance.fapi")

  std::string ws_base;    // wss://fstream.binance.com
  std::string fapi_base;  // https://fapi.binance.com
  int64_t connect_timeout_ms = 15'000;
  int64_t read_timeout_ms = 30'000;  // a connection silent this long is dropped
  int64_t first_wait_ms = 2'000;     // reconnect waits double from here ...
  int64_t max_wait_ms = 60'000;      // ... to here
  int64_t meta_every_ms = 3'600'000;
  int64_t tick_ms = 1'000;                 // the detector's second
  int64_t prune_every_ms = 3'600'000;
  int64_t keep_feed_ms = 2'592'000'000;    // feed rows are kept 30 days
  int64_t sweep_first_ms = 20'000;         // the first open-interest sweep after the start
  int64_t sweep_every_ms = 300'000;        // passes start this far apart ...
  int64_t sweep_min_gap_ms = 30'000;       // ... but never closer than this after a long pass
  int64_t sweep_pace_ms = 250;             // between two symbols of a pass
};

class Market {
 public:
  Market(LiveRules rules, MarketConfig config = {});

  // Runs `fn` with the detector locked; keep it short and never wait inside.
  template <class F>
  auto with_detector(F&& fn) {
    std::lock_guard lock(detector_mutex_);
    return fn(detector_);
  }
  LiveRules rules() const;
  void set_rules(const LiveRules& rules);

  // True from the first data message of a stream connection until it ends.
  bool connected() const { return connected_.load(); }
  // True once the first REST snapshot step has run.
  bool primed() const { return primed_.load(); }
  void set_connected(bool on) { connected_.store(on); }
  void set_primed() { primed_.store(true); }
  // True for good once the stream task has applied its first batch of stream data (unlike
  // connected(), it stays true when the stream ends). Read without a lock.
  bool data_arrived() const { return data_arrived_.load(); }
  void set_data_arrived() { data_arrived_.store(true); }

  const MarketConfig& config() const { return config_; }

 private:
  const MarketConfig config_;
  std::mutex detector_mutex_;
  Detector detector_;
  mutable std::mutex rules_mutex_;
  LiveRules rules_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> primed_{false};
  std::atomic<bool> data_arrived_{false};
};

// Spawns the feed's tasks on the host's run time: the stream, the clock, the metadata and the sweep.
void start(const std::shared_ptr<Host>& host, const std::shared_ptr<Market>& market);

// The task bodies (they never return; they end only when aborted).
boost::asio::awaitable<void> stream(std::shared_ptr<Host> host, std::shared_ptr<Market> market);
boost::asio::awaitable<void> clock(std::shared_ptr<Host> host, std::shared_ptr<Market> market);
boost::asio::awaitable<void> meta(std::shared_ptr<Host> host, std::shared_ptr<Market> market);

// One pass of the metadata task (both requests).
boost::asio::awaitable<void> refresh_meta(Host& host, Market& market);
// The REST snapshot before a connection; sets primed.
boost::asio::awaitable<void> seed(Host& host, Market& market);

// Stores each event as a "live" feed row and emits it as a "feed" event, in order (database work on
// the blocking pool). Called without the detector lock.
boost::asio::awaitable<void> publish(Host& host, std::vector<LiveEv> events);

}  // namespace tw::feeds::market
