// The commands that hand the chart what is stored rather than aggregated in memory: large trades for
// the volume bubbles, liquidations, the open-interest and funding history, and the instrument
// metadata the hub learned when the symbol was added. None checks the symbol: a symbol nobody stored
// simply gives empty answers.
//
// The four series commands run database queries: call them off the I/O workers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "json/json.h"

namespace tw::hub {
class Hub;
}

namespace tw::ipc {

// At most this many rows of large trades or liquidations per call.
inline constexpr uint64_t kMaxSeriesRows = 20'000;

// [[ts, px, sz, side, src, usd], ...] of [from, to) with px * sz >= min_notional, ascending by time.
// The limit (at most kMaxSeriesRows) counts the rows of the sources the venue mask selects.
Result<nlohmann::json> big_trades(hub::Hub& hub, const std::string& symbol, int64_t from, int64_t to,
                                  double min_notional, uint32_t mask, uint64_t limit);
// {"rows": [[ts, side, px, qty, usd], ...]}: the newest kMaxSeriesRows from `from` on, oldest first.
nlohmann::json liquidations(hub::Hub& hub, const std::string& symbol, int64_t from);
// Open-interest points of every venue from `from` on, de-glitched unless `clean` is false.
nlohmann::json oi_series(hub::Hub& hub, const std::string& symbol, int64_t from, std::optional<bool> clean);
// Funding points of every venue from `from` on.
nlohmann::json funding_series(hub::Hub& hub, const std::string& symbol, int64_t from);
// The symbol's metadata, or null.
nlohmann::json symbol_meta(hub::Hub& hub, const std::string& symbol);
// [{"src", "name", "meta"}, ...] of every source that listed the symbol.
nlohmann::json symbol_metas(hub::Hub& hub, const std::string& symbol);

}  // namespace tw::ipc
