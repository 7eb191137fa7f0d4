/*
 * Implements the OKX adapter over REST and the public WebSocket. Every REST method first checks
 * the symbol with refused, so a malformed one sends no request. It then builds a path that
 * get_path appends to rest_base, and reads the answer with the wire helpers. Swap trades and
 * candles need a contract value from contract_sizes_: symbol_meta keeps it on success, and a
 * missing one ends the call with an error before any trade or candle page is asked for. The stream
 * plans its routing from the same contract sizes. Its parse closure shares streamed_fills_ with
 * recent_trades, so fills a streamed row already counted are dropped from a later latest-trades
 * page.
 */
#include "adapters/venue_okx.h"

#include "adapters/helpers.h"
#include "adapters/refusals.h"
#include "adapters/row_readers.h"
#include "base/endpoints.h"
#include "json/json.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tw::adapters::okx {

namespace {

using types::Market;

// The array or object under "data" of an OKX answer, as every endpoint here wraps its rows.
const nlohmann::json& data_of(const nlohmann::json& answer) { return field(answer, "data"); }

}  // namespace

// Each address comes from the endpoint table with the public default as fallback; the WebSocket
// path is appended to whichever base the table yields.
OkxConfig::OkxConfig()
    : rest_base(base::endpoint("okx.api", "https://www.okx.com")),
      ws_url(base::endpoint("okx.ws", "wss://ws.okx.com:8443") + "/ws/v5/public") {}

Okx::Okx(std::shared_ptr<reliability::Rest> rest, OkxConfig config)
    : VenueAdapter(types::ExchangeId::Okx, std::move(rest), config.clock, config.ws), config_(std::move(config)) {}

std::string Okx::map_symbol(Market market, std::string_view symbol) const { return okx_inst_id(market, symbol); }

// Only looks up a kept value; it never sends a request.
std::optional<double> Okx::cached_contract_size(const std::string& symbol) const {
  return contract_sizes_.find(symbol);
}

// rest_base has no trailing slash, so `path_and_query` must begin with '/'.
boost::asio::awaitable<Result<nlohmann::json>> Okx::get_path(std::string path_and_query, reliability::Prio prio) {
  co_return co_await get(config_.rest_base + path_and_query, prio);
}

Async<types::SymbolMeta> Okx::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  // Refusal comes before any request; the tests show that malformed symbols leave the fake
  // server's request log unchanged.
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  const bool spot = market == Market::Spot;
  // instType must match the form of the instrument id: SPOT with BTC-USDT, SWAP with
  // BTC-USDT-SWAP.
  std::string path = std::string("/api/v5/public/instruments?instType=") + (spot ? "SPOT" : "SWAP") +
                     "&instId=" + okx_inst_id(market, symbol);
  auto answer = co_await get_path(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  auto meta = meta_of(*answer, market, symbol);
  // Only swaps keep a contract value; spot sizes are already base units, so spot metadata is never
  // cached.
  if (meta && !spot) contract_sizes_.keep(symbol, meta->contract_size);
  co_return meta;
}

