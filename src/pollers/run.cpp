/*
 * Spawns the six poller loops on the polling runtime, each given its own copy of the Polling and a
 * share of the host, and returns their handles in spawn order.
 */
#include "pollers/pollers.h"

namespace tw::pollers {

std::vector<net::TaskHandle> run(const Polling& polling, std::shared_ptr<Host> host) {
  std::vector<net::TaskHandle> tasks;
  net::Runtime& rt = *polling.runtime;
  tasks.push_back(rt.spawn(loop_oi(polling, host)));
  tasks.push_back(rt.spawn(loop_oi_fast(polling, host)));
  tasks.push_back(rt.spawn(loop_oi_heal(polling, host)));
  tasks.push_back(rt.spawn(loop_funding(polling, host)));
  tasks.push_back(rt.spawn(loop_pos(polling, host)));
  tasks.push_back(rt.spawn(bootstrap(polling, std::move(host))));
  return tasks;
}

}  // namespace tw::pollers
