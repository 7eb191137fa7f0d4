/*
 * Runs the snapshot recorder and its per-coin work. run_forever first waits until no earlier run
 * of the same owner is active in this process. It then repeats: read the settings, take the
 * database lock, spawn a warm-up and a heartbeat, run one cycle, record the outcome and prune,
 * emit the cycle event, and sleep. A cycle prepares the eligible symbols once and spawns run_cycle
 * for each; these share one Cycle of counters and a semaphore that limits how many coins work at
 * once. Database work goes through on_db, which hands a callback to with_db on the run's handle.
 */
#include "bt/recorder/recorder_loop.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "base/num.h"
#include "bt/context/snapshots.h"
#include "bt/history/resolve.h"
#include "bt/history/universe.h"
#include "bt/recorder/recorder_pick.h"
#include "bt/recorder/recorder_state.h"
#include "bt/store/db_task.h"
#include "net/sleep.h"

namespace tw::bt::recorder {

namespace {

// Used for the retention cutoff: 90 days are 7,776,000,000 ms.
constexpr int64_t kRecorderDayMs = 86'400'000;

// Runs of this process by owner text. A stop followed at once by a start would otherwise leave two
// runs under one owner, and the old one's release would delete the new one's lock.
struct ActiveRuns {
  std::mutex mutex;
  // Count of entered runs per owner; an entry is erased once its count falls to zero.
  std::map<std::string, int> by_owner;
};

ActiveRuns& active_runs() {
  static ActiveRuns runs;
  return runs;
}

// Made only after try_enter returned true; its destructor gives that entry back.
class ActiveRun {
 public:
  explicit ActiveRun(std::string owner) : owner_(std::move(owner)) {}
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
  ~ActiveRun() {
    auto& runs = active_runs();
    std::lock_guard lock(runs.mutex);
    if (--runs.by_owner[owner_] <= 0) runs.by_owner.erase(owner_);
  }

  static bool try_enter(const std::string& owner) {
    auto& runs = active_runs();
    std::lock_guard lock(runs.mutex);
    int& count = runs.by_owner[owner];
    // Refuses while a run of this owner is entered; the caller polls until the count drops.
    if (count > 0) return false;
    count = 1;
    return true;
  }

