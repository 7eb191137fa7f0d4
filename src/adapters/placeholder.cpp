/*
 * Implements the placeholder adapter. Every data operation completes at once with one unsupported
 * error built from the venue's name. Meanwhile supports, id_sequenced and max_symbols_per_socket
 * read the venue's constants, so callers see the venue's real limits even though no data ever
 * comes back.
 */
#include "adapters/placeholder.h"

#include "adapters/helpers.h"
#include "adapters/venues.h"

namespace tw::adapters {

// Every refusing operation goes through this one error, so they all carry the same text for a
// given venue.
Error PlaceholderAdapter::missing() const { return unsupported(types::exchange_name(id_)); }

bool PlaceholderAdapter::supports(types::Market market) const {
  // Perpetuals are reported as supported for every venue; spot follows the venue's constants.
  return market == types::Market::Perp || venue_constants(id_).spot;
}

// No venue code mapping is done here: the symbol passes through unchanged, whatever the market.
std::string PlaceholderAdapter::map_symbol(types::Market, std::string_view symbol) const { return std::string(symbol); }

Async<types::SymbolMeta> PlaceholderAdapter::symbol_meta(types::Market, std::string, reliability::Prio) {
  // The coroutine finishes with the error on its first resume, without issuing any request.
  co_return std::unexpected(missing());
}

boost::asio::awaitable<Result<void>> PlaceholderAdapter::run_trade_stream(types::Market, std::vector<std::string>,
                                                                          EventSender) {
  co_return std::unexpected(missing());
}

Async<Trades> PlaceholderAdapter::recent_trades(types::Market, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(missing());
}

Async<std::vector<types::Candle>> PlaceholderAdapter::klines(std::string, std::string, int64_t, int64_t,
                                                             reliability::Prio) {
  co_return std::unexpected(missing());
}

Async<types::OiPoint> PlaceholderAdapter::open_interest(std::string, reliability::Prio) {
  co_return std::unexpected(missing());
}

Async<types::FundingPoint> PlaceholderAdapter::funding_rate(std::string, reliability::Prio) {
  co_return std::unexpected(missing());
}

bool PlaceholderAdapter::id_sequenced() const { return venue_constants(id_).id_sequenced; }

size_t PlaceholderAdapter::max_symbols_per_socket() const { return venue_constants(id_).max_symbols_per_socket; }

}  // namespace tw::adapters
