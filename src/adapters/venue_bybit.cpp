#include "adapters/venue_bybit.h"

#include "adapters/helpers.h"
#include "adapters/rest_get.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "base/symbol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace tw::adapters::bybit {

namespace {

using nlohmann::json;
using types::ExchangeId;
using types::Market;

constexpr std::string_view kTradeTopic = "publicTrade";

const json& first_row(const json& list) {
  static const json missing;
  return list.is_array() && !list.empty() ? list.front() : missing;
}

// Symbols go into addresses unescaped, so only canonical ones (BTCUSDT) ever reach one.
Error bad_symbol(std::string_view symbol) { return invalid_symbol("bybit", symbol); }

template <class T, class Key>
void sort_by(std::vector<T>& rows, Key key) {
  std::stable_sort(rows.begin(), rows.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

}  // namespace

std::string_view category(Market market) { return market == Market::Spot ? "spot" : "linear"; }

std::string_view interval(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTable = {{
      {"1m", "1"}, {"3m", "3"}, {"5m", "5"}, {"15m", "15"}, {"30m", "30"}, {"1h", "60"},
      {"2h", "120"}, {"4h", "240"}, {"6h", "360"}, {"12h", "720"}, {"1d", "D"}, {"1w", "W"},
  }};
  for (const auto& [ours, theirs] : kTable) {
    if (ours == text) return theirs;
  }
  return "1";
}

std::vector<std::string> subscribe_messages(const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  for (size_t start = 0; start < symbols.size(); start += kSymbolsPerSubscribe) {
    const size_t end = std::min(symbols.size(), start + kSymbolsPerSubscribe);
    json args = json::array();
    for (size_t i = start; i < end; ++i) args.push_back(std::string(kTradeTopic) + "." + symbols[i]);
    json message = json::object();  // nlohmann's object keeps its keys sorted: "args" before "op"
    message["args"] = std::move(args);
    message["op"] = "subscribe";
    out.push_back(message.dump());
  }
  return out;
}

int64_t exec_trade_id(const json& id) {
  if (!id.is_string()) return 0;
  const auto& text = id.get_ref<const std::string&>();
  return text.empty() ? 0 : text_trade_id(text);
}

std::optional<types::NormalizedTrade> parse_trade(const json& row, Market market) {
  if (!row.is_object()) return std::nullopt;
  const json& side = field(row, "S");
  if (!side.is_string()) return std::nullopt;
  const auto& side_text = side.get_ref<const std::string&>();
  if (side_text != "Buy" && side_text != "Sell") return std::nullopt;
  const json& symbol = field(row, "s");
  if (!symbol.is_string()) return std::nullopt;

  types::NormalizedTrade trade;
  trade.symbol = symbol.get<std::string>();
  trade.price = fv(field(row, "p"));
  trade.size = fv(field(row, "v"));
  trade.ts = iv(field(row, "T"));
  trade.id = exec_trade_id(field(row, "i"));
  trade.market = market;
  trade.is_buyer_maker = side_text == "Sell";
  trade.exchange = ExchangeId::Bybit;
  return trade;
}

ws::Parsed handle_frame(std::string_view text, Market market) {
  ws::Parsed out;
  const json frame = json::parse(text, nullptr, false);
  if (!frame.is_object()) return out;
  const json& topic = field(frame, "topic");
  if (!topic.is_string() || !topic.get_ref<const std::string&>().starts_with(kTradeTopic)) return out;
  out.trades = read_trade_rows(field(frame, "data"), [market](const json& row) { return parse_trade(row, market); });
  return out;
}

Bybit::Bybit(std::shared_ptr<reliability::Rest> rest, BybitConfig config)
    : rest_(std::move(rest)), config_(std::move(config)) {}

// Looked up per call, so endpoint overrides set after construction still apply.
std::string Bybit::rest_base() const {
  return config_.rest_base.empty() ? base::endpoint("bybit.api", "https://api.bybit.com") : config_.rest_base;
}

std::string Bybit::ws_base() const {
  return config_.ws_base.empty() ? base::endpoint("bybit.ws", "wss://stream.bybit.com") : config_.ws_base;
}

bool Bybit::supports(Market) const { return true; }

std::string Bybit::map_symbol(Market, std::string_view symbol) const { return std::string(symbol); }

std::string Bybit::stream_url(Market market) const {
  return ws_base() + "/v5/public/" + std::string(category(market));
}

Async<json> Bybit::get_list(std::string path_and_query, reliability::Prio prio) {
  auto answer = co_await rest_get(rest_.get(), ExchangeId::Bybit, rest_base() + path_and_query, 1.0, prio);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const json& list = field(field(*answer, "result"), "list");
  co_return list.is_array() ? list : json::array();
}

Async<types::SymbolMeta> Bybit::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto list = co_await get_list("/v5/market/instruments-info?category=" + std::string(category(market)) +
                                    "&symbol=" + symbol,
                                prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  if (list->empty()) co_return fail(std::string(kBybitUnknown) + symbol);
  const json& instrument = list->front();
  const json& lots = field(instrument, "lotSizeFilter");

  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.tick_size = fv(field(field(instrument, "priceFilter"), "tickSize"));
  meta.lot_size = std::max(fv(field(lots, "qtyStep")), fv(field(lots, "basePrecision")));
  meta.contract_size = 1;
  meta.min_notional = fv(field(lots, "minNotionalValue"));
  meta.price_precision = decimals_of(meta.tick_size);
  co_return meta;
}

boost::asio::awaitable<Result<void>> Bybit::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                             EventSender events) {
  for (const std::string& symbol : symbols) {
    if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  }
  ws::WsSpec spec;
  spec.url = stream_url(market);
  spec.subs = subscribe_messages(symbols);
  spec.ping = ws::WsPing(kPingIntervalMs, std::string(kPing));
  spec.idle_ms = kIdleMs;
  auto subs = std::make_shared<StreamSymbolMap>();  // Bybit's codes are the canonical symbols
  for (const std::string& symbol : symbols) (*subs)[symbol] = StreamSymbol{symbol, 1};
  spec.parse = [market, subs](std::string_view text) {
    ws::Parsed parsed = handle_frame(text, market);
    if (parsed.trades.empty()) parsed.refused = bybit_refusals(text, *subs);
    return parsed;
  };
  base::Clock& clock = config_.clock ? *config_.clock : base::system_clock();
  ws::WsConfig ws_config = config_.ws;
  co_return co_await ws::run_ws(std::move(spec), std::move(events), clock, ws_config);
}

Async<Trades> Bybit::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms,
                                   reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto list = co_await get_list("/v5/market/recent-trade?category=" + std::string(category(market)) +
                                    "&symbol=" + symbol + "&limit=1000",
                                prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  // The start id is not used: Bybit's ids carry no order.
  auto parse = [&](const json& row) -> std::optional<types::NormalizedTrade> {
    const json& side = field(row, "side");
    if (!side.is_string()) return std::nullopt;
    types::NormalizedTrade trade;
    trade.symbol = symbol;
    trade.price = fv(field(row, "price"));
    trade.size = fv(field(row, "size"));
    trade.ts = iv(field(row, "time"));
    trade.id = exec_trade_id(field(row, "execId"));
    trade.market = market;
    trade.is_buyer_maker = side.get_ref<const std::string&>() != "Buy";
    trade.exchange = ExchangeId::Bybit;
    return trade;
  };
  Trades trades = read_recent_rows(*list, parse, RecentBounds::time(since_ms));
  sort_by(trades, [](const types::NormalizedTrade& t) { return t.ts; });
  co_return trades;
}

Async<std::vector<types::Candle>> Bybit::klines(std::string symbol, std::string interval_text, int64_t from_ms,
                                                int64_t to_ms, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto list = co_await get_list("/v5/market/kline?category=linear&symbol=" + symbol + "&interval=" +
                                    std::string(interval(interval_text)) + "&start=" + std::to_string(from_ms) +
                                    "&end=" + std::to_string(to_ms) + "&limit=1000",
                                prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto candles = read_candle_rows(*list);
  sort_by(candles, [](const types::Candle& c) { return c.t; });
  co_return candles;
}

Async<types::OiPoint> Bybit::open_interest(std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto list = co_await get_list("/v5/market/tickers?category=linear&symbol=" + symbol, prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  const json& row = first_row(*list);
  types::OiPoint point;
  point.ts = types::now_ms();
  point.exchange = ExchangeId::Bybit;
  point.symbol = symbol;
  point.usd = fv(field(row, "openInterestValue"));
  point.base = fv(field(row, "openInterest"));
  co_return point;
}

Async<types::FundingPoint> Bybit::funding_rate(std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto list = co_await get_list("/v5/market/tickers?category=linear&symbol=" + symbol, prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  const json& row = first_row(*list);
  types::FundingPoint point;
  point.ts = types::now_ms();
  point.exchange = ExchangeId::Bybit;
  point.symbol = symbol;
  point.rate = fv(field(row, "fundingRate"));
  point.predicted = point.rate;
  point.next_ts = iv(field(row, "nextFundingTime"));
  const double hours = fv(field(row, "fundingIntervalHour"));
  point.interval_h = hours > 0 ? hours : 8;
  point.mark = fv(field(row, "markPrice"));
  point.index = fv(field(row, "indexPrice"));
  co_return point;
}

Async<std::vector<types::FundingPoint>> Bybit::funding_history(std::string symbol, uint32_t limit,
                                                               reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto list = co_await get_list("/v5/market/funding/history?category=linear&symbol=" + symbol +
                                    "&limit=" + std::to_string(std::min<uint32_t>(limit, 200)),
                                prio);
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto points = read_bybit_funding_rows(*list, symbol);
  for (auto& p : points) p.exchange = ExchangeId::Bybit;
  sort_by(points, [](const types::FundingPoint& p) { return p.ts; });
  co_return points;
}

Async<std::vector<types::OiPoint>> Bybit::oi_history(std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto history =
      co_await get_list("/v5/market/open-interest?category=linear&symbol=" + symbol + "&intervalTime=5min&limit=200",
                        prio);
  if (!history) co_return std::unexpected(std::move(history.error()));
  auto tickers = co_await get_list("/v5/market/tickers?category=linear&symbol=" + symbol, prio);
  if (!tickers) co_return std::unexpected(std::move(tickers.error()));
  // Bybit gives no value per historical point: today's mark price prices them all.
  const double mark = fv(field(first_row(*tickers), "markPrice"));
  std::vector<types::OiPoint> points;
  points.reserve(history->size());
  for (const json& row : *history) {
    types::OiPoint point;
    point.ts = iv(field(row, "timestamp"));
    point.exchange = ExchangeId::Bybit;
    point.symbol = symbol;
    point.base = fv(field(row, "openInterest"));
    point.usd = point.base * mark;
    points.push_back(std::move(point));
  }
  sort_by(points, [](const types::OiPoint& p) { return p.ts; });
  co_return points;
}

}  // namespace tw::adapters::bybit
