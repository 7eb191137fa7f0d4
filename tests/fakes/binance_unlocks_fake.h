// Binance's history answers that the Past unlocks view reads, for the end-to-end tests: daily and
// 4-hour candles, funding rates and the 4-hour top-trader and all-account long/short ratios of any
// perpetual, in the asked window and never past now. Rows are the recorded payloads' rows with their
// times and figures replaced; the figures follow smooth waves around the perpetual's fake price (1
// for a symbol the fake does not list), so the charts have something to draw.
#pragma once

#include "fakes/binance_fake.h"

#include <cstdint>

namespace tw::fakes {

// Routes those answers on `binance` (they win over its recorded ones for those intervals and periods).
void serve_unlock_history(BinanceFake& binance, int64_t (*now_ms)());

}  // namespace tw::fakes
