#include "adapters/venue_mexc.h"

#include "adapters/helpers.h"
#include "adapters/idless_ids.h"
#include "adapters/rest_get.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "base/num.h"
#include "base/symbol.h"
#include "reliability/limiter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

Error bad_symbol(std::string_view symbol) { return invalid_symbol("mexc", symbol); }

}  // namespace

MexcConfig::MexcConfig()
    : rest_base(base::endpoint("mexc.api", "https://contract.mexc.com")),
      ws_url(base::endpoint("mexc.ws", "wss://contract.mexc.com") + "/edge") {}

std::string dash(std::string_view symbol, std::string_view separator) {
  auto [base, quote] = split_quote(symbol);
  return base + std::string(separator) + quote;
}

std::string mexc_name(std::string_view symbol) {
  // MEXC lists these two under the underlying's own name.
  if (symbol == "XAGUSDT") return "SILVER_USDT";
  if (symbol == "US100USDT") return "NAS100_USDT";
  return dash(symbol, "_");
}

std::optional<types::NormalizedTrade> mexc_trade(const nlohmann::json& deal, const std::string& symbol,
                                                 double contract_size) {
  if (!deal.is_object()) return std::nullopt;
  const int64_t side = iv(field(deal, "T"));
  if (side != 1 && side != 2) return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = fv(field(deal, "p"));
  t.size = fv(field(deal, "v")) * contract_size;
  t.ts = iv(field(deal, "t"));
  t.id = 0;
  t.market = Market::Perp;
  t.is_buyer_maker = side == 2;
  t.exchange = types::ExchangeId::Mexc;
  return t;
}

Trades mexc_stream_frame(std::string_view text, const StreamSymbolMap& subs) {
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !text_is(field(frame, "channel"), "push.deal")) return {};
  const nlohmann::json& contract = field(frame, "symbol");
  if (!contract.is_string()) return {};
  auto it = subs.find(contract.get_ref<const std::string&>());
  if (it == subs.end() || !(it->second.multiplier > 0)) return {};  // no known size: never a guessed one
  const std::string& symbol = it->second.canonical;
  const double contract_size = it->second.multiplier;
  RowParser parse = [&](const nlohmann::json& deal) { return mexc_trade(deal, symbol, contract_size); };
  const nlohmann::json& data = field(frame, "data");
  if (data.is_array()) return read_trade_rows(data, parse);
  return read_trade_rows(nlohmann::json::array({data}), parse);
}

types::SymbolMeta mexc_meta_of(const nlohmann::json& answer, std::string_view contract, const std::string& symbol) {
  static const nlohmann::json kNull;
  const nlohmann::json* detail = &field(answer, "data");
  if (detail->is_array()) {
    const nlohmann::json* named = &kNull;
    for (const auto& row : *detail) {
      if (text_is(field(row, "symbol"), contract)) {
        named = &row;
        break;
      }
    }
    detail = named;
  }
  const double contract_size = std::max(0.0, fv(field(*detail, "contractSize")));
  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.tick_size = fv(field(*detail, "priceUnit"));
  meta.lot_size = contract_size * fv(field(*detail, "volUnit"));
  meta.contract_size = contract_size;
  meta.min_notional = 0;
  meta.price_precision = static_cast<uint32_t>(std::clamp<int64_t>(iv(field(*detail, "priceScale")), 0, 1000));
  return meta;
}

Mexc::Mexc(std::shared_ptr<reliability::Rest> rest, MexcConfig config)
    : rest_(std::move(rest)), config_(std::move(config)) {}

base::Clock& Mexc::clock() const { return config_.clock ? *config_.clock : base::system_clock(); }

std::string Mexc::map_symbol(Market, std::string_view symbol) const { return mexc_name(symbol); }

std::optional<double> Mexc::cached_contract_size(const std::string& symbol) const {
  return contract_sizes_.find(symbol);
}

boost::asio::awaitable<Result<nlohmann::json>> Mexc::get(std::string path_and_query, reliability::Prio prio) {
  co_return co_await rest_get(rest_.get(), types::ExchangeId::Mexc, config_.rest_base + path_and_query, 1.0, prio);
}

