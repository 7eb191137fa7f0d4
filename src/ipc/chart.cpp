/*
 * Exposes the chart commands, each of which checks or times a call into the hub and hands back
 * JSON. The candle and history loads are coroutines that await the hub. The footprint and signal
 * reads are synchronous, and their results pass through `slow` together with the command name, a
 * summary of the request and the time the call began. `tick_candles` works out a window of whole
 * bars and then reads the database directly for the symbol's price venue. `buffer_info` reports
 * the state of the symbol's in-memory flow.
 */
#include "ipc/chart.h"

#include <algorithm>

#include "base/bar_time.h"
#include "base/num.h"
#include "hub/hub.h"
#include "ipc/common.h"
#include "store/db.h"
#include "types/json.h"

namespace tw::ipc {

namespace {

// The hub's signal operations read the configuration as JSON; null stands for the defaults.
nlohmann::json cfg_json(const std::optional<aggregate::SignalConfig>& cfg) {
  // An empty configuration becomes JSON null, which the hub reads as the defaults.
  if (!cfg) return nullptr;
  // The configuration is turned into compact JSON text and parsed back into a JSON value.
  return nlohmann::json::parse(aggregate::to_compact_json(*cfg));
}

}  // namespace

net::Task<Result<nlohmann::json>> candles(std::shared_ptr<hub::Hub> hub, std::string symbol, int64_t tf_min,
                                          std::optional<int64_t> before) {
  const Began began = start_clock();
  // Unlike the footprint commands, this does no check_symbol call here; the symbol goes to the hub
  // as given.
  auto got = co_await hub->load_candles(symbol, tf_min, before, reliability::Prio::foreground);
  co_return slow("candles", tf_summary(symbol, tf_min), began, std::move(got));
}

net::Task<Result<nlohmann::json>> load_history(std::shared_ptr<hub::Hub> hub, std::string symbol, int64_t from,
                                               int64_t to) {
  const Began began = start_clock();
  auto got = co_await hub->load_history(symbol, from, to, reliability::Prio::foreground);
  co_return slow("load_history", hours_summary(symbol, from, to), began, std::move(got));
}

Result<nlohmann::json> footprint(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                                 int64_t group, uint32_t mask) {
  // An invalid symbol returns before the clock starts and before the hub is called.
  if (auto ok = check_symbol(symbol); !ok) return std::unexpected(ok.error());
  const Began began = start_clock();
  return slow("footprint", tf_hours_summary(symbol, tf_min, from, to), began,
              hub.footprint_view(symbol, tf_min, from, to, group, mask));
}

Result<nlohmann::json> footprint_signals(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t from,
                                         int64_t to, int64_t group, uint32_t mask,
                                         const std::optional<aggregate::SignalConfig>& cfg) {
  if (auto ok = check_symbol(symbol); !ok) return std::unexpected(ok.error());
  const Began began = start_clock();
  return slow("footprint_signals", tf_hours_summary(symbol, tf_min, from, to), began,
              hub.signals_history(symbol, tf_min, from, to, group, mask, cfg_json(cfg)));
}

Result<nlohmann::json> footprint_signals_live(hub::Hub& hub, const std::string& symbol, int64_t tf_min, int64_t group,
                                              uint32_t mask, const std::optional<aggregate::SignalConfig>& cfg) {
  if (auto ok = check_symbol(symbol); !ok) return std::unexpected(ok.error());
  // The live read is not timed and does not pass through slow.
  return hub.signals_live(symbol, tf_min, group, mask, cfg_json(cfg));
}

Result<nlohmann::json> tick_candles(hub::Hub& hub, const std::string& symbol, int64_t tf_ms, int64_t from, int64_t to) {
  if (auto ok = check_symbol(symbol); !ok) return std::unexpected(ok.error());
  // Timeframes outside [kTickMinMs, kTickMaxMs] are refused before any hub or database access.
  if (tf_ms < kTickMinMs || tf_ms > kTickMaxMs) return fail("sub-minute timeframes only");
  const types::ExchangeId venue = hub.price_adapter(symbol);
  // Whole bars only: the bar holding `from` is read from its start, and a bar that begins before
  // the floor is left out, since only part of its trades may be read.
  const int64_t floor = base::sat_sub(hub.clock().now_ms(), kTickLookbackMs);
  int64_t start = base::bar_start(from, tf_ms);
  if (start < floor) {
    // If the bar holding the floor starts before it, the next bar is used: with tf 5000, floor
    // 12,003 and a bar starting at 10,000, the start becomes 15,000.
    start = base::bar_start(floor, tf_ms);
    if (start < floor) start = base::sat_add(start, tf_ms);
  }
  nlohmann::json out = {{"candles", nlohmann::json::array()}, {"source", std::string(types::exchange_name(venue))}};
  // Nothing stored can lie in an empty range: no query.
  if (start >= to) return out;
  // Rows are read for the perp source of the symbol's price venue, from start up to to.
  auto rows = hub.db()->tick_candles(symbol, types::source_id(venue, types::Market::Perp), tf_ms, start, to);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& c : *rows) out["candles"].push_back(nlohmann::json(types::to_json(c)));
  return out;
}

nlohmann::json buffer_info(hub::Hub& hub, const std::string& symbol) {
  const int64_t retention_days = hub.settings().retention_days;
  int64_t minutes = 0;
  int64_t buffer_start = 0;
  if (auto flow = hub.flow(symbol)) {
    std::lock_guard lock(flow->mutex);
    // minutes counts the flow's bins; both values stay 0 when the symbol has no flow.
    minutes = static_cast<int64_t>(flow->flow.bins().size());
    const int64_t first = flow->flow.first_ts();
    // kNoTrade, an empty flow, is reported as 0.
    buffer_start = first == aggregate::SymbolFlow::kNoTrade ? 0 : first;
  }
  // price_source is null when the symbol has no price venue, and live_start is 0 when none is
  // recorded.
  const auto venue = hub.price_venue(symbol);
  return {{"buffer_start", buffer_start},
          {"minutes", minutes},
          {"retention_days", retention_days},
          {"price_source", venue ? nlohmann::json(std::string(types::exchange_name(*venue))) : nlohmann::json(nullptr)},
          {"live_start", hub.live_start(symbol).value_or(0)}};
}

}  // namespace tw::ipc
