/*
 * Default bodies for the optional ExchangeAdapter operations, so a venue overrides only what it
 * offers. Unsupported spot candles and trade windows fail with the fixed texts from the header.
 * Funding history, open-interest history and positioning answer success with nothing in it.
 * Funding interval and bounded recent trades fall back on the required operations.
 */
#include "adapters/adapter.h"

namespace tw::adapters {

bool ExchangeAdapter::supports(types::Market) const { return true; }

Async<double> ExchangeAdapter::funding_interval_h(std::string symbol, reliability::Prio prio) {
  // One current funding reading is fetched; its error is passed on unchanged.
  auto reading = co_await funding_rate(std::move(symbol), prio);
  if (!reading) co_return std::unexpected(reading.error());
  co_return reading->interval_h;
}

// The end id is ignored, so a venue without an override may return trades beyond `to_id`.
Async<Trades> ExchangeAdapter::recent_trades_until(types::Market market, std::string symbol, int64_t after_id,
                                                   int64_t since_ms, int64_t /*to_id*/, reliability::Prio prio) {
  auto trades = co_await recent_trades(market, std::move(symbol), after_id, since_ms, prio);
  co_return trades;
}

Async<std::vector<types::Candle>> ExchangeAdapter::spot_klines(std::string, std::string, int64_t, int64_t,
                                                               reliability::Prio) {
  co_return fail(std::string(kNoSpotKlines));
}

Async<std::vector<types::FundingPoint>> ExchangeAdapter::funding_history(std::string, uint32_t, reliability::Prio) {
  // Empty is a success, so callers see no rows rather than an error.
  co_return std::vector<types::FundingPoint>{};
}

Async<std::vector<types::OiPoint>> ExchangeAdapter::oi_history(std::string, reliability::Prio) {
  co_return std::vector<types::OiPoint>{};
}

Async<std::optional<Positioning>> ExchangeAdapter::positioning(std::string, reliability::Prio) {
  co_return std::optional<Positioning>{};
}

Async<TradeWindow> ExchangeAdapter::trades_window(types::Market, std::string, int64_t, int64_t, uint32_t,
                                                  reliability::Prio) {
  // Fails with the fixed text; an adapter must override this to serve any window.
  co_return fail(std::string(kHistoryNotSupported));
}

}  // namespace tw::adapters
