// The commands behind the main chart: candles of a minute and longer (from the hub's candle store),
// sub-minute candles built from stored trades, older trade history pulled into the flow, footprint
// bars, footprint signals over a range and live, and a description of the symbol's buffer.
//
// Each is thin: it checks what it must, calls one hub or database operation and passes its value or
// its error text on. candles, load_history, footprint and footprint_signals write the slow-call line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "aggregate/signal_config.h"
#include "base/error.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::hub {
class Hub;
}

namespace tw::ipc {

// Sub-minute bars: tick_candles takes lengths of 1,000 to 59,999 ms, built from at most this much
// stored history before now.
inline constexpr int64_t kTickMinMs = 1'000;
inline constexpr int64_t kTickMaxMs = 59'999;
inline constexpr int64_t kTickLookbackMs = 259'200'000;

// Both fetch from the venue at foreground priority; the hub is kept alive across the wait.
net::Task<Result<nlohmann::json>> candles(std::shared_ptr<hub::Hub> hub, std::string symbol, int64_t tf_min,
                                          std::optional<int64_t> before);
net::Task<Result<nlohmann::json>> load_history(std::shared_ptr<hub::Hub> hub, std::string symbol, int64_t from,
                                               int64_t to);

// {"bars", "tick", "buffer_start"}
Result<nlohmann::json> footprint(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                                 int64_t group, uint32_t mask);
// {"signals", "group", "warm_from", "notice"}; no configuration means the default thresholds.
Result<nlohmann::json> footprint_signals(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t from,
                                         int64_t to, int64_t group, uint32_t mask,
                                         const std::optional<aggregate::SignalConfig>& cfg);
// {"live", "closed_through", "group"}
Result<nlohmann::json> footprint_signals_live(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t group,
                                              uint32_t mask, const std::optional<aggregate::SignalConfig>& cfg);

// {"candles", "source"}: bars of tf_ms from the stored trades of the price venue's perpetual (Binance
// when none is recorded), from the bar holding `from` up to `to`, never reading trades older than
// now - 3 days (a bar that begins before that is left out). Runs a database query: call it off the
// I/O workers.
Result<nlohmann::json> tick_candles(hub::Hub& hub, const std::string& symbol, int64_t tf_ms, int64_t from, int64_t to);

// {"buffer_start", "minutes", "retention_days", "price_source", "live_start"} for any text; never fails.
nlohmann::json buffer_info(hub::Hub& hub, const std::string& symbol);

}  // namespace tw::ipc
