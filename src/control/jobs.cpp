/*
 * Keeps the tool jobs and their lifecycle. Jobs creates a Job under a new id, spawns its body,
 * marks the job running with start, and hands the task to a supervisor coroutine that finishes the
 * job when the task ends. cancel finishes a job before aborting its task, so the supervisor then
 * finds the job final. Each Job guards its state with a mutex and builds events and snapshots
 * under it, but sends events only after releasing it. Every change bumps a version published
 * through version_watch, which wait_snapshot long-polls. evict drops finished jobs older than
 * keep_ms and, while above max_jobs, the oldest final ones.
 */
#include "control/jobs.h"

#include "control/resolve.h"
#include "net/sleep.h"

#include <algorithm>
#include <cmath>

namespace tw::control::jobs {

namespace {

nlohmann::json text_or_null(const std::optional<std::string>& t) { return t ? nlohmann::json(*t) : nlohmann::json(nullptr); }

nlohmann::json number_or_null(std::optional<double> v) {
  // A missing or non-finite value is sent as JSON null.
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

}  // namespace

std::string_view kind_name(JobKind k) { return k == JobKind::scan ? "scan" : "analysis"; }

std::string_view state_name(JobState s) {
  switch (s) {
    case JobState::queued: return "queued";
    case JobState::running: return "running";
    case JobState::done: return "done";
    case JobState::cancelled: return "cancelled";
    case JobState::error: return "error";
  }
  // Reached only for a value outside the enum.
  return "error";
}


Job::Job(std::string id, JobKind k, nlohmann::json p, std::optional<size_t> lim, base::Clock& clock, int64_t throttle_ms)
    : job_id(std::move(id)), kind(k), params(std::move(p)), limit(lim), version_watch(0), clock_(clock),
      throttle_ms_(throttle_ms) {
  // Wall-clock seconds with a fractional part, for display. Throttling and budget waits use
  // steady_ms instead.
  inner_.started_at = static_cast<double>(clock_.now_ms()) / 1000.0;
  // So that the first throttled event is never held back.
  inner_.last_event = clock_.steady_ms() - throttle_ms_;
}

JobState Job::state() const {
  std::lock_guard lock(mutex_);
  return inner_.state;
}

uint64_t Job::version() const {
  std::lock_guard lock(mutex_);
  return inner_.version;
}

nlohmann::json Job::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_locked();
}

nlohmann::json Job::progress() const {
  std::lock_guard lock(mutex_);
  return progress_locked();
}

// Every visible change goes through here, so a waiter on version_watch sees the new version.
void Job::bump_locked() {
  ++inner_.version;
  version_watch.set(inner_.version);
}

std::optional<nlohmann::json> Job::event_if_due_locked(bool force) {
  const int64_t now = clock_.steady_ms();
  // An event is held back if the steady clock reads earlier than the last event, or if less than
  // throttle_ms has passed. With throttle 200 and the last event at 1000, nothing goes out at 1150
  // and an event goes out at 1200.
  if (!force && (now < inner_.last_event || now - inner_.last_event < throttle_ms_)) return std::nullopt;
  inner_.last_event = now;
  return event_locked();
}

nlohmann::json Job::progress_locked() const {
  nlohmann::json p = {{"done", inner_.done}, {"total", inner_.total}};
  if (inner_.current) p["current"] = *inner_.current;
  // This is the budget wait left in ms, negative once it has passed, and a final job shows none.
  // wait_s rounds up: 1 ms left shows 1, 1000 shows 1 and 1001 shows 2.
  const int64_t budget_wait = is_final(inner_.state) ? 0 : inner_.budget_wait_until - clock_.steady_ms();
  if (inner_.waiting || budget_wait > 0) p["waiting"] = true;
  if (budget_wait > 0) p["wait_s"] = (budget_wait + 999) / 1000;
  // The cached count is reported only for scans.
  if (kind == JobKind::scan) p["cached"] = inner_.cached;
  return p;
}

// found counts every stored item or result, not just the ones the snapshot's limit keeps.
nlohmann::json Job::event_locked() const {
  return {
      {"job_id", job_id},
      {"kind", kind_name(kind)},
      {"state", state_name(inner_.state)},
      {"progress", progress_locked()},
      {"found", kind == JobKind::scan ? inner_.items.size() : inner_.results.size()},
      {"error", text_or_null(inner_.error)},
      {"version", inner_.version},
  };
}

nlohmann::json Job::snapshot_locked() const {
  nlohmann::json results = nlohmann::json::array();
  if (kind == JobKind::scan) {
    // Items are ranked first and then cut to the limit, so the limit keeps the head of the
    // ranking.
    auto items = scan::ranked(inner_.items);
    if (limit && items.size() > *limit) items.resize(*limit);
    for (const auto& item : items) results.push_back(item.to_json());
  } else {
    for (const auto& r : inner_.results) results.push_back(r);
  }
  return {
      {"job_id", job_id},
      {"kind", kind_name(kind)},
      {"state", state_name(inner_.state)},
      {"progress", progress_locked()},
      {"params", params},
      {"started_at", number_or_null(inner_.started_at)},
      {"finished_at", number_or_null(inner_.finished_at)},
      {"error", text_or_null(inner_.error)},
      {"results", std::move(results)},
      {"version", inner_.version},
  };
}

bool Job::finish(const base::EventSink& emit, JobState state, std::optional<std::string> error) {
  nlohmann::json payload;
  {
    std::lock_guard lock(mutex_);
    // Once a job is final, any later finish, from the supervisor or a cancel, returns false and
    // changes nothing.
    if (is_final(inner_.state)) return false;
    inner_.state = state;
    inner_.error = std::move(error);
    inner_.current.reset();
    inner_.waiting = false;
    inner_.finished_at = static_cast<double>(clock_.now_ms()) / 1000.0;
    inner_.finished = clock_.steady_ms();
    inner_.abort = net::TaskHandle{};  // released, not aborted
    // A done job with a known total shows done equal to total, even if the last steps reported
    // nothing. With total 0, done stays as it was.
    if (state == JobState::done && inner_.total != 0) inner_.done = inner_.total;
    bump_locked();
    // The throttle restarts from this forced event.
    inner_.last_event = clock_.steady_ms();
    payload = event_locked();
  }
  // The event is sent outside the lock, so a sink that reads the job cannot deadlock.
  if (emit) emit("job", payload);
  return true;
}

bool Job::start(const base::EventSink& emit, net::TaskHandle task, std::optional<uint64_t> total) {
  nlohmann::json payload;
  {
    std::lock_guard lock(mutex_);
    // A cancel that arrived first has already made the job final. The caller then aborts the task
    // it just spawned.
    if (is_final(inner_.state)) return false;
    inner_.state = JobState::running;
    if (total) inner_.total = *total;
    inner_.abort = std::move(task);
    bump_locked();
    inner_.last_event = clock_.steady_ms();
    payload = event_locked();
  }
  if (emit) emit("job", payload);
  return true;
}

void Job::note_budget_wait(const base::EventSink& emit, int64_t wait_ms) {
  // Waits shorter than kShownBudgetWaitMs are not shown at all.
  if (wait_ms < kShownBudgetWaitMs) return;
  const int64_t now = clock_.steady_ms();
  const int64_t until = now + wait_ms;
  // A new wait, or one ending a second or more later than said, is told at once; the rest throttled.
  const bool news = with_inner([&](const Inner& in) { return in.budget_wait_until < now || until > in.budget_wait_until + 1'000; });
  // Taking the max keeps the later end, so a shorter overlapping wait never shortens what is
  // shown.
  update_active(emit, false, news, [&](Inner& in) { in.budget_wait_until = std::max(in.budget_wait_until, until); });
}

std::shared_ptr<Jobs> Jobs::with_keep(std::shared_ptr<fetch::Fetch> fetch, base::EventSink emit, net::Runtime& runtime,
                                      JobBodies bodies, JobsConfig config, base::Clock& clock, fetch::Origins origins) {
  Env env;
  // origins is copied into env before it is moved into the cache, and this order keeps env.origins
  // filled. env.fetch and env.cache are one object, so every job shares one cache.
  env.origins = origins;
  env.cache = cache::CachedFetch::over(std::move(fetch), clock, std::move(origins));
  env.fetch = env.cache;
  env.emit = std::move(emit);
  env.clock = &clock;
  env.resolver = std::make_shared<resolve::Resolver>(clock);
  return std::make_shared<Jobs>(std::move(env), runtime, std::move(bodies), config, clock);
}

Jobs::Jobs(Env env, net::Runtime& runtime, JobBodies bodies, JobsConfig config, base::Clock& clock)
    : env_(std::move(env)), runtime_(runtime), bodies_(std::move(bodies)), config_(config), clock_(clock) {
  // This falls back to the Jobs clock when the Env brings none, as with the env built by
  // with_keep.
  if (!env_.clock) env_.clock = &clock_;
}

size_t Jobs::size() const {
  std::lock_guard lock(jobs_mutex_);
  return jobs_.size();
}

std::shared_ptr<Job> Jobs::new_job(JobKind kind, nlohmann::json params, std::optional<size_t> limit) {
  const uint64_t n = next_id_.fetch_add(1);
  // One counter serves both kinds, so a scan id and an analysis id never share a number.
  std::string id = std::string(kind == JobKind::scan ? "s_" : "a_") + std::to_string(n);
  auto job = std::make_shared<Job>(std::move(id), kind, std::move(params), limit, clock_, config_.throttle_ms);
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(job);
  }
  // evict runs after jobs_mutex_ is released because it takes that lock itself.
  evict();
  return job;
}

void Jobs::run(const std::shared_ptr<Job>& job, net::Task<void> body, std::shared_ptr<ScanEnd> end, bool sets_total,
               uint64_t total) {
  // The body is spawned before start so that its handle can be stored as the job's abort handle.
  net::TaskHandle task = runtime_.spawn(std::move(body));
  // A cancel between the job's creation and here has ended it: its body must not run on.
  if (!job->start(env_.emit, task, sets_total ? std::optional<uint64_t>(total) : std::nullopt)) {
    task.abort();
    return;
  }
  supervise(job, std::move(task), std::move(end));
}

fetch::Context Jobs::context_of(const std::shared_ptr<Job>& job, bool user) const {
  fetch::Context ctx;
  // A user context gets Prio::user. Otherwise the priority is left at the Context default.
  if (user) ctx.prio = reliability::Prio::user;
  ctx.on_wait = std::make_shared<const reliability::WaitNote>(
      [weak = std::weak_ptr<Job>(job), emit = env_.emit](int64_t wait_ms) {
        if (auto j = weak.lock()) j->note_budget_wait(emit, wait_ms);
      });
  return ctx;
}

void Jobs::supervise(std::shared_ptr<Job> job, net::TaskHandle task, std::shared_ptr<ScanEnd> end) {
  runtime_.spawn([](std::shared_ptr<Job> j, net::TaskHandle t, std::shared_ptr<ScanEnd> e, base::EventSink emit) -> net::Task<void> {
    Result<void> outcome = co_await t.join();
    if (outcome) {
      // The body wrote e before its task completed, so the scan's outcome is known here.
      if (e && *e == ScanEnd::no_symbol_list) j->finish(emit, JobState::error, std::string(kNoSymbolList));
      else j->finish(emit, JobState::done, std::nullopt);
    } else {
      // A cancel ends its job before it aborts the task, so this changes nothing then; any other
      // abort or failure must not leave the job running (a running scan blocks every later one).
      j->finish(emit, JobState::error, std::string("internal error"));
    }
  }(std::move(job), std::move(task), std::move(end), env_.emit));
}

std::pair<std::string, bool> Jobs::start_scan(scan::ScanOpts opts) {
  nlohmann::json params = opts.params();
  std::shared_ptr<Job> job;
  {
    // start_lock_ makes the check and the creation one step, so two concurrent calls cannot both
    // start a scan. jobs_mutex_ is released before new_job, which takes it again.
    std::lock_guard start(start_lock_);
    {
      std::lock_guard lock(jobs_mutex_);
      for (const auto& j : jobs_) {
        if (j->kind != JobKind::scan) continue;
        const JobState s = j->state();
        // An existing queued or running scan is returned with true instead of starting a second
        // one.
        if (s == JobState::queued || s == JobState::running) return {j->job_id, true};
      }
    }
    job = new_job(JobKind::scan, std::move(params), opts.limit);
  }
  fetch::Context ctx = context_of(job, !opts.background);
  // end starts as completed and is overwritten by the body. The supervisor reads it once the task
  // has ended.
  auto end = std::make_shared<ScanEnd>(ScanEnd::completed);
  auto body = [](decltype(bodies_.scan) scan_body, scan::ScanOpts o, std::shared_ptr<Job> j, Env env, fetch::Context c,
                 std::shared_ptr<ScanEnd> e) -> net::Task<void> {
    ScanEnd got = co_await scan_body(std::move(o), std::move(j), std::move(env), std::move(c));
    *e = got;
  }(bodies_.scan, std::move(opts), job, env_, ctx, end);
  run(job, std::move(body), std::move(end), false, 0);
  return {job->job_id, false};
}

std::string Jobs::start_analysis(std::vector<std::string> tickers, AnalysisOptions options) {
  nlohmann::json params = {{"tickers", tickers},
                           {"resolve", options.resolve},
                           {"include_tradfi", options.include_tradfi},
                           {"detail", options.detail},
                           {"priority", options.priority}};
  auto job = new_job(JobKind::analysis, std::move(params), std::nullopt);
  fetch::Context ctx = context_of(job, options.priority == "user");
  // The total is taken before tickers is moved into the body.
  const uint64_t total = tickers.size();
  auto body = [](decltype(bodies_.analysis) analysis_body, std::vector<std::string> t, AnalysisOptions o,
                 std::shared_ptr<Job> j, Env env, fetch::Context c) -> net::Task<void> {
    co_await analysis_body(std::move(t), std::move(o), std::move(j), std::move(env), std::move(c));
  }(bodies_.analysis, std::move(tickers), std::move(options), job, env_, ctx);
  run(job, std::move(body), nullptr, true, total);
  return job->job_id;
}

void Jobs::evict() {
  const int64_t now = clock_.steady_ms();
  std::lock_guard lock(jobs_mutex_);
  std::erase_if(jobs_, [&](const std::shared_ptr<Job>& j) {
    const auto finished = j->with_inner([](const Inner& in) { return in.finished; });
    // Finished jobs older than keep_ms are dropped. The max treats a steady clock reading earlier
    // than the finish time as 0 elapsed.
    return finished && std::max<int64_t>(now - *finished, 0) >= config_.keep_ms;
  });
  // Above max_jobs, the oldest final job goes, one per pass, since jobs_ keeps creation order.
  // Queued and running jobs are never dropped, so the list can stay above max_jobs.
  while (jobs_.size() > config_.max_jobs) {
    auto oldest_final = std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return is_final(j->state()); });
    if (oldest_final == jobs_.end()) break;
    jobs_.erase(oldest_final);
  }
}

