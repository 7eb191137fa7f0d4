// What the hub's neighbours need of it, each as its own small view of the hub: the pollers' host, the
// alert engine's live data, and the statistics card's sources. They hold the hub alive.
#pragma once

#include <memory>

#include "alerts/live_data.h"
#include "pollers/host.h"
#include "stats/sources.h"

namespace tw::hub {

class Hub;

std::shared_ptr<pollers::Host> poller_host(std::shared_ptr<Hub> hub);
std::shared_ptr<const alerts::LiveData> alert_data(std::shared_ptr<Hub> hub);
std::shared_ptr<stats::Sources> stats_sources(std::shared_ptr<Hub> hub);

}  // namespace tw::hub
