// The flush detector as a running feed: the shared Run (one lock around the Flush), the evaluation task
// (once a second: the market feed's prices into Flush::on_second; each event stored as a "flush" row,
// logged as "flush: {json}" and pushed as a "feed" event), the seeding task (15-minute klines of 8 coins
// a batch, 150 ms apart, at the lowest priority, once the market feed is primed), the process-wide cell
// and the command "feeds_flush".
//
// Lock order: the Run, then the market feed's detector (prices are read with the Run held).
#pragma once

#include "feeds/flush/flush.h"
#include "feeds/fwd.h"
#include "feeds/routed.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace tw::feeds::flush {

struct Run {
  explicit Run(Limits limits = limits::L()) : flush(limits) {}
  std::mutex mutex;
  Flush flush;
};

// Periods; the defaults are the product's, tests shorten them.
struct FlushConfig {
  int64_t tick_ms = 1'000;
  int64_t primed_wait_ms = 2'000;  // while the market feed has no snapshot yet
  int64_t idle_ms = 5'000;         // when no coin needs seeding
  int64_t budget_wait_ms = 5'000;  // when the scan budget is low
  int64_t pace_ms = 150;           // between two kline requests
  size_t batch = 8;
};

// The live USDT perpetuals of the market feed without a traditional underlying, as price records (the
// detector must be locked by the caller).
std::vector<PriceRec> prices(const market::Detector& d, int64_t now_ms);

// The evaluation and the seeding task; both run until aborted.
boost::asio::awaitable<void> evaluation(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                        std::shared_ptr<Run> run, FlushConfig config);
boost::asio::awaitable<void> seeding(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                     std::shared_ptr<Run> run, Routed routed, FlushConfig config);
// Spawns both (the seeding through the host's gateway unless `routed` is given).
void start(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
           const std::shared_ptr<Run>& run, FlushConfig config = {}, std::optional<Routed> routed = std::nullopt);

// The flush cell: created with the market feed on first use; creating it starts the tasks and logs
// "overview flush: started".
class FlushCell {
 public:
  explicit FlushCell(bool start_tasks = true) : start_tasks_(start_tasks) {}
  std::shared_ptr<Run> get(Cells& cells, const std::shared_ptr<Host>& host);
  std::shared_ptr<Run> if_created() const;

 private:
  bool start_tasks_;
  std::once_flag once_;
  mutable std::mutex mutex_;
  std::shared_ptr<Run> run_;
};

FlushCell& process_flush_cell();

// The command "feeds_flush": the state with "connected" (the market stream) and "events" (the stored
// flush events of the last 7 days, newest first, at most 200). Blocks on the database.
nlohmann::json flush_get(Cells& cells, FlushCell& cell, const std::shared_ptr<Host>& host);

}  // namespace tw::feeds::flush
