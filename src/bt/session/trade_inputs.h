// What a trade decision reads from the trainer database besides its bars: the simulation settings
// ("sim_cfg") and the decision context, a JSON snapshot of what the trader could see when deciding,
// stored with the session's decision.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "bt/session/market_context.h"
#include "bt/session/session.h"
#include "bt/sim/plan.h"
#include "bt/store/conn.h"
#include "json/json.h"

namespace tw::bt {

namespace trade {

// The stored settings, or all the defaults when the record is absent or unreadable; only a database
// error is an error. The caller holds the database lock.
Result<sim::SimConfig> load_cfg(db::Conn& conn);

}  // namespace trade

// Sorted keys: `candles_before` (up to 120 bars of `tf` before the cursor, never from before the
// listing's bar, each [open time, open, high, low, close, quote volume], non-finite values null),
// `cursor_ms`, `last_close` (null without bars) and `tf`; for a small coin replayed from Binance
// also `data`, `panel` (without `quirks` and `fixes`) and `quality` from the market context, when
// it can be gathered. Never fails: a failed read gives no bars. The caller holds the database lock.
nlohmann::json capture_context(db::Conn& conn, const replay::Session& session, model::Tf tf, int64_t cursor_ms,
                               const MarketContext& market);

}  // namespace tw::bt
