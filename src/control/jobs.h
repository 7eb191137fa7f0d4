// The registry of the tools' background jobs: a market scan (s_N) or an analysis of tickers (a_N).
// It starts each job's body as a task, keeps the job's state, progress and results where the tool
// commands read them, lets a caller wait for the next change (long-poll), cancels jobs, ends them
// when their task ends, sends a "job" event on every change, and forgets final jobs after a keep
// time (or, beyond 20 jobs held, the oldest final ones first).
//
// A job's version rises by one on every change of its state and on every new result; progress-only
// changes leave it alone, and so do not wake a long-poll. Events are built under the job's mutex and
// sent after it is released. Progress-only events are throttled to one per 200 ms; one held back is
// never sent later (the next carries the newest state).
//
// Locks: `start_lock` (scan starts), then `jobs` (the queue), then one job's mutex; no code takes
// `jobs` while holding a job's mutex, and no lock is held across a wait.
//
// The bodies are handed in (JobBodies), so the scanner and the analysis plug theirs in and tests use
// fakes. A body that throws, or is aborted by anything but a cancel, ends its job as error "internal
// error"; the other jobs go on. A cancel makes the job final before it aborts the body, and nothing
// changes a final job any more (a result or item still under way is dropped).
//
// The progress object: done, total, current (when set), cached (scans), and waiting (only while
// true) with wait_s, the seconds left of the longest wait for a rate budget that a request of the
// job is in (absent when not known, as while a scan holds back for a low budget).
#pragma once

#include "base/clock.h"
#include "base/event_sink.h"
#include "control/cache.h"
#include "control/context.h"
#include "control/fetch.h"
#include "control/scan_item.h"
#include "control/tool_error.h"
#include "json/json.h"
#include "net/runtime.h"
#include "net/watch.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::control::resolve {
class Resolver;
}
namespace tw::control::analysis {
class CoinGeckoMemo;
}

namespace tw::control::jobs {

enum class JobKind : uint8_t { scan = 0, analysis = 1 };
enum class JobState : uint8_t { queued = 0, running = 1, done = 2, cancelled = 3, error = 4 };

std::string_view kind_name(JobKind k);    // "scan", "analysis"
std::string_view state_name(JobState s);  // "queued", ...
inline bool is_final(JobState s) { return s == JobState::done || s == JobState::cancelled || s == JobState::error; }

// The message of a scan that could not get the list of symbols.
inline constexpr std::string_view kNoSymbolList =
    "Could not load the Binance symbol list (offline or rate limited \xE2\x80\x94 try again in a minute).";

struct JobsConfig {
  int64_t keep_ms = 1'800'000;  // how long a final job stays findable
  size_t max_jobs = 20;         // beyond this, the oldest final jobs are dropped
  int64_t throttle_ms = 200;    // progress-only events at most this often
  double max_wait_s = 60;       // the longest long-poll
};

// The changing part of a job, under its mutex.
struct Inner {
  JobState state = JobState::queued;
  uint64_t version = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  std::optional<std::string> current;
  bool waiting = false;           // the scan holds back for the request budget
  int64_t budget_wait_until = 0;  // steady ms until which a request of the job waits for a rate budget
  uint64_t cached = 0;
  std::vector<std::pair<size_t, scan::ScanItem>> items;  // scans: flagged items in order of arrival
  std::vector<nlohmann::json> results;                   // analyses: one item per ticker
  std::optional<std::string> error;
  double started_at = 0;  // wall-clock seconds, millisecond resolution
  std::optional<double> finished_at;
  std::optional<int64_t> finished;  // steady ms of the final state (the keep clock)
  int64_t last_event = 0;           // steady ms of the last event sent (the throttle clock)
  net::TaskHandle abort;            // the job's task, until it is final
};

class Job {
 public:
  Job(std::string job_id, JobKind kind, nlohmann::json params, std::optional<size_t> limit, base::Clock& clock,
      int64_t throttle_ms);

  const std::string job_id;
  const JobKind kind;
  const nlohmann::json params;
  const std::optional<size_t> limit;
  const net::Watch<uint64_t> version_watch;

  nlohmann::json snapshot() const;
  nlohmann::json progress() const;
  JobState state() const;
  uint64_t version() const;

  // Applies `change` to the inner state under the mutex; with `bump` raises and publishes the
  // version; then sends a "job" event, throttled unless `force`.
  template <class F>
  void update(const base::EventSink& emit, bool bump, bool force, F&& change) {
    std::optional<nlohmann::json> payload;
    {
      std::lock_guard lock(mutex_);
      change(inner_);
      if (bump) bump_locked();
      payload = event_if_due_locked(force);
    }
    if (payload && emit) emit("job", *payload);
  }

  // The same, but nothing at all once the job is final.
  template <class F>
  void update_active(const base::EventSink& emit, bool bump, bool force, F&& change) {
    std::optional<nlohmann::json> payload;
    {
      std::lock_guard lock(mutex_);
      if (is_final(inner_.state)) return;
      change(inner_);
      if (bump) bump_locked();
      payload = event_if_due_locked(force);
    }
    if (payload && emit) emit("job", *payload);
  }

