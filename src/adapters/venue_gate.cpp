#include "adapters/venue_gate.h"

#include "adapters/helpers.h"
#include "adapters/rest_get.h"
#include "adapters/row_readers.h"
#include "base/endpoints.h"
#include "base/num.h"
#include "base/symbol.h"
#include "adapters/venues.h"
#include "reliability/limiter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

// Canonical symbols only: anything else never reaches a URL.
constexpr bool canonical_symbol(std::string_view symbol) { return base::valid_symbol(symbol); }

Error bad_symbol(std::string_view symbol) { return invalid_symbol("gate", symbol); }

// Fractional milliseconds ("1710327648162.035000") to whole ones, truncated toward zero.
int64_t whole_ms(const nlohmann::json& value) { return base::saturating_i64(std::trunc(fv(value))); }

std::string pair_code(std::string_view symbol) {
  auto [base, quote] = split_quote(symbol);
  return base + "_" + quote;
}

std::string_view trades_channel(Market market) {
  return market == Market::Spot ? kGateSpotTrades : kGateFuturesTrades;
}

}  // namespace

GateConfig::GateConfig()
    : rest_base(base::endpoint("gate.api", "https://api.gateio.ws")),
      spot_ws_url(base::endpoint("gate.ws", "wss://api.gateio.ws") + "/ws/v4/"),
      futures_ws_url(base::endpoint("gate.futures_ws", "wss://fx-ws.gateio.ws") + "/v4/ws/usdt") {}

std::string gate_code(std::string_view symbol) {
  if (symbol == "US100USDT") return "NAS100_USDT";  // the venue lists the Nasdaq-100 perpetual under its own name
  return pair_code(symbol);
}

std::optional<types::NormalizedTrade> gate_spot_trade(const nlohmann::json& row, const std::string& symbol) {
  const nlohmann::json& side = field(row, "side");
  if (!text_is(side, "buy") && !text_is(side, "sell")) return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.market = Market::Spot;
  t.exchange = types::ExchangeId::Gate;
  t.is_buyer_maker = text_is(side, "sell");
  t.price = fv(field(row, "price"));
  t.size = fv(field(row, "amount"));
  t.ts = whole_ms(field(row, "create_time_ms"));
  t.id = iv(field(row, "id"));
  return t;
}

std::optional<types::NormalizedTrade> gate_futures_trade(const nlohmann::json& row, const std::string& symbol,
                                                         double contract_size) {
  const nlohmann::json& size = field(row, "size");
  if (!size.is_number() && !size.is_string()) return std::nullopt;
  const double contracts = fv(size);  // a text that does not parse reads 0 and drops the row with the zeros
  if (contracts == 0) return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.market = Market::Perp;
  t.exchange = types::ExchangeId::Gate;
  t.is_buyer_maker = !(contracts > 0);
  t.size = contract_size * std::fabs(contracts);
  t.price = fv(field(row, "price"));
  t.id = iv(field(row, "id"));
  const nlohmann::json& ms = field(row, "create_time_ms");
  t.ts = ms.is_null() ? base::sat_mul(iv(field(row, "create_time")), 1000) : whole_ms(ms);
  return t;
}

Trades gate_stream_message(std::string_view text, Market market, const StreamSymbolMap& subs) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return {};
  if (!text_is(field(message, "channel"), trades_channel(market)) || !text_is(field(message, "event"), "update")) {
    return {};
  }
  const nlohmann::json& result = field(message, "result");
  const nlohmann::json rows = result.is_array() ? result
                              : result.is_object() ? nlohmann::json::array({result})
                                                   : nlohmann::json::array();
  Trades out;
  for (const nlohmann::json& row : rows) {
    std::string code;
    if (const nlohmann::json& c = field(row, "contract"); c.is_string()) {
      code = c.get<std::string>();
    } else if (const nlohmann::json& p = field(row, "currency_pair"); p.is_string()) {
      code = p.get<std::string>();
    }
    std::string symbol;
    double contract_size = 1;
    if (auto it = subs.find(code); it != subs.end()) {
      symbol = it->second.canonical;
      contract_size = it->second.multiplier;
    } else if (market == Market::Spot) {
      symbol = code;
      std::erase(symbol, '_');
    } else {
      continue;  // a contract this session holds no size for: its sizes would be guesses
    }
    auto trade = market == Market::Spot ? gate_spot_trade(row, symbol) : gate_futures_trade(row, symbol, contract_size);
    if (trade) out.push_back(std::move(*trade));
  }
  return out;
}

std::string gate_ping_text(Market market) {
  nlohmann::json ping = {{"channel", market == Market::Spot ? "spot.ping" : "futures.ping"}, {"time", 0}};
  return ping.dump();
}

Gate::Gate(std::shared_ptr<reliability::Rest> rest, GateConfig config)
    : rest_(std::move(rest)), config_(std::move(config)) {}

base::Clock& Gate::clock() const { return config_.clock ? *config_.clock : base::system_clock(); }

std::string Gate::map_symbol(Market, std::string_view symbol) const { return gate_code(symbol); }

std::optional<double> Gate::cached_contract_size(const std::string& symbol) const {
  return contract_sizes_.find(symbol);
}

boost::asio::awaitable<Result<nlohmann::json>> Gate::get(std::string path_and_query, reliability::Prio prio) {
  co_return co_await rest_get(rest_.get(), types::ExchangeId::Gate, config_.rest_base + path_and_query, 1.0, prio);
}

