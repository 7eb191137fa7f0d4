// The trade of a session as the page sees it and the commands that act on it: placing a plan at the
// cursor, queueing a manual order, reading the trade. The view is in display units (prices × the
// session's price_scale, times in seconds shifted by time_offset_s); money stays in dollars.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bt/history/cancel.h"
#include "bt/history/ingest.h"
#include "bt/sim/sim.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

namespace trade {

// The TradeView: status, side, entries, stops, targets, R figures, fills and log in key order.
// `market_price` is the last close at the cursor, none without a candle.
nlohmann::ordered_json view(const sim::SimState& trade, std::optional<double> market_price, double price_scale,
                            int64_t time_offset_s);

// A log text with every "{p:number}" token replaced by number × scale, written with 4 decimals at or
// above 1 and 5 below; an unreadable number counts as 0, a token without "}" ends the text.
std::string scale_log(std::string_view text, double price_scale);

}  // namespace trade

// The session's trade view with the market price at its cursor; none without a trade.
Result<std::optional<nlohmann::ordered_json>> trade_reply(AppState& state, uint64_t id);

// bt_place_plan: the plan in display units becomes the session's trade at its cursor, with the
// decision context of `tf`. Refused when the session is decided or holds a trade, also one placed
// meanwhile. The trade is stored and its view read in one locked section, entered through `gate`:
// once stored, the reply is the view, never "Cancelled".
net::Task<Result<nlohmann::ordered_json>> place_plan_inner(std::shared_ptr<AppState> state, uint64_t id, sim::Plan plan,
                                                           model::Tf tf, Gate gate = nullptr);

// bt_trade_order: queues the order (a move_sl price in display units) for the next bar.
Result<nlohmann::ordered_json> trade_order(AppState& state, uint64_t id, sim::Order order);

}  // namespace tw::bt
