// The background prefetch: the next stretch of one-minute candles (and, with a trade, of funding)
// loaded into the trainer database while the trader looks at the chart, so most steps find their
// data stored. At most one runs in the whole process; a request made while one runs is dropped (a
// later step asks again). It reports nothing, drops its failures and never takes part in the
// trainer's cancel signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/runtime.h"

namespace tw::bt {

struct AppState;

// Loads [from, to) of the symbol's source without progress, then, when `funding` is asked for and
// the source is "binance", its funding rates over the same range. False when the request was dropped.
bool spawn_prefetch(AppState& state, std::string symbol, std::string source, int64_t from, int64_t to, bool funding);

// The single-flight gate beneath it: when `running` swaps from false to true, starts `work()` as a
// detached task and answers true; the flag is cleared however the task ends (normally, by an
// exception, or by the run time's shutdown before or while it runs).
bool spawn_single_flight(net::Runtime& runtime, std::shared_ptr<std::atomic<bool>> running,
                         std::function<net::Task<void>()> work);

}  // namespace tw::bt
