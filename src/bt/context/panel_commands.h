// The data panel's two commands for one replay session, and the market context a small coin's
// decision context is gathered through. Only a session of mode "shitcoins" on a Binance-listed coin
// gets a panel; any other gets the panel that is not offered, and fetches nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

// Fetches the history around the cursor (failures become "fetch failed: …" warnings, placed before
// the rebuild's own), gathers the inputs under the database lock on the blocking pool, then computes
// and builds the panel. A built panel also carries "as_of_s": the cursor in display seconds.
net::Task<Result<nlohmann::ordered_json>> get_panel(std::shared_ptr<AppState> state, uint64_t session_id);

// {"funding": the 90 latest settlements as [s, rate x 100], "oi": the 168 latest hourly open
// interests as [s, USD]}, times in whole seconds plus the session's display offset.
Result<nlohmann::ordered_json> get_panel_series(AppState& state, uint64_t session_id);

// Fills `state.market_context`: gather, compute and an undisguised panel as of a time.
void install_market_context(AppState& state);

}  // namespace tw::bt
