/*
 * Implements the behaviour every venue adapter shares. The venue's shape is read from
 * venue_constants by id, GETs go through rest_get on the adapter's own gateway, symbols are
 * checked with base::valid_symbol, and sessions run on the adapter's clock with a copy of its
 * settings. plan_stream runs before a socket opens: it walks the requested symbols in order, and
 * when sizes are given on perpetuals it awaits each contract size before moving to the next
 * symbol.
 */
#include "adapters/venue_adapter.h"

#include "adapters/helpers.h"
#include "adapters/rest_get.h"
#include "adapters/venues.h"
#include "base/symbol.h"
#include "json/json.h"

#include <utility>

namespace tw::adapters {

VenueAdapter::VenueAdapter(types::ExchangeId id, std::shared_ptr<reliability::Rest> rest, base::Clock* clock,
                           ws::WsConfig ws)
    : id_(id), rest_(std::move(rest)), clock_(clock), ws_(std::move(ws)) {}

bool VenueAdapter::supports(types::Market market) const {
  // Perpetuals are always reported as supported; spot only where the venue's constants allow it.
  return market == types::Market::Perp || venue_constants(id_).spot;
}

bool VenueAdapter::id_sequenced() const { return venue_constants(id_).id_sequenced; }

size_t VenueAdapter::max_symbols_per_socket() const { return venue_constants(id_).max_symbols_per_socket; }

boost::asio::awaitable<Result<nlohmann::json>> VenueAdapter::get(std::string url, reliability::Prio prio,
                                                                double weight) {
  co_return co_await rest_get(rest_.get(), id_, std::move(url), weight, prio);
}

std::optional<Error> VenueAdapter::refused(std::string_view symbol) const {
  // A canonical symbol yields no error; anything else gets refusal's text, which a venue may
  // replace by overriding refusal.
  if (base::valid_symbol(symbol)) return std::nullopt;
  return refusal(symbol);
}

Error VenueAdapter::refusal(std::string_view symbol) const {
  return invalid_symbol(types::exchange_name(id_), symbol);
}

boost::asio::awaitable<Result<void>> VenueAdapter::run_session(ws::WsSpec spec, EventSender events) {
  // run_ws is handed this local copy of the settings, not the member ws_ itself.
  ws::WsConfig config = ws_;
  co_return co_await ws::run_ws(std::move(spec), std::move(events), clock(), config);
}

boost::asio::awaitable<Result<StreamPlan>> plan_stream(ExchangeAdapter& adapter, ContractSizes* sizes,
                                                       types::Market market, std::vector<std::string> symbols,
                                                       EventSender& events) {
  StreamPlan plan;
  HeldBack held;
  for (std::string& symbol : symbols) {
    StreamSymbol entry;
    entry.canonical = symbol;
    // A size is looked up only when sizes are given and the market is perpetual. A failed lookup
    // sends the symbol to events through HeldBack and skips it, so it appears in neither routing
    // nor symbols.
    if (sizes && market == types::Market::Perp) {
      const Result<double> size = co_await sizes->perp_size(adapter, symbol, reliability::Prio::live);
      if (!size) {
        co_await held.hold(events, symbol, size.error());
        continue;
      }
      entry.multiplier = *size;
    }
    // A later symbol with the same venue form replaces the earlier routing entry.
    plan.routing[adapter.map_symbol(market, symbol)] = std::move(entry);
    plan.symbols.push_back(std::move(symbol));
  }
  // Example: symbols {A, B} where B's size lookup fails gives routing {A} and symbols {A}. If both
  // fail, the plan is all_held; without sizes an empty plan is returned as it is.
  if (sizes && plan.routing.empty()) co_return std::unexpected(held.all_held());
  co_return plan;
}

}  // namespace tw::adapters