std::shared_ptr<Job> Jobs::get(const std::string& job_id) {
  // get evicts first, so an expired job is reported as unknown.
  evict();
  std::lock_guard lock(jobs_mutex_);
  for (const auto& j : jobs_)
    if (j->job_id == job_id) return j;
  return nullptr;
}

std::optional<JobState> Jobs::cancel(const std::string& job_id) {
  auto job = get(job_id);
  if (!job) return std::nullopt;
  // State and abort handle are read under one lock, so they describe the same moment.
  auto [state, task] = job->with_inner([](const Inner& in) { return std::make_pair(in.state, in.abort); });
  if (is_final(state)) return state;
  // Final first, so that the supervisor, woken by the abort, finds nothing left to end.
  job->finish(env_.emit, JobState::cancelled, std::nullopt);
  task.abort();
  // This is usually cancelled, or another final state if the job ended between the read and
  // finish.
  return job->state();
}

net::Task<ToolResult<nlohmann::json>> Jobs::wait_snapshot(std::string job_id, std::optional<double> wait_s,
                                                          std::optional<uint64_t> since) {
  // wait_s is clamped to [0, max_wait_s]. A missing or non-finite value means no wait, and the
  // current snapshot comes back at once.
  const double w = wait_s && std::isfinite(*wait_s) ? std::clamp(*wait_s, 0.0, config_.max_wait_s) : 0.0;
  auto job = get(job_id);
  if (!job)
    co_return std::unexpected(ToolError::unknown_job("no job '" + job_id + "' (finished jobs are kept for 30 minutes)"));
  // Subscribed before anything is read, so a change in between is not missed.
  auto rx = job->version_watch.subscribe();
  // Without since, the current version is the baseline, so the call waits for the next change.
  const uint64_t s = since ? *since : job->version();
  const int64_t deadline = clock_.steady_ms() + static_cast<int64_t>(std::llround(w * 1000));
  // The deadline wakes the wait by touching the watch (waiters look again and find nothing new).
  net::ScopedTask timer;
  if (w > 0) {
    timer = runtime_.spawn([](base::Clock& clock, int64_t at, net::Watch<uint64_t> watch) -> net::Task<void> {
      co_await net::sleep_until(clock, at);
      watch.modify([](uint64_t&) {});
    }(clock_, deadline, job->version_watch));
  }
  for (;;) {
    auto [version, state] = job->with_inner([](const Inner& in) { return std::make_pair(in.version, in.state); });
    // The loop ends when the version moved from s, the job is final, the deadline passed, or the
    // watch closed. A job with a changed version or a final job returns at once.
    if (version != s || is_final(state)) break;
    if (clock_.steady_ms() >= deadline) break;
    bool open = co_await rx.changed();
    if (!open) break;
  }
  // On a timeout the snapshot may equal the one the caller already has.
  co_return job->snapshot();
}

}  // namespace tw::control::jobs
