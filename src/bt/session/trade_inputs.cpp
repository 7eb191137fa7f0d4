/*
 * Loads the simulation settings, falling back to the defaults on any unreadable record. Also
 * builds the decision context: the bars of the chosen timeframe before the cursor, plus the market
 * context snapshot for Binance small coins. Both functions take a connection whose lock the caller
 * already holds.
 */
#include "bt/session/trade_inputs.h"

#include <algorithm>
#include <cmath>

#include "base/num.h"
#include "bt/store/candles.h"
#include "bt/store/settings.h"

namespace tw::bt {

namespace {

// JSON has no NaN or infinity, so these become null.
nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

}  // namespace

namespace trade {

Result<sim::SimConfig> load_cfg(db::Conn& conn) {
  auto stored = db::get_setting(conn, "sim_cfg");
  // A stored text that is not JSON reads as an unusable record, like a field of the wrong type.
  if (!stored) {
    // Only a JSON parse error is recognised, by its message suffix; any other database error is
    // returned.
    if (!stored.error().message.ends_with(" is not valid JSON")) return std::unexpected(stored.error());
    return sim::SimConfig{};
  }
  if (!*stored) return sim::SimConfig{};
  // A record that read_config refuses also gives the defaults.
  return sim::read_config(**stored).value_or(sim::SimConfig{});
}

}  // namespace trade

nlohmann::json capture_context(db::Conn& conn, const replay::Session& session, model::Tf tf, int64_t cursor_ms,
                               const MarketContext& market) {
  const int64_t bar = model::bar_ms(tf);
  // Bars are aligned by floor division, so negative times round down too. For 1h with the cursor
  // 30 minutes into a bar, cursor_bar is that bar's start and from lies 119 bars earlier, giving
  // up to 120 bars unless the listing's bar is later.
  const int64_t cursor_bar = base::sat_mul(base::floor_div(cursor_ms, bar), bar);
  const int64_t listing_bar = base::sat_mul(base::floor_div(session.onboard_ms, bar), bar);
  const int64_t from = std::max(base::sat_sub(cursor_bar, 119 * bar), listing_bar);
  nlohmann::json candles = nlohmann::json::array();
  nlohmann::json last_close = nullptr;
  if (auto bars = db::aggregate_cached(conn, session.symbol, session.source, from, cursor_ms, bar)) {
    for (const auto& b : *bars) {
      // The forming bar holds only the minutes before the cursor; rows outside [from, cursor) are
      // skipped.
      if (b.open_time < from || b.open_time >= cursor_ms) continue;
      candles.push_back({b.open_time, finite_or_null(b.o), finite_or_null(b.h), finite_or_null(b.l), finite_or_null(b.c),
                         finite_or_null(b.quote_volume)});
    }
    if (!candles.empty()) last_close = candles.back()[4];
  }
  nlohmann::json out;
  out["tf"] = model::interval(tf);
  out["cursor_ms"] = cursor_ms;
  out["last_close"] = last_close;
  out["candles_before"] = std::move(candles);
  if (session.mode != "shitcoins" || session.source != "binance") return out;
  auto snapshot = market.at(conn, session.symbol, cursor_ms);
  if (!snapshot) return out;
  nlohmann::json panel = snapshot->panel;
  if (panel.is_object()) {
    panel.erase("quirks");
    panel.erase("fixes");
  }
  out["data"] = snapshot->data;
  out["panel"] = std::move(panel);
  out["quality"] = snapshot->quality;
  return out;
}

}  // namespace tw::bt
