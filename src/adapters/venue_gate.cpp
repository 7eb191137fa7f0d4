/*
 * Implements the Gate adapter's requests on top of the wire functions: every REST call goes
 * through get_path, which puts the configured base address in front of a path that starts with
 * '/', and each public method that takes a symbol checks it with refused, directly or through
 * contract, before building a path. Perpetual metadata, open interest and funding all read the
 * same futures contract document from contract. symbol_meta also keeps the contract's multiplier
 * in contract_sizes_, and recent_trades and the trade stream read it through size_for and
 * plan_stream to turn contract counts into base units. Errors from any step are returned as they
 * are.
 */
#include "adapters/venue_gate.h"

#include "adapters/helpers.h"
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

// The WebSocket paths are appended to whatever base::endpoint returns for each key, so a different
// host keeps the venue's paths.
GateConfig::GateConfig()
    : rest_base(base::endpoint("gate.api", "https://api.gateio.ws")),
      spot_ws_url(base::endpoint("gate.ws", "wss://api.gateio.ws") + "/ws/v4/"),
      futures_ws_url(base::endpoint("gate.futures_ws", "wss://fx-ws.gateio.ws") + "/v4/ws/usdt") {}

Gate::Gate(std::shared_ptr<reliability::Rest> rest, GateConfig config)
    : VenueAdapter(types::ExchangeId::Gate, std::move(rest), config.clock, config.ws), config_(std::move(config)) {}

std::string Gate::map_symbol(Market, std::string_view symbol) const { return gate_code(symbol); }

std::optional<double> Gate::cached_contract_size(const std::string& symbol) const {
  // Reads only what symbol_meta has kept: nothing before a successful perpetual metadata call, and
  // nothing when the listed multiplier was 0, negative or unreadable.
  return contract_sizes_.find(symbol);
}

boost::asio::awaitable<Result<nlohmann::json>> Gate::get_path(std::string path_and_query, reliability::Prio prio) {
  co_return co_await get(config_.rest_base + path_and_query, prio);
}

Async<nlohmann::json> Gate::contract(std::string symbol, reliability::Prio prio) {
  // The symbol check comes before the request, so a refused symbol such as "BTC/../X" sends
  // nothing to the venue.
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  co_return co_await get_path("/api/v4/futures/usdt/contracts/" + gate_code(symbol), prio);
}

Async<types::SymbolMeta> Gate::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  if (market == Market::Spot) {
    auto answer = co_await get_path("/api/v4/spot/currency_pairs/" + gate_pair(symbol), prio);
    if (!answer) co_return std::unexpected(answer.error());
    co_return gate_spot_meta_of(*answer, symbol);
  }
  auto doc = co_await contract(symbol, prio);
  if (!doc) co_return std::unexpected(doc.error());
  types::SymbolMeta meta = gate_futures_meta_of(*doc, symbol);
  // gate_futures_meta_of has already clamped a negative multiplier to 0, so a bad listing reaches
  // keep as 0, which is not kept, and the next use asks again.
  contract_sizes_.keep(symbol, meta.contract_size);
  co_return meta;
}

// The after_id parameter is unnamed: these trades are bounded by time only.
Async<Trades> Gate::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  const bool spot = market == Market::Spot;
  // The size is resolved before the trades request, so a failed metadata lookup returns its error
  // without fetching trades. Across repeated calls the metadata request is made once, so a kept
  // size is reused.
  const Result<double> known = co_await contract_sizes_.size_for(*this, market, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  const double contract_size = *known;
  const std::string code = gate_code(symbol);
  std::string path = spot ? "/api/v4/spot/trades?currency_pair=" + code + "&limit=1000"
                          : "/api/v4/futures/usdt/trades?contract=" + code + "&limit=1000";
  auto answer = co_await get_path(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  // Captures by reference; it is only called inside read_recent_rows on the next line.
  // contract_size is used only for futures rows.
  RowParser parse = [&](const nlohmann::json& row) {
    return spot ? gate_spot_trade(row, symbol) : gate_futures_trade(row, symbol, contract_size);
  };
  // The time bound keeps rows at or after since_ms. An answer that is an object rather than an
  // array gives no rows and no error.
  Trades trades = read_recent_rows(*answer, parse, RecentBounds::time(since_ms));
  sort_oldest_first(trades);
  co_return trades;
}

Async<std::vector<types::Candle>> Gate::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kGateKlines));
}

// The symbol check happens inside contract.
Async<types::OiPoint> Gate::open_interest(std::string symbol, reliability::Prio prio) {
  auto doc = co_await contract(symbol, prio);
  if (!doc) co_return std::unexpected(doc.error());
  co_return gate_oi_of(*doc, symbol, clock().now_ms());
}

Async<types::FundingPoint> Gate::funding_rate(std::string symbol, reliability::Prio prio) {
  auto doc = co_await contract(symbol, prio);
  if (!doc) co_return std::unexpected(doc.error());
  co_return gate_funding_of(*doc, symbol, clock().now_ms());
}

boost::asio::awaitable<Result<void>> Gate::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                            EventSender events) {
  // A planning failure returns before any connection is opened.
  auto plan = co_await plan_stream(*this, &contract_sizes_, market, symbols, events);
  if (!plan) co_return std::unexpected(plan.error());
  // Shared and const because the parse callback below keeps using the routing after this frame
  // ends.
  auto routing = std::make_shared<const StreamSymbolMap>(std::move(plan->routing));
  ws::WsSpec spec;
  spec.url = market == Market::Spot ? config_.spot_ws_url : config_.futures_ws_url;
  spec.subs = gate_subscribe(*routing, gate_trades_channel(market), clock().now_ms());
  spec.ping = ws::WsPing(config_.ping_ms, gate_ping_text(market));
  spec.idle_ms = config_.idle_ms;
  auto answers = std::make_shared<AnswerOrder>(*routing);
  spec.parse = [market, routing, answers](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = gate_stream_message(text, market, *routing);
    // Refusals are looked for only in frames that yielded no trades, matched against the
    // subscription answers that AnswerOrder tracks.
    if (parsed.trades.empty()) parsed.refused = gate_refusals(text, *answers);
    return parsed;
  };
  co_return co_await run_session(std::move(spec), std::move(events));
}

}  // namespace tw::adapters::tier2
