#include "base/symbol.h"
#include "adapters/venue_bitget.h"

#include "adapters/helpers.h"
#include "adapters/rest_get.h"
#include "adapters/row_readers.h"
#include "adapters/subscriptions.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "reliability/limiter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

constexpr int64_t kFundingPeriodMs = 28'800'000;

// Canonical symbols only: anything else never reaches a URL.
constexpr bool canonical_symbol(std::string_view symbol) { return base::valid_symbol(symbol); }

Error bad_symbol(std::string_view symbol) { return invalid_symbol("bitget", symbol); }

}  // namespace

BitgetConfig::BitgetConfig()
    : rest_base(base::endpoint("bitget.api", "https://api.bitget.com")),
      ws_url(base::endpoint("bitget.ws", "wss://ws.bitget.com") + "/v2/ws/public") {}

std::optional<types::NormalizedTrade> bitget_trade(const nlohmann::json& row, Market market, const std::string& symbol) {
  const nlohmann::json& side_json = field(row, "side");
  if (!side_json.is_string()) return std::nullopt;
  std::string side = side_json.get<std::string>();
  std::transform(side.begin(), side.end(), side.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (side != "buy" && side != "sell") return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = fv(field(row, "price"));
  t.size = fv(field(row, "size"));
  t.ts = iv(field(row, "ts"));
  t.id = iv(field(row, "tradeId"));
  t.market = market;
  t.is_buyer_maker = side == "sell";
  t.exchange = types::ExchangeId::Bitget;
  return t;
}

Trades bitget_stream_frame(std::string_view text, Market market) {
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.is_object()) return {};
  const nlohmann::json& arg = field(frame, "arg");
  if (!text_is(field(arg, "channel"), "trade") || !text_is(field(frame, "action"), "update")) return {};
  const nlohmann::json& inst = field(arg, "instId");
  const std::string symbol = inst.is_string() ? inst.get<std::string>() : std::string();
  RowParser parse = [&](const nlohmann::json& row) { return bitget_trade(row, market, symbol); };
  return read_trade_rows(field(frame, "data"), parse);
}

int64_t bitget_next_funding(int64_t now_ms) { return (now_ms / kFundingPeriodMs) * kFundingPeriodMs + kFundingPeriodMs; }

Bitget::Bitget(std::shared_ptr<reliability::Rest> rest, BitgetConfig config)
    : rest_(std::move(rest)), config_(std::move(config)) {}

base::Clock& Bitget::clock() const { return config_.clock ? *config_.clock : base::system_clock(); }

std::string Bitget::map_symbol(Market, std::string_view symbol) const { return std::string(symbol); }

boost::asio::awaitable<Result<nlohmann::json>> Bitget::get(std::string path_and_query, reliability::Prio prio) {
  co_return co_await rest_get(rest_.get(), types::ExchangeId::Bitget, config_.rest_base + path_and_query, 1.0, prio);
}

Async<types::SymbolMeta> Bitget::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const bool spot = market == Market::Spot;
  std::string path = spot ? "/api/v2/spot/public/symbols?symbol=" + symbol
                          : "/api/v2/mix/market/contracts?productType=USDT-FUTURES&symbol=" + symbol;
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& data = field(*answer, "data");
  if (!data.is_array() || data.empty()) co_return fail(std::string(kBitgetUnknown) + symbol);
  const nlohmann::json& row = data[0];
  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.contract_size = 1;
  meta.min_notional = fv(field(row, "minTradeUSDT"));
  if (spot) {
    const int64_t p = iv(field(row, "pricePrecision"));
    meta.tick_size = ten_to_minus(p);
    meta.lot_size = ten_to_minus(iv(field(row, "quantityPrecision")));
    meta.price_precision = static_cast<uint32_t>(std::clamp<int64_t>(p, 0, 1000));
  } else {
    const int64_t p = iv(field(row, "pricePlace"));
    meta.tick_size = ten_to_minus(p) * fv(field(row, "priceEndStep"));
    meta.lot_size = fv(field(row, "sizeMultiplier"));
    meta.price_precision = static_cast<uint32_t>(std::clamp<int64_t>(p, 0, 1000));
  }
  co_return meta;
}

Async<Trades> Bitget::recent_trades(Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                                    reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  std::string path = market == Market::Spot
                         ? "/api/v2/spot/market/fills?symbol=" + symbol + "&limit=100"
                         : "/api/v2/mix/market/fills?symbol=" + symbol + "&productType=USDT-FUTURES&limit=100";
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  RowParser parse = [&](const nlohmann::json& row) { return bitget_trade(row, market, symbol); };
  Trades trades = read_recent_rows(field(*answer, "data"), parse, RecentBounds::time_and_id(since_ms, after_id));
  sort_oldest_first(trades);
  co_return trades;
}

Async<std::vector<types::Candle>> Bitget::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kBitgetKlines));
}

Async<types::OiPoint> Bitget::open_interest(std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  std::string path = "/api/v2/mix/market/ticker?symbol=" + symbol + "&productType=USDT-FUTURES";
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& row = first_data_row(*answer);
  types::OiPoint oi;
  oi.ts = clock().now_ms();
  oi.exchange = types::ExchangeId::Bitget;
  oi.symbol = symbol;
  oi.base = fv(field(row, "holdingAmount"));
  oi.usd = oi.base * fv(field(row, "markPrice"));
  co_return oi;
}

Async<types::FundingPoint> Bitget::funding_rate(std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  std::string path = "/api/v2/mix/market/ticker?symbol=" + symbol + "&productType=USDT-FUTURES";
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& row = first_data_row(*answer);
  types::FundingPoint f;
  f.ts = clock().now_ms();
  f.exchange = types::ExchangeId::Bitget;
  f.symbol = symbol;
  f.rate = fv(field(row, "fundingRate"));
  f.next_ts = bitget_next_funding(clock().now_ms());
  f.interval_h = 8.0;
  f.mark = fv(field(row, "markPrice"));
  f.index = fv(field(row, "indexPrice"));
  co_return f;
}

boost::asio::awaitable<Result<void>> Bitget::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                              EventSender events) {
  ws::WsSpec spec;
  spec.url = config_.ws_url;
  spec.subs = bitget_subscribe(market, symbols);
  spec.ping = ws::WsPing(config_.ping_ms, "ping");
  spec.idle_ms = config_.idle_ms;
  auto subs = std::make_shared<StreamSymbolMap>();  // Bitget's codes are the canonical symbols
  for (const std::string& symbol : symbols) (*subs)[symbol] = StreamSymbol{symbol, 1};
  spec.parse = [market, subs](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = bitget_stream_frame(text, market);
    if (parsed.trades.empty()) parsed.refused = bitget_refusals(text, *subs);
    return parsed;
  };
  ws::WsConfig ws_config = config_.ws;
  co_return co_await ws::run_ws(std::move(spec), std::move(events), clock(), ws_config);
}

}  // namespace tw::adapters::tier2
