/*
 * Serves Bitget's public REST and WebSocket market data through the shared venue adapter. Each
 * REST call checks the symbol with refused before sending anything. It then builds a path under
 * config_.rest_base through get_path and hands the parsed answer to the pure readers of
 * venue_bitget_wire. Funding first resolves the contract's interval, cached per symbol in
 * funding_intervals_, and only then reads the ticker. The trade stream plans its symbols,
 * subscribes them and parses each frame into trades, checking frames that carry none for refusals.
 * Candle requests are refused as unsupported.
 */
#include "adapters/venue_bitget.h"

#include "adapters/helpers.h"
#include "adapters/refusals.h"
#include "adapters/row_readers.h"
#include "adapters/subscriptions.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "json/json.h"

#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

// Appended to every perpetual request; spot paths never carry it.
const std::string kProductQuery = "productType=" + std::string(kBitgetProduct);

}  // namespace

// Both addresses are resolved once, here, and stored in the config, so an endpoint override set
// after construction does not reach this adapter.
BitgetConfig::BitgetConfig()
    : rest_base(base::endpoint("bitget.api", "https://api.bitget.com")),
      ws_url(base::endpoint("bitget.ws", "wss://ws.bitget.com") + "/v2/ws/public") {}

Bitget::Bitget(std::shared_ptr<reliability::Rest> rest, BitgetConfig config)
    : VenueAdapter(types::ExchangeId::Bitget, std::move(rest), config.clock, config.ws), config_(std::move(config)) {}

// Symbols pass through unchanged for both markets.
std::string Bitget::map_symbol(Market, std::string_view symbol) const { return std::string(symbol); }

// path_and_query must begin with '/', because rest_base carries no trailing slash and nothing is
// inserted between them.
boost::asio::awaitable<Result<nlohmann::json>> Bitget::get_path(std::string path_and_query, reliability::Prio prio) {
  co_return co_await get(config_.rest_base + path_and_query, prio);
}

Async<types::SymbolMeta> Bitget::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // Spot and perpetual metadata come from different endpoints, and only the perpetual one takes
  // the product type.
  std::string path = market == Market::Spot ? "/api/v2/spot/public/symbols?symbol=" + symbol
                                            : "/api/v2/mix/market/contracts?" + kProductQuery + "&symbol=" + symbol;
  auto answer = co_await get_path(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return bitget_meta_of(*answer, market, symbol);
}

Async<Trades> Bitget::recent_trades(Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                                    reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // Both markets ask for at most 100 rows; the time and id bounds are not in the query and are
  // applied to the rows afterwards.
  std::string path = market == Market::Spot
                         ? "/api/v2/spot/market/fills?symbol=" + symbol + "&limit=100"
                         : "/api/v2/mix/market/fills?symbol=" + symbol + "&" + kProductQuery + "&limit=100";
  auto answer = co_await get_path(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  // Captures market and symbol by reference, which holds because read_recent_rows calls the parser
  // before this coroutine continues.
  RowParser parse = [&](const nlohmann::json& row) { return bitget_trade(row, market, symbol); };
  // Drops rows outside the time and id bounds; in the tests, an after_id of 1 and a since_ms bound
  // each keep one of two fake trades.
  Trades trades = read_recent_rows(field(*answer, "data"), parse, RecentBounds::time_and_id(since_ms, after_id));
  // The venue's row order is not oldest first, so the rows are re-sorted before they are returned.
  sort_oldest_first(trades);
  co_return trades;
}

// Refused without a network call, whatever the arguments.
Async<std::vector<types::Candle>> Bitget::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kBitgetKlines));
}

Async<types::OiPoint> Bitget::open_interest(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto answer = co_await get_path("/api/v2/mix/market/ticker?symbol=" + symbol + "&" + kProductQuery, prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return bitget_oi_of(*answer, symbol, clock().now_ms());
}

Async<double> Bitget::funding_interval_h(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // A fresh cached interval answers without any request.
  if (auto kept = funding_intervals_.contract(symbol, clock().now_ms())) co_return *kept;
  auto answer = co_await get_path("/api/v2/mix/market/contracts?" + kProductQuery + "&symbol=" + symbol, prio);
  // A failed request and an answer without a positive fundInterval end up alike here: both fall
  // through to the cache lookup below.
  std::optional<double> hours = answer ? bitget_fund_interval(*answer) : std::nullopt;
  if (hours) {
    // Only an interval that was actually read renews the cache entry and its time.
    funding_intervals_.keep_contract(symbol, *hours, clock().now_ms());
    co_return *hours;
  }
  // Passing true also accepts an expired entry.
  if (auto stale = funding_intervals_.contract(symbol, clock().now_ms(), true)) co_return *stale;
  // With nothing cached, the error names either the missing field or the request's own failure
  // message.
  co_return fail("bitget: funding interval unknown for " + symbol + " (" +
                 (answer ? std::string("no fundInterval") : answer.error().message) + ")");
}

Async<types::FundingPoint> Bitget::funding_rate(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // The interval is needed for the next funding time, so a failure here returns before the ticker
  // is requested.
  auto interval = co_await funding_interval_h(symbol, prio);
  if (!interval) co_return std::unexpected(interval.error());
  auto answer = co_await get_path("/api/v2/mix/market/ticker?symbol=" + symbol + "&" + kProductQuery, prio);
  if (!answer) co_return std::unexpected(answer.error());
  // now_ms is read after both awaits, so the point carries the time the ticker answer arrived.
  co_return bitget_funding_of(*answer, symbol, clock().now_ms(), *interval);
}

boost::asio::awaitable<Result<void>> Bitget::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                              EventSender events) {
  // Planning yields the symbol routing that the parser later uses to match refusal frames to
  // symbols.
  auto plan = co_await plan_stream(*this, nullptr, market, symbols, events);
  if (!plan) co_return std::unexpected(plan.error());
  // A shared pointer to const lets every copy of the parser share one read-only map.
  auto routing = std::make_shared<const StreamSymbolMap>(std::move(plan->routing));
  ws::WsSpec spec;
  spec.url = config_.ws_url;
  spec.subs = bitget_subscribe(market, symbols);
  spec.ping = ws::WsPing(config_.ping_ms, std::string(kBitgetPing));
  spec.idle_ms = config_.idle_ms;
  // Captures market and the routing pointer by value, so the parser holds no reference into this
  // coroutine's locals.
  spec.parse = [market, routing](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = bitget_stream_frame(text, market);
    // Only a frame without trades is checked for refusals.
    if (parsed.trades.empty()) parsed.refused = bitget_refusals(text, *routing);
    return parsed;
  };
  co_return co_await run_session(std::move(spec), std::move(events));
}

}  // namespace tw::adapters::tier2
