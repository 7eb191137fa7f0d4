/*
 * Serves Bybit's v5 public market data through the shared venue adapter. Every REST method first
 * refuses bad symbols, then fetches through get_list, which unwraps the answer's list, and passes
 * the rows to readers. Results are sorted by time with a stable sort. Trades and metadata choose
 * their category from the market; candles, open interest and funding always ask for the linear
 * category. The trade stream connects to a per-category WebSocket, parses frames with
 * handle_frame, and checks frames without trades for refusals.
 */
#include "adapters/venue_bybit.h"

#include "adapters/helpers.h"
#include "adapters/refusals.h"
#include "adapters/row_readers.h"
#include "base/endpoints.h"
#include "json/json.h"

#include <algorithm>
#include <utility>

namespace tw::adapters::bybit {

namespace {

using nlohmann::json;
using types::ExchangeId;
using types::Market;

// Stable, so rows with equal keys keep the order the venue sent; keys are compared with <.
template <class T, class Key>
void sort_by(std::vector<T>& rows, Key key) {
  std::stable_sort(rows.begin(), rows.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

}  // namespace

Bybit::Bybit(std::shared_ptr<reliability::Rest> rest, BybitConfig config)
    : VenueAdapter(ExchangeId::Bybit, std::move(rest), config.clock, config.ws), config_(std::move(config)) {}

// Looked up per call, so endpoint overrides set after construction still apply.
std::string Bybit::rest_base() const {
  return config_.rest_base.empty() ? base::endpoint("bybit.api", "https://api.bybit.com") : config_.rest_base;
}

// Uses the same per-call lookup as rest_base, falling back to the endpoint default when no base is
// configured.
std::string Bybit::ws_base() const {
  return config_.ws_base.empty() ? base::endpoint("bybit.ws", "wss://stream.bybit.com") : config_.ws_base;
}

std::string Bybit::map_symbol(Market, std::string_view symbol) const { return std::string(symbol); }

// Each market category has its own WebSocket path.
std::string Bybit::stream_url(Market market) const {
  return ws_base() + "/v5/public/" + std::string(category(market));
}

// A transport or decoding error passes through unchanged; on success, only the list inside the
// answer is returned.
Async<json> Bybit::get_list(std::string path_and_query, reliability::Prio prio) {
  auto answer = co_await get(rest_base() + path_and_query, prio);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return list_of(*answer);
}

Async<types::SymbolMeta> Bybit::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // The category taken from the market chooses between spot and linear instruments.
  auto list = co_await get_list("/v5/market/instruments-info?category=" + std::string(category(market)) +
                                    "&symbol=" + symbol,
                                prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return meta_of(*list, symbol);
}

boost::asio::awaitable<Result<void>> Bybit::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                             EventSender events) {
  // Every symbol is checked before planning, so one bad symbol fails the whole stream before any
  // connection is made.
  for (const std::string& symbol : symbols) {
    if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  }
  auto plan = co_await plan_stream(*this, nullptr, market, symbols, events);
  if (!plan) co_return std::unexpected(plan.error());
  // Held as a shared pointer to const, so every copy of the parser reads one map.
  auto routing = std::make_shared<const StreamSymbolMap>(std::move(plan->routing));
  ws::WsSpec spec;
  spec.url = stream_url(market);
  spec.subs = bybit_subscribe(symbols);
  // Ping cadence and idle timeout are fixed constants here rather than configuration.
  spec.ping = ws::WsPing(kPingIntervalMs, std::string(kPing));
  spec.idle_ms = kIdleMs;
  spec.parse = [market, routing](std::string_view text) {
    ws::Parsed parsed = handle_frame(text, market);
    // Only frames that yield no trades are checked for refusals.
    if (parsed.trades.empty()) parsed.refused = bybit_refusals(text, *routing);
    return parsed;
  };
  co_return co_await run_session(std::move(spec), std::move(events));
}

Async<Trades> Bybit::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms,
                                   reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // Asks for up to 1000 rows; only since_ms bounds what is kept.
  auto list = co_await get_list("/v5/market/recent-trade?category=" + std::string(category(market)) +
                                    "&symbol=" + symbol + "&limit=1000",
                                prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  // The start id is not used: Bybit's ids carry no order.
  RowParser parse = [&](const json& row) { return recent_trade(row, market, symbol); };
  Trades trades = read_recent_rows(*list, parse, RecentBounds::time(since_ms));
  // Sorted by timestamp alone; the stable sort keeps the venue's order among trades with the same
  // millisecond.
  sort_by(trades, [](const types::NormalizedTrade& t) { return t.ts; });
  co_return trades;
}

Async<std::vector<types::Candle>> Bybit::klines(std::string symbol, std::string interval_text, int64_t from_ms,
                                                int64_t to_ms, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // interval() translates the interval text into the venue's code, and from_ms and to_ms are sent
  // as start and end.
  auto list = co_await get_list("/v5/market/kline?category=linear&symbol=" + symbol + "&interval=" +
                                    std::string(interval(interval_text)) + "&start=" + std::to_string(from_ms) +
                                    "&end=" + std::to_string(to_ms) + "&limit=1000",
                                prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto candles = read_candle_rows(*list);
  // Ordered by candle open time, whatever order the rows arrived in.
  sort_by(candles, [](const types::Candle& c) { return c.t; });
  co_return candles;
}

Async<types::OiPoint> Bybit::open_interest(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto list = co_await get_list("/v5/market/tickers?category=linear&symbol=" + symbol, prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  // Stamped with types::now_ms() when the answer arrives, not with a time from the payload.
  co_return oi_of(first_row(*list), symbol, types::now_ms());
}

Async<types::FundingPoint> Bybit::funding_rate(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto list = co_await get_list("/v5/market/tickers?category=linear&symbol=" + symbol, prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return funding_of(first_row(*list), symbol, types::now_ms());
}

Async<std::vector<types::FundingPoint>> Bybit::funding_history(std::string symbol, uint32_t limit,
                                                               reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // The requested limit is capped at kMaxFundingRows; smaller values, including 0, are sent as
  // given.
  auto list = co_await get_list("/v5/market/funding/history?category=linear&symbol=" + symbol +
                                    "&limit=" + std::to_string(std::min(limit, kMaxFundingRows)),
                                prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto points = read_bybit_funding_rows(*list, symbol);
  // The reader's points get their exchange set here, after reading.
  for (auto& p : points) p.exchange = ExchangeId::Bybit;
  sort_by(points, [](const types::FundingPoint& p) { return p.ts; });
  co_return points;
}

Async<std::vector<types::OiPoint>> Bybit::oi_history(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // Asks for up to 200 points at five-minute spacing.
  auto history =
      co_await get_list("/v5/market/open-interest?category=linear&symbol=" + symbol + "&intervalTime=5min&limit=200",
                        prio);
  if (!history) co_return std::unexpected(std::move(history.error()));
  // A second request fetches the current mark price, which values every history point; if either
  // request fails, the whole call fails.
  auto tickers = co_await get_list("/v5/market/tickers?category=linear&symbol=" + symbol, prio);
  if (!tickers) co_return std::unexpected(std::move(tickers.error()));
  auto points = oi_history_of(*history, symbol, fv(field(first_row(*tickers), "markPrice")));
  sort_by(points, [](const types::OiPoint& p) { return p.ts; });
  co_return points;
}

}  // namespace tw::adapters::bybit