 private:
  std::string owner_;
};

// A missing stop flag counts as not stopping.
bool stopping(const Run& run) { return run.env.stop && run.env.stop->load(); }

template <class F>
auto on_db(const Run& run, F fn) {
  return with_db(run.env.db, run.env.runtime, std::move(fn));
}

universe::Env universe_env(const Run& run) {
  universe::Env env;
  env.db = run.env.db;
  env.runtime = run.env.runtime;
  env.clock = run.env.clock;
  env.coingecko_base = run.env.coingecko_base;
  return env;
}

// Refreshes this owner's lock every heartbeat_ms until the stop flag is set. Owner and clock are
// copied each pass because the database callback captures them by reference.
net::Task<void> heartbeat_loop(std::shared_ptr<Run> run) {
  while (!stopping(*run)) {
    const std::string owner = run->env.owner;
    base::Clock* clock = run->env.clock;
    const bool beaten = co_await on_db(*run, [&](db::Conn& c) {
      heartbeat(c, owner, clock->now_ms());
      return true;
    });
    (void)beaten;
    co_await net::sleep_for(*clock, run->env.times.heartbeat_ms);
  }
}

// The eligible symbols, or the preparation's error.
struct CyclePlan {
  std::shared_ptr<const live::Bulk> bulk;
  std::vector<std::string> symbols;
};

// Either fetch failing ends the preparation with its error. The symbols keep pick_eligible's
// order, and the bulk is shared so coin tasks read it without copies.
net::Task<Result<CyclePlan>> prepare_cycle(std::shared_ptr<Run> run, uint64_t max_coins, double min_volume) {
  auto coins = co_await universe::small_coins(universe_env(*run), run->env.feeds);
  if (!coins) co_return std::unexpected(coins.error());
  auto bulk = co_await live::fetch_bulk(run->env.feeds.binance);
  if (!bulk) co_return std::unexpected(bulk.error());
  CyclePlan out;
  for (auto& [symbol, volume] : pick_eligible(*coins, bulk->fut_tickers, max_coins, min_volume))
    out.symbols.push_back(symbol);
  out.bulk = std::make_shared<const live::Bulk>(std::move(*bulk));
  co_return out;
}

// Repeats the preparation on its own and quietly gives up when it fails; the tickers are the base
// assets of the eligible symbols.
net::Task<void> warmup_task(std::shared_ptr<Run> run, uint64_t max_coins, double min_volume) {
  auto prepared = co_await prepare_cycle(run, max_coins, min_volume);
  if (!prepared) co_return;
  std::vector<std::string> tickers;
  for (const auto& symbol : prepared->symbols) tickers.push_back(metric_data::CoinMeta::from_symbol(symbol).base);
  co_await cg_warmup(std::move(tickers), run);
}

net::Task<CycleOutcome> one_cycle(std::shared_ptr<Run> run, const RecCfg& cfg, int64_t started_ms) {
  auto prepared = co_await prepare_cycle(run, cfg.max_coins, cfg.min_volume);
  if (!prepared) co_return CycleOutcome(prepared.error());
  auto cycle = std::make_shared<Cycle>();
  cycle->bulk = prepared->bulk;
  cycle->eligible = prepared->symbols.size();
  cycle->permits = net::Semaphore(permits_for(cfg.concurrency));
  std::vector<net::TaskHandle> tasks;
  // Every coin task is spawned at once; the cycle's semaphore decides how many do their work
  // together.
  for (const auto& symbol : prepared->symbols) tasks.push_back(run->env.runtime->spawn(run_cycle(symbol, cycle, run)));
  // All tasks are joined before the report is built, so the counters are final. eligible can
  // exceed written plus failed, because coins skipped on a stop count nowhere.
  for (const auto& task : tasks) {
    // A coin task that ended abnormally is passed over: its coin counts nowhere.
    auto ended = co_await task.join();
    (void)ended;
  }
  CycleReport report;
  report.started_ms = started_ms;
  report.finished_ms = run->env.clock->now_ms();
  report.eligible = cycle->eligible;
  report.written = cycle->written.load();
  report.failed = cycle->failed.load();
  co_return CycleOutcome(report);
}

}  // namespace

size_t permits_for(uint64_t concurrency) {
  // Examples: 0 gives 1, 8 gives 8, and 2^61 gives kMaxConcurrency (64).
  return static_cast<size_t>(std::clamp<uint64_t>(concurrency, 1, kMaxConcurrency));
}

int64_t wait_after(uint64_t interval_min, int64_t elapsed_ms, bool failed, const LoopTimes& times) {
  const int64_t minutes = static_cast<int64_t>(std::min<uint64_t>(interval_min, std::numeric_limits<int64_t>::max()));
  // Elapsed time is cut to whole seconds, which can only lengthen the wait, so the next start
  // lands at or just after the full interval.
  const int64_t whole_seconds_ms = elapsed_ms / 1000 * 1000;
  const int64_t remaining = std::max<int64_t>(0, base::sat_sub(base::sat_mul(minutes, 60'000), whole_seconds_ms));
  // Interval 5, elapsed 70,999: 300,000 − 70,000 = 230,000. Elapsed 400,000 gives 0, raised to
  // report_wait_ms. An interval of 2^62 saturates to INT64_MAX.
  return std::max(remaining, failed ? times.error_wait_ms : times.report_wait_ms);
}

net::Task<void> cg_warmup(std::vector<std::string> tickers, std::shared_ptr<Run> run) {
  const coingecko::Store store{run->env.db, run->env.runtime};
  for (const auto& ticker : tickers) {
    // Checked per ticker, so a stop ends the warm-up between requests.
    if (stopping(*run)) co_return;
    base::Clock* clock = run->env.clock;
    auto cached = co_await on_db(*run, [&](db::Conn& c) { return cg_cached(c, ticker, clock->now_ms()); });
    if (cached) continue;
    auto id = co_await run->env.coingecko->coin_id(store, ticker);
    if (!id) continue;
    // The answer is dropped; the call is made so later coin tasks find the record cached.
    auto markets = co_await run->env.coingecko->markets(store, *id);
    (void)markets;
  }
}

net::Task<void> run_cycle(std::string symbol, std::shared_ptr<Cycle> cycle, std::shared_ptr<Run> run) {
  // The permit is held until the function returns, covering the fetch and the insert.
  auto permit = co_await cycle->permits.acquire();
  // Checked after the permit, so coins still queued when a stop comes do nothing and report no
  // progress.
  if (stopping(*run)) co_return;
  base::Clock* clock = run->env.clock;
  const auto meta = metric_data::CoinMeta::from_symbol(symbol);
  // The cache is read when the coin starts, so a record the warm-up stores later helps only the
  // next cycles.
  auto record = co_await on_db(*run, [&](db::Conn& c) { return cg_cached(c, meta.base, clock->now_ms()); });
  auto raw = co_await live::fetch_raw(run->env.feeds.binance, symbol, meta.spot_symbol, cycle->bulk, run->daily,
                                      std::move(record), clock);
  raw.multiplier = meta.multiplier;
  const int64_t ts = clock->now_ms();
  const metrics::Data set = live::analyze(raw).data;
  // A set lacking a usable price or futures volume is counted as failed and not stored.
  if (metrics::usable(set.price) && metrics::usable(set.futures_volume_usd)) {
    auto stored = co_await on_db(*run, [&](db::Conn& c) { return insert_snapshot(c, symbol, ts, set); });
    if (stored) ++cycle->written;
    else ++cycle->failed;
  } else {
    ++cycle->failed;
  }
  const uint64_t done = ++cycle->done;
  // Sent for every coin that passed the stop check, stored or not, so done runs from 1 to eligible
  // at most.
  bt_emit(run->env.emitter, "bt-recorder-progress", CycleCounts{done, cycle->eligible});
}

net::Task<void> run_forever(RunEnv env) {
  auto run = std::make_shared<Run>();
  run->env = std::move(env);
  const LoopTimes times = run->env.times;
  base::Clock* clock = run->env.clock;
  const std::string owner = run->env.owner;

  // This process's previous run under the same owner ends first.
  while (!ActiveRun::try_enter(owner)) {
    if (stopping(*run)) co_return;
    co_await net::sleep_for(*clock, times.previous_run_check_ms);
  }
  // Declared after the wait, so only a run that entered decrements the count, on every way out.
  ActiveRun active(owner);
  // A run ended from outside (the process shutting down aborts its tasks) still gives the lock back,
  // so the next launch need not wait for it to go stale.
  struct ReleaseOnAbort {
    db::Handle db;
    std::string owner;
    bool released = false;
    // Skipped after a normal end, which has already released the lock; exceptions are swallowed
    // because a destructor must not throw.
    ~ReleaseOnAbort() {
      if (released) return;
      try {
        std::lock_guard lock(db->mutex);
        release(db->conn, owner);
      } catch (...) {
      }
    }
  } release_on_abort{run->env.db, owner};

  // The loop runs on the bounded record, the one the status shows. A read that fails (or finds an
  // invalid record) keeps the last good one and prunes nothing: falling back to the defaults would
  // delete, for good, the snapshots that "keep everything" was chosen to keep.
  std::optional<RecCfg> last_good;
  while (!stopping(*run)) {
    const std::optional<RecCfg> read = co_await on_db(*run, [](db::Conn& c) { return read_stored_cfg(c); });
    // Every good read is bounded, so the loop uses the same values the status shows; a failed read
    // leaves last_good unchanged.
    if (read) last_good = read->bounded();
    // When the first read already fails, the bounded defaults apply.
    const RecCfg cfg = last_good.value_or(RecCfg{}.bounded());
    const bool held =
        co_await on_db(*run, [&](db::Conn& c) { return try_acquire(c, owner, cfg.interval_min, clock->now_ms()); });
    // Another owner's fresh lock holds this run off; it retries after lock_retry_ms without
    // running a cycle.
    if (!held) {
      co_await net::sleep_for(*clock, times.lock_retry_ms);
      continue;
    }
    // Measured on the steady clock right after the lock is taken, so the interval counts from the
    // lock.
    const int64_t t0 = clock->steady_ms();
    net::ScopedTask warmup = run->env.runtime->spawn(warmup_task(run, cfg.max_coins, cfg.min_volume));
    net::ScopedTask beat = run->env.runtime->spawn(heartbeat_loop(run));
    const int64_t started_ms = clock->now_ms();
    CycleOutcome outcome = co_await one_cycle(run, cfg, started_ms);
    warmup = net::ScopedTask{};
    beat = net::ScopedTask{};

    // The result of save_last is ignored; the heartbeat refreshes the lock once more after the
    // cycle.
    const bool noted = co_await on_db(*run, [&](db::Conn& c) {
      (void)save_last(c, outcome);
      heartbeat(c, owner, clock->now_ms());
      return true;
    });
    (void)noted;
    // Pruning needs this cycle's read to have succeeded; a retention of 0 keeps everything. With
    // 90 days the cutoff is now − 7,776,000,000 ms.
    if (read && cfg.retention_days != 0) {
      const int64_t cutoff =
          base::sat_sub(clock->now_ms(), base::sat_mul(static_cast<int64_t>(cfg.retention_days), kRecorderDayMs));
      const bool pruned = co_await on_db(*run, [&](db::Conn& c) { return prune(c, cutoff).has_value(); });
      (void)pruned;
    }
    bt_emit(run->env.emitter, "bt-recorder-cycle", outcome);

    // Only a failed preparation makes the outcome an Error; failed coins still give a report.
    const bool failed = std::holds_alternative<Error>(outcome);
    const int64_t wait = wait_after(cfg.interval_min, clock->steady_ms() - t0, failed, times);
    // The wait wakes every stop_check_ms to look at the flag, so a stop is noticed within about a
    // second.
    co_await net::sleep_unless(*clock, wait, times.stop_check_ms, [&run] { return stopping(*run); });
  }
  const bool released = co_await on_db(*run, [&](db::Conn& c) {
    release(c, owner);
    return true;
  });
  (void)released;
  // Marks the lock as given back so the abort guard does not release it a second time.
  release_on_abort.released = true;
}

}  // namespace tw::bt::recorder
