/*
 * Serves MEXC perpetual market data through VenueAdapter: each REST call is config_.rest_base plus
 * a path via get_path, and the answers are read by the mexc_* wire functions. contract_sizes_
 * holds each symbol's contract size; symbol_meta fills it, while recent_trades, open_interest and
 * the stream plan read it or fetch it. Spot, unsupported and refused symbols are answered before
 * any request is sent. A stream builds its routing map once, and its parse lambda shares that map,
 * an IdlessIds numbering and an AnswerOrder for the whole session.
 */
#include "adapters/venue_mexc.h"

#include "adapters/helpers.h"
#include "adapters/idless_ids.h"
#include "adapters/refusals.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "json/json.h"

#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

}  // namespace

// The lookup keys supply the host; "/edge" is appended after the lookup, so an override for
// "mexc.ws" must not include it.
MexcConfig::MexcConfig()
    : rest_base(base::endpoint("mexc.api", "https://contract.mexc.com")),
      ws_url(base::endpoint("mexc.ws", "wss://contract.mexc.com") + "/edge") {}

// config's clock and ws settings are read before config is moved into config_. Bases initialise
// before members, so this order always holds.
Mexc::Mexc(std::shared_ptr<reliability::Rest> rest, MexcConfig config)
    : VenueAdapter(types::ExchangeId::Mexc, std::move(rest), config.clock, config.ws), config_(std::move(config)) {}

// The market is ignored, so spot and perpetual map to the same contract name.
std::string Mexc::map_symbol(Market, std::string_view symbol) const { return mexc_name(symbol); }

std::optional<double> Mexc::cached_contract_size(const std::string& symbol) const {
  return contract_sizes_.find(symbol);
}

boost::asio::awaitable<Result<nlohmann::json>> Mexc::get_path(std::string path_and_query, reliability::Prio prio) {
  // The path is appended directly, so it must begin with '/'.
  co_return co_await get(config_.rest_base + path_and_query, prio);
}

boost::asio::awaitable<Result<nlohmann::json>> Mexc::ticker(std::string symbol, reliability::Prio prio) {
  // The symbol is not checked by refused here; both callers check it before calling.
  auto answer = co_await get_path("/api/v1/contract/ticker?symbol=" + mexc_name(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return field(*answer, "data");
}

Async<types::SymbolMeta> Mexc::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  // Spot is refused before any request is sent.
  if (market == Market::Spot) co_return std::unexpected(unsupported(kMexcSpot));
  // Malformed symbols fail before any request, so they can never shape a URL.
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  const std::string contract = mexc_name(symbol);
  auto answer = co_await get_path("/api/v1/contract/detail?symbol=" + contract, prio);
  if (!answer) co_return std::unexpected(answer.error());
  types::SymbolMeta meta = mexc_meta_of(*answer, contract, symbol);
  // The size is offered to the cache after reading. Sizes of 0 or below are not kept, so the next
  // call asks the metadata again.
  contract_sizes_.keep(symbol, meta.contract_size);
  co_return meta;
}

Async<Trades> Mexc::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms,
                                  reliability::Prio prio) {
  // Spot gives an empty success rather than an error.
  if (market == Market::Spot) co_return Trades{};
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // The size comes from the cache, or from a metadata request when absent. On failure, no deals
  // request is made.
  const Result<double> known = co_await contract_sizes_.perp_size(*this, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  const double contract_size = *known;
  // after_id is unused, and a single page of at most 100 deals is requested.
  auto answer = co_await get_path("/api/v1/contract/deals/" + mexc_name(symbol) + "?limit=100", prio);
  if (!answer) co_return std::unexpected(answer.error());
  RowParser parse = [&](const nlohmann::json& deal) { return mexc_trade(deal, symbol, contract_size); };
  // The lambda captures by reference; it is only called within read_recent_rows, during this call.
  Trades trades = read_recent_rows(field(*answer, "data"), parse, RecentBounds::time(since_ms));
  // Sorting precedes numbering, so occurrence ids follow time order. Equal times keep the answer's
  // order.
  sort_oldest_first(trades);
  // A fresh numbering per page gives two identical deals distinct ids. Pushed deals numbered the
  // same way in the same order get the same ids.
  IdlessIds ids;
  for (auto& t : trades) ids.number(t);
  co_return trades;
}

Async<std::vector<types::Candle>> Mexc::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  // Candles are always refused.
  co_return std::unexpected(unsupported(kMexcKlines));
}

Async<types::OiPoint> Mexc::open_interest(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // The size is checked first, so an unknown size sends no ticker request.
  const Result<double> known = co_await contract_sizes_.perp_size(*this, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  auto tick = co_await ticker(symbol, prio);
  if (!tick) co_return std::unexpected(tick.error());
  co_return mexc_oi_of(*tick, symbol, *known, clock().now_ms());
}

Async<types::FundingPoint> Mexc::funding_rate(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // The ticker is read first; if it fails, the funding endpoint is never asked.
  auto tick = co_await ticker(symbol, prio);
  if (!tick) co_return std::unexpected(tick.error());
  auto answer = co_await get_path("/api/v1/contract/funding_rate/" + mexc_name(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return mexc_funding_of(*answer, *tick, symbol, clock().now_ms());
}

boost::asio::awaitable<Result<void>> Mexc::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                            EventSender events) {
  // Spot is refused before planning, so no socket is opened.
  if (market == Market::Spot) co_return std::unexpected(unsupported(kMexcSpotStream));
  auto plan = co_await plan_stream(*this, &contract_sizes_, market, symbols, events);
  if (!plan) co_return std::unexpected(plan.error());
  // The map is shared and const because the parse lambda outlives this frame.
  auto routing = std::make_shared<const StreamSymbolMap>(std::move(plan->routing));
  ws::WsSpec spec;
  spec.url = config_.ws_url;
  spec.subs = mexc_subscribe(*routing);
  spec.ping = ws::WsPing(config_.ping_ms, std::string(kMexcPing));
  spec.idle_ms = config_.idle_ms;
  // A single numbering for the whole session, so occurrence counts continue across frames.
  auto ids = std::make_shared<IdlessIds>();
  auto answers = std::make_shared<AnswerOrder>(*routing);
  spec.parse = [routing, ids, answers](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = mexc_stream_frame(text, *routing);
    for (auto& t : parsed.trades) ids->number(t);
    // Refusals are looked for only in frames that carried no trades.
    if (parsed.trades.empty()) parsed.refused = mexc_refusals(text, *answers);
    return parsed;
  };
  co_return co_await run_session(std::move(spec), std::move(events));
}

}  // namespace tw::adapters::tier2
