#include "base/symbol.h"
#include "adapters/venue_okx.h"

#include "adapters/helpers.h"
#include "adapters/rest_get.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "reliability/limiter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace tw::adapters::okx {

namespace {

using types::Market;

// Canonical symbols only: anything else never reaches a URL.
constexpr bool canonical_symbol(std::string_view symbol) { return base::valid_symbol(symbol); }

Error bad_symbol(std::string_view symbol) { return invalid_symbol("okx", symbol); }

const nlohmann::json& data_of(const nlohmann::json& answer) { return field(answer, "data"); }

}  // namespace

OkxConfig::OkxConfig()
    : rest_base(base::endpoint("okx.api", "https://www.okx.com")),
      ws_url(base::endpoint("okx.ws", "wss://ws.okx.com:8443") + "/ws/v5/public") {}

std::optional<types::NormalizedTrade> parse_trade(const nlohmann::json& row, Market market, const std::string& symbol,
                                                  double contract_value) {
  const nlohmann::json& side = field(row, "side");
  if (!side.is_string()) return std::nullopt;
  const auto& text = side.get_ref<const std::string&>();
  if (text != "buy" && text != "sell") return std::nullopt;
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = fv(field(row, "px"));
  t.size = fv(field(row, "sz")) * contract_value;
  t.ts = iv(field(row, "ts"));
  t.id = iv(field(row, "tradeId"));
  t.market = market;
  t.is_buyer_maker = text == "sell";
  t.exchange = types::ExchangeId::Okx;
  return t;
}

std::string bar_of(std::string_view timeframe) {
  static constexpr std::pair<std::string_view, std::string_view> kBars[] = {
      {"1m", "1m"}, {"3m", "3m"}, {"5m", "5m"}, {"15m", "15m"}, {"30m", "30m"},   {"1h", "1H"},
      {"2h", "2H"}, {"4h", "4H"}, {"6h", "6H"}, {"12h", "12H"}, {"1d", "1Dutc"},
  };
  for (const auto& [given, bar] : kBars) {
    if (given == timeframe) return std::string(bar);
  }
  return "1m";
}

std::string symbol_of_inst(std::string_view inst_id) {
  std::string s(inst_id);
  if (auto at = s.find("-SWAP"); at != std::string::npos) s.erase(at, 5);
  std::erase(s, '-');
  return s;
}

Trades parse_stream_frame(std::string_view text, Market market, const StreamSymbolMap& subs) {
  if (text == "pong") return {};
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.is_object()) return {};
  const nlohmann::json& arg = field(frame, "arg");
  const nlohmann::json& channel = field(arg, "channel");
  if (!channel.is_string() || channel.get_ref<const std::string&>() != "trades") return {};
  const nlohmann::json& inst_json = field(arg, "instId");
  const std::string inst_id = inst_json.is_string() ? inst_json.get<std::string>() : std::string();
  std::string symbol;
  double contract_value = 1;
  if (auto it = subs.find(inst_id); it != subs.end()) {
    symbol = it->second.canonical;
    contract_value = it->second.multiplier;
  } else if (market == Market::Spot) {
    symbol = symbol_of_inst(inst_id);
  } else {
    return {};  // a swap this session holds no contract value for: its sizes would be guesses
  }
  RowParser parse = [&](const nlohmann::json& row) { return parse_trade(row, market, symbol, contract_value); };
  return read_trade_rows(field(frame, "data"), parse);
}

Okx::Okx(std::shared_ptr<reliability::Rest> rest, OkxConfig config) : rest_(std::move(rest)), config_(std::move(config)) {}

std::string Okx::inst(bool spot, std::string_view symbol) {
  return okx_inst_id(spot ? Market::Spot : Market::Perp, symbol);
}

std::string Okx::map_symbol(Market market, std::string_view symbol) const {
  return inst(market == Market::Spot, symbol);
}

std::optional<double> Okx::cached_contract_value(const std::string& inst_id) const {
  return contract_values_.find(inst_id);
}

boost::asio::awaitable<Result<nlohmann::json>> Okx::get(std::string path_and_query, reliability::Prio prio) {
  co_return co_await rest_get(rest_.get(), types::ExchangeId::Okx, config_.rest_base + path_and_query, 1.0, prio);
}

Async<types::SymbolMeta> Okx::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const bool spot = market == Market::Spot;
  const std::string inst_id = inst(spot, symbol);
  std::string path = std::string("/api/v5/public/instruments?instType=") + (spot ? "SPOT" : "SWAP") + "&instId=" + inst_id;
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& data = data_of(*answer);
  if (!data.is_array() || data.empty()) co_return fail(std::string(kOkxUnknown) + inst_id);
  const nlohmann::json& row = data[0];

  const double contract_value = spot ? 1.0 : fv(field(row, "ctVal"));
  if (!spot) contract_values_.keep(inst_id, contract_value);
  types::SymbolMeta meta;
  meta.symbol = symbol;
  meta.tick_size = fv(field(row, "tickSz"));
  meta.lot_size = fv(field(row, "lotSz"));
  meta.contract_size = contract_value < 0 ? 0 : contract_value;
  meta.min_notional = 0;
  meta.price_precision = decimals_of(meta.tick_size);
  co_return meta;
}

