// The progress sink of a scan run as a tool job: it writes the scan's progress and flagged items into
// the job and sends its "job" events (after the job's lock is released). Items arrive in any order;
// each carries its place in the symbol list so that the ranking is stable.
//
// `started`, `waiting` and every kept item send an event at once; a symbol without an item and a
// report of cached answers only when the last event is 200 ms old. Once the job is final, no call
// changes it any more.
#pragma once

#include "base/event_sink.h"
#include "control/jobs.h"
#include "control/scan.h"

#include <memory>

namespace tw::control::jobs {

class JobSink final : public scan::ScanSink {
 public:
  JobSink(std::shared_ptr<Job> job, base::EventSink emit, scan::Direction direction)
      : job_(std::move(job)), emit_(std::move(emit)), direction_(direction) {}

  void started(uint64_t total) override;
  void checked(uint64_t done, uint64_t total, size_t index, std::optional<scan::ScanItem> item) override;
  void waiting(bool on) override;
  void from_cache() override;

 private:
  std::shared_ptr<Job> job_;
  base::EventSink emit_;
  scan::Direction direction_;
};

// The registry's scan body: the scan over the Env's cached fetch (or a fresh view of it) with this sink.
net::Task<ScanEnd> scan_job(scan::ScanOpts opts, std::shared_ptr<Job> job, Env env, fetch::Context ctx);

}  // namespace tw::control::jobs