Async<nlohmann::json> Gate::contract(std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  co_return co_await get("/api/v4/futures/usdt/contracts/" + gate_code(symbol), prio);
}

Async<types::SymbolMeta> Gate::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  types::SymbolMeta meta;
  meta.symbol = symbol;
  if (market == Market::Spot) {
    // The spot pair of the Nasdaq-100 symbol keeps its own name: only futures use the venue's alias.
    auto answer = co_await get("/api/v4/spot/currency_pairs/" + pair_code(symbol), prio);
    if (!answer) co_return std::unexpected(answer.error());
    const int64_t precision = iv(field(*answer, "precision"));
    meta.price_precision = static_cast<uint32_t>(std::clamp<int64_t>(precision, 0, 1000));
    meta.tick_size = ten_to_minus(precision);
    meta.lot_size = ten_to_minus(iv(field(*answer, "amount_precision")));
    meta.min_notional = fv(field(*answer, "min_quote_amount"));
    meta.contract_size = 1;
    co_return meta;
  }
  auto doc = co_await contract(symbol, prio);
  if (!doc) co_return std::unexpected(doc.error());
  const double contract_size = fv(field(*doc, "quanto_multiplier"));
  contract_sizes_.keep(symbol, contract_size);
  meta.contract_size = std::max(contract_size, 0.0);
  meta.lot_size = meta.contract_size;
  meta.tick_size = fv(field(*doc, "order_price_round"));
  meta.price_precision = decimals_of(meta.tick_size);
  meta.min_notional = 0;
  co_return meta;
}

Async<Trades> Gate::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const bool spot = market == Market::Spot;
  double contract_size = 1.0;
  if (!spot) {
    const Result<double> known = co_await contract_sizes_.perp_size(*this, symbol, prio);
    if (!known) co_return std::unexpected(known.error());
    contract_size = *known;
  }
  const std::string code = gate_code(symbol);
  std::string path = spot ? "/api/v4/spot/trades?currency_pair=" + code + "&limit=1000"
                          : "/api/v4/futures/usdt/trades?contract=" + code + "&limit=1000";
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  RowParser parse = [&](const nlohmann::json& row) {
    return spot ? gate_spot_trade(row, symbol) : gate_futures_trade(row, symbol, contract_size);
  };
  Trades trades = read_recent_rows(*answer, parse, RecentBounds::time(since_ms));
  sort_oldest_first(trades);
  co_return trades;
}

Async<std::vector<types::Candle>> Gate::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kGateKlines));
}

Async<types::OiPoint> Gate::open_interest(std::string symbol, reliability::Prio prio) {
  auto doc = co_await contract(symbol, prio);
  if (!doc) co_return std::unexpected(doc.error());
  types::OiPoint oi;
  oi.ts = clock().now_ms();
  oi.exchange = types::ExchangeId::Gate;
  oi.symbol = symbol;
  oi.base = fv(field(*doc, "position_size")) * fv(field(*doc, "quanto_multiplier"));
  oi.usd = oi.base * fv(field(*doc, "mark_price"));
  co_return oi;
}

Async<types::FundingPoint> Gate::funding_rate(std::string symbol, reliability::Prio prio) {
  auto doc = co_await contract(symbol, prio);
  if (!doc) co_return std::unexpected(doc.error());
  types::FundingPoint f;
  f.ts = clock().now_ms();
  f.exchange = types::ExchangeId::Gate;
  f.symbol = symbol;
  f.rate = fv(field(*doc, "funding_rate"));
  f.next_ts = base::sat_mul(iv(field(*doc, "funding_next_apply")), 1000);
  f.predicted = fv(field(*doc, "funding_rate_indicative"));
  f.interval_h = std::max(1.0, static_cast<double>(iv(field(*doc, "funding_interval"))) / 3600.0);
  f.mark = fv(field(*doc, "mark_price"));
  f.index = fv(field(*doc, "index_price"));
  co_return f;
}

boost::asio::awaitable<Result<void>> Gate::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                            EventSender events) {
  const bool spot = market == Market::Spot;
  // Contract sizes first, one request after another, so the socket opens with every size known; a
  // contract whose size stays unknown is held back.
  StreamSymbolMap subs;
  HeldBack held;
  for (const std::string& symbol : symbols) {
    StreamSymbol entry;
    entry.canonical = symbol;
    if (!spot) {
      const Result<double> size = co_await contract_sizes_.perp_size(*this, symbol, reliability::Prio::live);
      if (!size) {
        co_await held.hold(events, symbol, size.error());
        continue;
      }
      entry.multiplier = *size;
    }
    subs[gate_code(symbol)] = std::move(entry);
  }
  if (subs.empty()) co_return std::unexpected(held.all_held());
  auto routing = std::make_shared<const StreamSymbolMap>(std::move(subs));

  ws::WsSpec spec;
  spec.url = spot ? config_.spot_ws_url : config_.futures_ws_url;
  spec.subs = gate_subscribe(*routing, trades_channel(market), clock().now_ms());
  spec.ping = ws::WsPing(config_.ping_ms, gate_ping_text(market));
  spec.idle_ms = config_.idle_ms;
  auto answers = std::make_shared<AnswerOrder>(*routing);
  spec.parse = [market, routing, answers](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = gate_stream_message(text, market, *routing);
    if (parsed.trades.empty()) parsed.refused = gate_refusals(text, *answers);
    return parsed;
  };
  ws::WsConfig ws_config = config_.ws;
  co_return co_await ws::run_ws(std::move(spec), std::move(events), clock(), ws_config);
}

}  // namespace tw::adapters::tier2
