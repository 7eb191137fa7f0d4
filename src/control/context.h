// What travels with one request of the market tools. Asio has no task-local values, so the request
// priority of a job and the cache tally of a scanned symbol are handed explicitly to every
// Fetch::json call, and a caller that fetches on behalf of another passes its context on.
#pragma once

#include "reliability/limiter_budget.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tw::control {

namespace cache {

// Counts the calls of a cached fetch made under one context: those that ended (`answered`) and
// those of them that went to the network themselves (`fetched`). A scan uses one per symbol to see
// whether the symbol was answered wholly from stored answers.
struct Tally {
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> fetched{0};
};

}  // namespace cache

namespace fetch {

struct Context {
  // None: the request goes out at Prio::scan (background work).
  std::optional<reliability::Prio> prio;
  // None: the call is not counted.
  std::shared_ptr<cache::Tally> tally;
  // Hears the request's waits for the rate budgets (a job shows them as its progress); none: nobody.
  std::shared_ptr<const reliability::WaitNote> on_wait;

  // The same priority with another tally.
  Context with_tally(std::shared_ptr<cache::Tally> t) const { return Context{prio, std::move(t), on_wait}; }
};

}  // namespace fetch

}  // namespace tw::control
