/*
 * Builds the process's job registry. It puts the scan and single-ticker analysis functions in
 * JobBodies and gives them to Jobs::with_keep with a RestFetch over the gateway, the sink and the
 * runtime.
 */
#include "control/tools.h"

#include "control/analysis_job.h"
#include "control/job_sink.h"
#include "reliability/limiter.h"

namespace tw::control {

std::shared_ptr<jobs::Jobs> init_jobs(std::shared_ptr<reliability::Rest> rest, base::EventSink emit, net::Runtime& runtime) {
  jobs::JobBodies bodies;
  bodies.scan = jobs::scan_job;
  bodies.analysis = jobs::analyze_one;
  return jobs::Jobs::with_keep(std::make_shared<fetch::RestFetch>(std::move(rest)), std::move(emit), runtime,
                               std::move(bodies));
}

}  // namespace tw::control
