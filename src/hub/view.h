// One client's chart view, and the "flow" event built for it four times a second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "aggregate/flow_views.h"
#include "base/error.h"
#include "types/market.h"

namespace tw::hub {

struct ViewSub {
  std::string symbol;
  int64_t tf_min = 1;  // bar length in minutes
  int64_t group = 1;   // footprint row grouping in ticks
  uint32_t mask = 0;   // venue mask, one bit per source id
  friend bool operator==(const ViewSub&, const ViewSub&) = default;
};

// The longest bar a view may ask for: one year. A longer (or a non-positive) bar length is refused when
// the view is set, so the event loop never meets one.
inline constexpr int64_t kMaxViewMinutes = 525'600;

// Refuses a symbol that is not 1 to 32 capital letters and digits, a row grouping below one tick and a
// bar length outside 1..kMaxViewMinutes: the window's view and a phone's alike.
Result<void> check_view(const ViewSub& view);
// Reads the four required keys, then check_view.
Result<ViewSub> view_from_json(const nlohmann::json& j);

inline constexpr size_t kMaxEventTrades = 400;

// A trade as the page draws it: [time ms, price, size, side (1 taker buy), source id, notional].
nlohmann::json tape_record(const types::NormalizedTrade& t);

// The trades an event lists: all of them up to kMaxEventTrades; past that the largest by notional, in
// time order.
std::vector<const types::NormalizedTrade*> event_trades(const std::vector<types::NormalizedTrade>& trades);

// The "flow" payload of one view: `bars` are the view's previous and current footprint bars, `trades`
// the symbol's live trades since the last event in arrival order, `price_venue` the venue whose
// perpetual prices the symbol.
nlohmann::json flow_payload(const ViewSub& view, const std::vector<aggregate::FpBar>& bars,
                            const std::vector<types::NormalizedTrade>& trades, types::ExchangeId price_venue);

}  // namespace tw::hub