boost::asio::awaitable<Result<double>> Okx::contract_value_for(Market market, std::string symbol,
                                                               reliability::Prio prio) {
  if (market == Market::Spot) co_return 1.0;  // spot sizes are base units already
  const std::string inst_id = inst(false, symbol);
  if (auto cached = cached_contract_value(inst_id)) co_return *cached;
  auto meta = co_await symbol_meta(market, symbol, prio);
  (void)meta;  // a failure, or a contract value that is no size, leaves no entry: the next use asks again
  if (auto learnt = cached_contract_value(inst_id)) co_return *learnt;
  co_return std::unexpected(contract_size_unknown(types::ExchangeId::Okx, symbol));
}

Async<Trades> Okx::recent_trades(Market market, std::string symbol, int64_t after_id, int64_t since_ms,
                                 reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const std::string inst_id = inst(market == Market::Spot, symbol);
  const Result<double> known = co_await contract_value_for(market, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  const double contract_value = *known;
  std::string path = "/api/v5/market/trades?instId=" + inst_id + "&limit=500";
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  RowParser parse = [&](const nlohmann::json& row) { return parse_trade(row, market, symbol, contract_value); };
  Trades trades = read_recent_rows(data_of(*answer), parse, RecentBounds::time_and_id(since_ms, after_id));
  std::stable_sort(trades.begin(), trades.end(), [](const auto& a, const auto& b) {
    return a.ts != b.ts ? a.ts < b.ts : a.id < b.id;
  });
  co_return trades;
}

Async<std::vector<types::Candle>> Okx::klines(std::string symbol, std::string interval, int64_t from_ms, int64_t to_ms,
                                              reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  const std::string inst_id = inst(false, symbol);
  const std::string bar = bar_of(interval);
  std::vector<types::Candle> out;
  int64_t cursor = to_ms;
  for (int page = 1; page <= kKlinePages; ++page) {
    std::string path = "/api/v5/market/history-candles?instId=" + inst_id + "&bar=" + bar +
                       "&after=" + std::to_string(cursor) + "&limit=100";
    auto answer = co_await get(std::move(path), prio);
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
  std::erase_if(out, [&](const types::Candle& c) { return c.t < from_ms || c.t > to_ms; });
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
  co_return out;
}

Async<types::OiPoint> Okx::open_interest(std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  std::string path = "/api/v5/public/open-interest?instType=SWAP&instId=" + inst(false, symbol);
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& row = first_data_row(*answer);
  types::OiPoint oi;
  oi.ts = types::now_ms();
  oi.exchange = types::ExchangeId::Okx;
  oi.symbol = symbol;
  oi.usd = fv(field(row, "oiUsd"));
  oi.base = fv(field(row, "oiCcy"));
  co_return oi;
}

Async<types::FundingPoint> Okx::funding_rate(std::string symbol, reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  std::string path = "/api/v5/public/funding-rate?instId=" + inst(false, symbol);
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  const nlohmann::json& row = first_data_row(*answer);
  types::FundingPoint f;
  f.ts = types::now_ms();
  f.exchange = types::ExchangeId::Okx;
  f.symbol = symbol;
  f.rate = fv(field(row, "fundingRate"));
  const int64_t funding_time = iv(field(row, "fundingTime"));
  const int64_t next_time = iv(field(row, "nextFundingTime"));
  f.next_ts = funding_time;
  f.predicted = fv(field(row, "nextFundingRate"));
  int64_t gap = 0;
  if (__builtin_sub_overflow(next_time, funding_time, &gap)) gap = 0;  // garbage times read as no interval
  const double hours = static_cast<double>(gap) / 3'600'000.0;
  f.interval_h = hours > 0 ? hours : 8.0;
  co_return f;
}

Async<std::vector<types::FundingPoint>> Okx::funding_history(std::string symbol, uint32_t limit,
                                                             reliability::Prio prio) {
  if (!canonical_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  std::string path = "/api/v5/public/funding-rate-history?instId=" + inst(false, symbol) +
                     "&limit=" + std::to_string(std::min<uint32_t>(limit, 100));
  auto answer = co_await get(std::move(path), prio);
  if (!answer) co_return std::unexpected(answer.error());
  std::vector<types::FundingPoint> points = read_okx_funding_rows(data_of(*answer), symbol);
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
  co_return points;
}

boost::asio::awaitable<Result<void>> Okx::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                           EventSender events) {
  // Contract values first, one metadata request after another, so the socket opens with every size known.
  // A swap whose contract value is unknown is held back rather than counted in guessed units.
  auto subs = std::make_shared<StreamSymbolMap>();
  std::vector<std::string> streamed;
  HeldBack held;
  for (const std::string& symbol : symbols) {
    const Result<double> contract_value = co_await contract_value_for(market, symbol, reliability::Prio::live);
    if (!contract_value) {
      co_await held.hold(events, symbol, contract_value.error());
      continue;
    }
    StreamSymbol entry;
    entry.canonical = symbol;
    entry.multiplier = *contract_value;
    (*subs)[inst(market == Market::Spot, symbol)] = std::move(entry);
    streamed.push_back(symbol);
  }
  if (streamed.empty()) co_return std::unexpected(held.all_held());

  ws::WsSpec spec;
  spec.url = config_.ws_url;
  spec.subs = okx_subscribe(market, streamed);
  spec.ping = ws::WsPing(config_.ping_ms, "ping");
  spec.idle_ms = config_.idle_ms;
  spec.parse = [market, subs](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = parse_stream_frame(text, market, *subs);
    if (parsed.trades.empty()) parsed.refused = okx_refusals(text, *subs);
    return parsed;
  };
  base::Clock& clock = config_.clock ? *config_.clock : base::system_clock();
  ws::WsConfig ws_config = config_.ws;
  co_return co_await ws::run_ws(std::move(spec), std::move(events), clock, ws_config);
}

}  // namespace tw::adapters::okx
