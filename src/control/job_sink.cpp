/*
 * Feeds a scan's progress into its Job. Each ScanSink callback becomes one update_active call on
 * the job, which changes nothing once the job is final. checked first drops any item that does not
 * match the requested squeeze direction, then records the new counts and the kept item with its
 * list index. scan_job wires the sink, a cached or fresh fetch and the scan dependencies together,
 * and turns the scan's outcome into a ScanEnd for the supervisor.
 */
#include "control/job_sink.h"

#include <algorithm>

namespace tw::control::jobs {

// A final job hears nothing more: a step that was under way when it was cancelled changes nothing.
void JobSink::started(uint64_t total) {
  job_->update_active(emit_, false, true, [&](Inner& in) { in.total = total; });
}

void JobSink::waiting(bool on) {
  job_->update_active(emit_, false, true, [&](Inner& in) { in.waiting = on; });
}

void JobSink::from_cache() {
  job_->update_active(emit_, false, false, [](Inner& in) { ++in.cached; });
}

void JobSink::checked(uint64_t done, uint64_t total, size_t index, std::optional<scan::ScanItem> item) {
  // With a direction set, an item survives only if one of its matched traits is a divergence
  // carrying that direction's badge. A dropped item still counts toward done.
  if (item && direction_ != scan::Direction::any) {
    const char* want = direction_ == scan::Direction::long_squeeze ? "LONG SQUEEZE" : "SHORT SQUEEZE";
    const bool keep = std::any_of(item->matched.begin(), item->matched.end(), [&](const scan::MatchedTrait& m) {
      return m.trait == scan::ScanTrait::divergence && m.badge == want;
    });
    if (!keep) item.reset();
  }
  // Only a kept item forces an event. Otherwise done and total are recorded and wait for the
  // throttle.
  job_->update_active(emit_, item.has_value(), item.has_value(), [&](Inner& in) {
    in.done = done;
    in.total = total;
    if (item) in.items.emplace_back(index, std::move(*item));
  });
}

net::Task<ScanEnd> scan_job(scan::ScanOpts opts, std::shared_ptr<Job> job, Env env, fetch::Context ctx) {
  auto sink = std::make_shared<JobSink>(job, env.emit, opts.direction);
  // A fresh scan reads through the cache's fresh view, and any other scan goes through the shared
  // cached fetch.
  std::shared_ptr<fetch::Fetch> fetch = opts.fresh ? std::shared_ptr<fetch::Fetch>(env.cache->fresh_view()) : env.fetch;
  scan::ScanDeps deps;
  deps.clock = env.clock;
  deps.bases = analysis::Bases::of(env.origins);
  auto ended = co_await scan::run_scan_ex(std::move(opts), std::move(fetch), std::move(sink), std::move(ctx), deps);
  if (ended) co_return ScanEnd::completed;
  // A missing symbol list is left to the supervisor, which ends the job with kNoSymbolList. Any
  // other failure ends the job here with the scan's own message.
  if (ended.error().message == scan::kNoSymbolListError) co_return ScanEnd::no_symbol_list;
  job->finish(env.emit, JobState::error, ended.error().message);
  co_return ScanEnd::completed;  // the job is final already; the supervisor changes nothing
}

}  // namespace tw::control::jobs