  // Moves the job to a final state; true when this call did it (a final job never changes).
  bool finish(const base::EventSink& emit, JobState state, std::optional<std::string> error);

  // Marks a queued job running with its task (and, when given, its total); false, changing nothing,
  // when the job became final first (a cancel that came before the start).
  bool start(const base::EventSink& emit, net::TaskHandle task, std::optional<uint64_t> total);

  // A request of the job waits `wait_ms` for a rate budget: the progress says so ("waiting" and
  // "wait_s") until that time has passed. Waits shorter than kShownBudgetWaitMs are not shown.
  static constexpr int64_t kShownBudgetWaitMs = 1'000;
  void note_budget_wait(const base::EventSink& emit, int64_t wait_ms);

  // Inner state for the registry and the scan sink: `f(inner)` under the mutex, its value returned.
  template <class F>
  auto with_inner(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(inner_);
  }

 private:
  friend class Jobs;
  void bump_locked();
  std::optional<nlohmann::json> event_if_due_locked(bool force);
  nlohmann::json event_locked() const;
  nlohmann::json progress_locked() const;
  nlohmann::json snapshot_locked() const;

  base::Clock& clock_;
  const int64_t throttle_ms_;
  mutable std::mutex mutex_;
  mutable Inner inner_;
};

// The shared handles every body gets.
struct Env {
  std::shared_ptr<fetch::Fetch> fetch;        // the registry's cached fetch
  std::shared_ptr<cache::CachedFetch> cache;  // the same, by its own type (for fresh views)
  base::EventSink emit;
  std::shared_ptr<resolve::Resolver> resolver;  // listed perpetuals, shared by every analysis
  base::Clock* clock = nullptr;
  fetch::Origins origins;  // the services' base addresses
  analysis::CoinGeckoMemo* memo = nullptr;  // none: the process's memo
};

struct AnalysisOptions {
  std::string resolve = "strict";  // or "auto"
  bool include_tradfi = false;
  std::string detail = "full";     // or "summary"
  std::string priority = "user";   // or "background"
};

// How a scan body ended when it did not throw. A body that fails otherwise ends its job itself.
enum class ScanEnd { completed, no_symbol_list };

struct JobBodies {
  std::function<net::Task<ScanEnd>(scan::ScanOpts, std::shared_ptr<Job>, Env, fetch::Context)> scan;
  std::function<net::Task<void>(std::vector<std::string>, AnalysisOptions, std::shared_ptr<Job>, Env, fetch::Context)>
      analysis;
};

class Jobs : public std::enable_shared_from_this<Jobs> {
 public:
  // A registry over a new cached fetch of `fetch`.
  static std::shared_ptr<Jobs> with_keep(std::shared_ptr<fetch::Fetch> fetch, base::EventSink emit, net::Runtime& runtime,
                                         JobBodies bodies, JobsConfig config = {}, base::Clock& clock = base::system_clock(),
                                         fetch::Origins origins = fetch::Origins::configured());

  Jobs(Env env, net::Runtime& runtime, JobBodies bodies, JobsConfig config, base::Clock& clock);

  // The running scan's id with already_running, or a new scan's.
  std::pair<std::string, bool> start_scan(scan::ScanOpts opts);
  std::string start_analysis(std::vector<std::string> tickers, AnalysisOptions options);
  std::shared_ptr<Job> get(const std::string& job_id);
  void evict();
  // None for an id not held; else the state after the call.
  std::optional<JobState> cancel(const std::string& job_id);
  // The snapshot once the job changed from `since` (default: now) or is final, or after `wait_s`
  // seconds (clamped to 0..60; missing or not finite: no wait).
  net::Task<ToolResult<nlohmann::json>> wait_snapshot(std::string job_id, std::optional<double> wait_s,
                                                      std::optional<uint64_t> since);

  const Env& env() const { return env_; }
  size_t size() const;

 private:
  std::shared_ptr<Job> new_job(JobKind kind, nlohmann::json params, std::optional<size_t> limit);
  void run(const std::shared_ptr<Job>& job, net::Task<void> body, std::shared_ptr<ScanEnd> end, bool sets_total,
           uint64_t total);
  void supervise(std::shared_ptr<Job> job, net::TaskHandle task, std::shared_ptr<ScanEnd> end);
  // The requests' context of a job: its priority, and its budget waits shown in its progress.
  fetch::Context context_of(const std::shared_ptr<Job>& job, bool user) const;

  Env env_;
  net::Runtime& runtime_;
  JobBodies bodies_;
  const JobsConfig config_;
  base::Clock& clock_;
  std::atomic<uint64_t> next_id_{1};
  mutable std::mutex jobs_mutex_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::mutex start_lock_;
};

}  // namespace tw::control::jobs
