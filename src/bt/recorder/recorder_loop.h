// The snapshot recorder's run: while its stop flag is clear it takes the cross-process lock, fetches
// the cycle's all-symbol data, picks the most liquid small coins and stores a live metric set of each
// (a few coins at a time), then waits for the next cycle. Cycles start `interval_min` minutes apart,
// counted from the moment the lock was taken; a cycle that overruns is followed after a second, a
// failed preparation after at least 30 seconds. The settings are read before every cycle and run
// within the settings command's bounds; a read that fails keeps the last good record and skips
// that cycle's pruning.
//
// Events: "bt-recorder-progress" [done, eligible] after each coin that did its work, and
// "bt-recorder-cycle" {"Ok": report} or {"Err": text} once per cycle, after "recorder_last" is written
// and old snapshots are pruned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bt/context/live.h"
#include "bt/history/clients.h"
#include "bt/history/coingecko.h"
#include "bt/history/emit.h"
#include "bt/store/conn.h"
#include "net/runtime.h"
#include "net/semaphore.h"

namespace tw::bt::recorder {

// Every wait of the run, so tests can shorten or count them.
struct LoopTimes {
  int64_t lock_retry_ms = 30'000;    // after a refused lock
  int64_t error_wait_ms = 30'000;    // least wait after a failed preparation
  int64_t report_wait_ms = 1'000;    // least wait after a cycle that ran
  int64_t heartbeat_ms = 60'000;     // lock refresh during a cycle
  int64_t stop_check_ms = 1'000;     // how often a wait looks at the stop flag
  int64_t previous_run_check_ms = 100;  // how often a new run looks whether this process's last one has ended
};

// The most coins worked on at once, whatever a stored setting says (the settings command stores 8).
inline constexpr uint64_t kMaxConcurrency = 64;

// What one run works with; made by the starter, kept until the run ends.
struct RunEnv {
  db::Handle db;  // the recorder's own connection to the trainer database
  Emitter emitter;
  feeds::Feeds feeds;
  std::shared_ptr<coingecko::Coingecko> coingecko;
  std::string coingecko_base;  // for the small-coin list; empty: the "coingecko" endpoint
  std::string owner;           // "app-" + process id
  std::shared_ptr<std::atomic<bool>> stop;
  net::Runtime* runtime = nullptr;
  base::Clock* clock = &base::system_clock();
  LoopTimes times;
};

// One cycle's shared state.
struct Cycle {
  std::shared_ptr<const live::Bulk> bulk;
  uint64_t eligible = 0;
  net::Semaphore permits{1};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> failed{0};
};

struct Run {
  RunEnv env;
  std::shared_ptr<live::DailyKlines> daily = std::make_shared<live::DailyKlines>();
};

// Runs until the stop flag is set, then releases the lock. A run started while an earlier run of
// the same owner is still ending waits for it first, so one owner never has two runs at once.
net::Task<void> run_forever(RunEnv env);

// The work for one coin: its live set, stored when it has a price and a futures volume.
net::Task<void> run_cycle(std::string symbol, std::shared_ptr<Cycle> cycle, std::shared_ptr<Run> run);

// Fills the CoinGecko cache for the tickers (most liquid first) that have no fresh record; failures
// are skipped.
net::Task<void> cg_warmup(std::vector<std::string> tickers, std::shared_ptr<Run> run);

// The permits of a cycle: 0 counts as 1, and a stored value beyond kMaxConcurrency is capped.
size_t permits_for(uint64_t concurrency);

// The wait after a cycle, in ms: interval_min minutes from the lock (saturating) less what has
// passed, but at least the report or error wait.
int64_t wait_after(uint64_t interval_min, int64_t elapsed_ms, bool failed, const LoopTimes& times);

}  // namespace tw::bt::recorder