Async<Trades> Okx::recent_trades(Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                                 reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // For a swap whose contract value cannot be learnt, this returns the "contract size unknown"
  // error, and the trades page is never requested.
  const Result<double> known = co_await contract_sizes_.size_for(*this, market, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  const double contract_value = *known;
  auto answer = co_await get_path("/api/v5/market/trades?instId=" + okx_inst_id(market, symbol) + "&limit=500", prio);
  if (!answer) co_return std::unexpected(answer.error());
  // The parser captures locals by reference and is used only within this call.
  RowParser parse = [&](const nlohmann::json& row) { return parse_trade(row, market, symbol, contract_value); };
  // The bounds drop rows at or before `after_id` and rows at or before `since_ms`; the tests show
  // that after_id equal to a trade's id excludes that trade and one less keeps it.
  Trades trades = read_recent_rows(data_of(*answer), parse, RecentBounds::time_and_id(since_ms, after_id));
  // Fills already carried by a streamed row are removed before sorting, so each fill is counted
  // only once across the stream and this page.
  streamed_fills_->drop_streamed(market, symbol, trades);
  // OKX pages newest first; this returns oldest first, with ties on time ordered by trade id.
  std::stable_sort(trades.begin(), trades.end(), [](const auto& a, const auto& b) {
    return a.ts != b.ts ? a.ts < b.ts : a.id < b.id;
  });
  co_return trades;
}

Async<std::vector<types::Candle>> Okx::klines(std::string symbol, std::string interval, int64_t from_ms, int64_t to_ms,
                                              reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // A swap's candle volume counts contracts: in base units only with the contract value known, as trades.
  const Result<double> known = co_await contract_sizes_.perp_size(*this, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  const double contract_value = *known;
  const std::string inst_id = okx_inst_id(Market::Perp, symbol);
  const std::string bar = bar_of(interval);
  std::vector<types::Candle> out;
  // Paging runs backwards: the first request asks for candles older than `to_ms`, and each later
  // one for candles older than the oldest candle seen so far. It stops on an empty or non-array
  // page, once a page reaches `from_ms`, or after kKlinePages pages.
  int64_t cursor = to_ms;
  for (int page = 1; page <= kKlinePages; ++page) {
    std::string path = "/api/v5/market/history-candles?instId=" + inst_id + "&bar=" + bar +
                       "&after=" + std::to_string(cursor) + "&limit=100";
    auto answer = co_await get_path(std::move(path), prio);
    if (!answer) co_return std::unexpected(answer.error());
    const nlohmann::json& data = data_of(*answer);
    if (!data.is_array() || data.empty()) break;
    std::vector<types::Candle> rows = read_candle_rows(data);
    int64_t oldest = rows.front().t;
    for (const auto& c : rows) oldest = std::min(oldest, c.t);
    out.insert(out.end(), rows.begin(), rows.end());
    if (oldest <= from_ms) break;
    cursor = oldest;
  }
  // Pages can reach past `from_ms` on the last step; the kept window is inclusive at both ends.
  std::erase_if(out, [&](const types::Candle& c) { return c.t < from_ms || c.t > to_ms; });
  // Contracts to base units after filtering, for example 4492.95408114 contracts × 0.01 =
  // 44.9295408114 coins.
  for (auto& c : out) c.v *= contract_value;
  // Pages arrive newest first and are concatenated in that order; this sort puts the whole result
  // oldest first.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
  co_return out;
}

Async<types::OiPoint> Okx::open_interest(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto answer = co_await get_path("/api/v5/public/open-interest?instType=SWAP&instId=" +
                                      okx_inst_id(Market::Perp, symbol),
                                  prio);
  if (!answer) co_return std::unexpected(answer.error());
  // The point is stamped with the local time of receipt, not a time from the answer.
  co_return oi_of(*answer, symbol, types::now_ms());
}

Async<types::FundingPoint> Okx::funding_rate(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto answer = co_await get_path("/api/v5/public/funding-rate?instId=" + okx_inst_id(Market::Perp, symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return funding_of(*answer, symbol, types::now_ms());
}

Async<std::vector<types::FundingPoint>> Okx::funding_history(std::string symbol, uint32_t limit,
                                                             reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  std::string path = "/api/v5/public/funding-rate-history?instId=" + okx_inst_id(Market::Perp, symbol) +
                     "&limit=" + std::to_string(std::min(limit, kMaxFundingRows));
  auto answer = co_await get_path(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  std::vector<types::FundingPoint> points = read_okx_funding_rows(data_of(*answer), symbol);
  // Rows are returned oldest first, whatever order the page used.
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  co_return points;
}

boost::asio::awaitable<Result<void>> Okx::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                           EventSender events) {
  // Planning uses the same contract-size cache as REST, so a value learnt there is reused and a
  // symbol without one is handled before connecting; a planning error ends the call without a
  // session.
  auto plan = co_await plan_stream(*this, &contract_sizes_, market, symbols, events);
  if (!plan) co_return std::unexpected(plan.error());
  // Routing is made immutable and shared, so every copy of the parse closure reads the same map
  // for the life of the session.
  auto routing = std::make_shared<const StreamSymbolMap>(std::move(plan->routing));
  ws::WsSpec spec;
  spec.url = config_.ws_url;
  spec.subs = okx_subscribe(market, plan->symbols);
  spec.ping = ws::WsPing(config_.ping_ms, std::string(kPing));
  spec.idle_ms = config_.idle_ms;
  // The closure holds its own shared pointers to the routing and the fill record, which keeps both
  // alive for as long as the session may call it.
  spec.parse = [market, routing, fills = streamed_fills_](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = parse_stream_frame(text, market, *routing, fills.get());
    // Refusals are only looked for in frames that carried no trades.
    if (parsed.trades.empty()) parsed.refused = okx_refusals(text, *routing);
    return parsed;
  };
  co_return co_await run_session(std::move(spec), std::move(events));
}

}  // namespace tw::adapters::okx
