// A watched symbol's flow as the live side shares it: the flow and the one mutex every user holds
// around each call on it (ingest, views, alerts, pruning). Holders keep a shared_ptr; the flow is freed
// when the symbol has left the watch list and its last user lets go.
#pragma once

#include <memory>
#include <mutex>

#include "aggregate/flow.h"

namespace tw::aggregate {

struct SharedFlow {
  explicit SharedFlow(double tick) : flow(tick) {}
  mutable std::mutex mutex;
  SymbolFlow flow;  // under mutex
};

using FlowRef = std::shared_ptr<SharedFlow>;

}  // namespace tw::aggregate
