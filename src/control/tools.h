// The market tools as the application starts them: one job registry over the shared REST gateway,
// with the scanner and the analysis as its job bodies.
#pragma once

#include "base/event_sink.h"
#include "control/jobs.h"

#include <memory>

namespace tw::reliability {
class Rest;
}

namespace tw::control {

// The process's registry: a cached RestFetch of `rest`, the event sink, a keep time of 30 minutes.
std::shared_ptr<jobs::Jobs> init_jobs(std::shared_ptr<reliability::Rest> rest, base::EventSink emit, net::Runtime& runtime);

}  // namespace tw::control
