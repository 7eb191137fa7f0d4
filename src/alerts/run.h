// The alerts task and the background writer it gives the engine.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "alerts/engine.h"
#include "alerts/live_data.h"
#include "base/clock.h"
#include "base/event_sink.h"
#include "net/runtime.h"

namespace tw::alerts {

inline constexpr int64_t kTickPeriodMs = 2000;

// Firings write and emit on the run time's blocking pool. `rt` must outlive the engine's firings.
Background on_blocking_pool(net::Runtime& rt);

// Installs `sink` and the blocking-pool writer in the engine, then for ever: sleeps `period_ms`
// and runs one tick on the blocking pool (the tick reads the database). A tick ends before the
// next sleep starts. `live` is kept alive by the task.
net::Task<void> run(net::Runtime& rt, Engine& engine, std::shared_ptr<const LiveData> live, base::EventSink sink,
                    base::Clock& clock, int64_t period_ms = kTickPeriodMs);

}  // namespace tw::alerts
