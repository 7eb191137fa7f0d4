/*
 * Implements the venue's transport for spot pairs and linear swaps. Each REST call first checks
 * the symbol with refused(), builds a URL from a configured base and the wire code for the symbol,
 * awaits get(), and hands the answer to a pure wire function. Contract sizes learnt from swap
 * metadata are kept in contract_sizes_. recent_trades asks that cache for a size before it
 * converts any rows, and the stream plan is handed the same cache. The trade stream fills a
 * ws::WsSpec whose parse and binary callbacks share only an immutable routing table and the
 * skipped-frame counter, then hands the spec to run_session.
 */
#include "adapters/venue_htx.h"

#include "adapters/helpers.h"
#include "adapters/refusals.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "json/json.h"

#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

}  // namespace

// Each base comes from base::endpoint with a built-in default. The socket paths are appended after
// the lookup, so an overriding endpoint supplies the base without "/ws" or "/linear-swap-ws".
HtxConfig::HtxConfig()
    : spot_rest_base(base::endpoint("htx.api", "https://api.huobi.pro")),
      swap_rest_base(base::endpoint("htx.swap_api", "https://api.hbdm.com")),
      spot_ws_url(base::endpoint("htx.ws", "wss://api.huobi.pro") + "/ws"),
      swap_ws_url(base::endpoint("htx.swap_ws", "wss://api.hbdm.com") + "/linear-swap-ws") {}

// clock and ws are read from config before config is moved into config_. This works because the
// base class is initialized before any member.
Htx::Htx(std::shared_ptr<reliability::Rest> rest, HtxConfig config)
    : VenueAdapter(types::ExchangeId::Htx, std::move(rest), config.clock, config.ws), config_(std::move(config)) {}

std::string Htx::map_symbol(Market market, std::string_view symbol) const {
  return market == Market::Spot ? htx_spot_code(symbol) : htx_contract_code(symbol);
}

// Reads the cache only and makes no request, so a symbol whose size was never kept gets an empty
// result.
std::optional<double> Htx::cached_contract_size(const std::string& symbol) const {
  return contract_sizes_.find(symbol);
}

Async<types::SymbolMeta> Htx::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  // The refusal comes before any URL is built, so an empty symbol or one carrying query characters
  // is answered without a request.
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  const bool spot = market == Market::Spot;
  std::string url = spot ? config_.spot_rest_base + "/v1/settings/common/symbols?symbols=" + htx_spot_code(symbol)
                         : config_.swap_rest_base + "/linear-swap-api/v1/swap_contract_info?contract_code=" +
                               htx_contract_code(symbol);
  auto answer = co_await get(std::move(url), prio);
  if (!answer) co_return std::unexpected(answer.error());
  auto meta = htx_meta_of(*answer, market, symbol);
  // Only perpetual answers are cached; spot metadata carries contract size 1 and needs no entry.
  if (meta && !spot) contract_sizes_.keep(symbol, meta->contract_size);
  co_return meta;
}

Async<Trades> Htx::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // The size is resolved for both markets before the trade request, and a failure ends the call
  // without fetching trades. The size converts perpetual rows given in contracts.
  const Result<double> known = co_await contract_sizes_.size_for(*this, market, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  // One request is made per call, capped at 2000 spot rows or 300 swap rows, so trades beyond the
  // cap are not fetched.
  std::string url = market == Market::Spot
                        ? config_.spot_rest_base + "/market/history/trade?symbol=" + htx_spot_code(symbol) + "&size=2000"
                        : config_.swap_rest_base + "/linear-swap-ex/market/history/trade?contract_code=" +
                              htx_contract_code(symbol) + "&size=300";
  auto answer = co_await get(std::move(url), prio);
  if (!answer) co_return std::unexpected(answer.error());
  // Rows older than since_ms are left out inside htx_history_rows. The answer can hold several
  // batches out of time order, hence the sort, which keeps rows of equal time in answer order.
  Trades trades = htx_history_rows(*answer, market, symbol, *known, since_ms);
  sort_oldest_first(trades);
  co_return trades;
}

Async<std::vector<types::Candle>> Htx::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kHtxKlines));
}

Async<types::OiPoint> Htx::open_interest(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto answer = co_await get(config_.swap_rest_base + "/linear-swap-api/v1/swap_open_interest?contract_code=" +
                                 htx_contract_code(symbol),
                             prio);
  if (!answer) co_return std::unexpected(answer.error());
  // The point's time is the adapter clock's reading once the answer arrived, not a time taken from
  // the answer.
  co_return htx_oi_of(*answer, symbol, clock().now_ms());
}

Async<types::FundingPoint> Htx::funding_rate(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto answer = co_await get(config_.swap_rest_base + "/linear-swap-api/v1/swap_funding_rate?contract_code=" +
                                 htx_contract_code(symbol),
                             prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return htx_funding_of(*answer, symbol, clock().now_ms());
}

boost::asio::awaitable<Result<void>> Htx::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                           EventSender events) {
  // A failed plan ends the call before any socket opens.
  auto plan = co_await plan_stream(*this, &contract_sizes_, market, symbols, events);
  if (!plan) co_return std::unexpected(plan.error());
  // The routing is shared as const through a shared_ptr, so the parse callback keeps it alive for
  // as long as run_session holds the spec.
  auto routing = std::make_shared<const StreamSymbolMap>(std::move(plan->routing));
  ws::WsSpec spec;
  spec.url = market == Market::Spot ? config_.spot_ws_url : config_.swap_ws_url;
  spec.subs = htx_subscribe(*routing);
  spec.idle_ms = config_.idle_ms;
  spec.parse = [market, routing](std::string_view text) {
    ws::Parsed parsed = htx_stream_message(text, market, *routing);
    // Only a message that yields neither trades nor replies is read a second time for subscription
    // refusals, so trade and ping frames skip that parse.
    if (parsed.trades.empty() && parsed.replies.empty()) parsed.refused = htx_refusals(text, *routing);
    return parsed;
  };
  // The callback captures the cap and the counter's shared_ptr by value, so skipped_frames() reads
  // the same counter the session bumps. A frame that does not inflate, or inflates past the cap,
  // yields nothing and is counted.
  spec.binary = [cap = config_.max_inflated_bytes, skipped = skipped_frames_](std::string_view bytes) {
    auto text = htx_inflate_frame(bytes, cap);
    if (!text) skipped->fetch_add(1);
    return text;
  };
  co_return co_await run_session(std::move(spec), std::move(events));
}

}  // namespace tw::adapters::tier2