boost::asio::awaitable<Result<nlohmann::json>> Mexc::ticker(std::string symbol, reliability::Prio prio) {
  auto answer = co_await get("/api/v1/contract/ticker?symbol=" + mexc_name(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return field(*answer, "data");
}

Async<types::SymbolMeta> Mexc::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (market == Market::Spot) co_return std::unexpected(unsupported(kMexcSpot));
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const std::string contract = mexc_name(symbol);
  auto answer = co_await get("/api/v1/contract/detail?symbol=" + contract, prio);
  if (!answer) co_return std::unexpected(answer.error());
  types::SymbolMeta meta = mexc_meta_of(*answer, contract, symbol);
  contract_sizes_.keep(symbol, meta.contract_size);
  co_return meta;
}

Async<Trades> Mexc::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms,
                                  reliability::Prio prio) {
  if (market == Market::Spot) co_return Trades{};
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const Result<double> known = co_await contract_sizes_.perp_size(*this, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  const double contract_size = *known;
  auto answer = co_await get("/api/v1/contract/deals/" + mexc_name(symbol) + "?limit=100", prio);
  if (!answer) co_return std::unexpected(answer.error());
  RowParser parse = [&](const nlohmann::json& deal) { return mexc_trade(deal, symbol, contract_size); };
  Trades trades = read_recent_rows(field(*answer, "data"), parse, RecentBounds::time(since_ms));
  sort_oldest_first(trades);
  IdlessIds ids;
  for (auto& t : trades) ids.number(t);
  co_return trades;
}

Async<std::vector<types::Candle>> Mexc::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kMexcKlines));
}

Async<types::OiPoint> Mexc::open_interest(std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const Result<double> known = co_await contract_sizes_.perp_size(*this, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  const double contract_size = *known;
  auto tick = co_await ticker(symbol, prio);
  if (!tick) co_return std::unexpected(tick.error());
  types::OiPoint oi;
  oi.ts = clock().now_ms();
  oi.exchange = types::ExchangeId::Mexc;
  oi.symbol = symbol;
  oi.base = fv(field(*tick, "holdVol")) * contract_size;
  oi.usd = oi.base * fv(field(*tick, "fairPrice"));
  co_return oi;
}

Async<types::FundingPoint> Mexc::funding_rate(std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto tick = co_await ticker(symbol, prio);
  if (!tick) co_return std::unexpected(tick.error());
  auto answer = co_await get("/api/v1/contract/funding_rate/" + mexc_name(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& data = field(*answer, "data");
  types::FundingPoint f;
  f.ts = clock().now_ms();
  f.exchange = types::ExchangeId::Mexc;
  f.symbol = symbol;
  f.rate = fv(field(data, "fundingRate"));
  f.next_ts = iv(field(data, "nextSettleTime"));
  const int64_t cycle_h = iv(field(data, "collectCycle"));
  f.interval_h = cycle_h > 1 ? static_cast<double>(cycle_h) : 1.0;
  f.mark = fv(field(*tick, "fairPrice"));
  f.index = fv(field(*tick, "indexPrice"));
  co_return f;
}

boost::asio::awaitable<Result<void>> Mexc::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                            EventSender events) {
  if (market == Market::Spot) co_return std::unexpected(unsupported(kMexcSpotStream));
  // Contract sizes first, one metadata request after another, so the socket opens with every size known.
  // A contract whose size stays unknown is held back.
  auto subs = std::make_shared<StreamSymbolMap>();
  HeldBack held;
  for (const std::string& symbol : symbols) {
    const Result<double> contract_size = co_await contract_sizes_.perp_size(*this, symbol, reliability::Prio::live);
    if (!contract_size) {
      co_await held.hold(events, symbol, contract_size.error());
      continue;
    }
    StreamSymbol entry;
    entry.canonical = symbol;
    entry.multiplier = *contract_size;
    (*subs)[mexc_name(symbol)] = std::move(entry);
  }
  if (subs->empty()) co_return std::unexpected(held.all_held());

  ws::WsSpec spec;
  spec.url = config_.ws_url;
  spec.subs = mexc_subscribe(*subs);
  spec.ping = ws::WsPing(config_.ping_ms, R"({"method":"ping"})");
  spec.idle_ms = config_.idle_ms;
  auto ids = std::make_shared<IdlessIds>();
  auto answers = std::make_shared<AnswerOrder>(*subs);
  spec.parse = [subs, ids, answers](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = mexc_stream_frame(text, *subs);
    for (auto& t : parsed.trades) ids->number(t);
    if (parsed.trades.empty()) parsed.refused = mexc_refusals(text, *answers);
    return parsed;
  };
  ws::WsConfig ws_config = config_.ws;
  co_return co_await ws::run_ws(std::move(spec), std::move(events), clock(), ws_config);
}

}  // namespace tw::adapters::tier2
