#include "adapters/venue_kucoin.h"

#include "adapters/helpers.h"
#include "adapters/idless_ids.h"
#include "adapters/rest_get.h"
#include "adapters/row_readers.h"
#include "adapters/venue_mexc.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "base/num.h"
#include "base/symbol.h"
#include "net/http.h"
#include "net/http_client.h"
#include "reliability/limiter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

Error bad_symbol(std::string_view symbol) { return invalid_symbol("kucoin", symbol); }

std::string text_of(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Nanoseconds to milliseconds, truncated toward zero. Integral values (KuCoin writes them as JSON
// integers or digit texts beyond 2^53) are divided exactly, so no millisecond is lost to rounding.
int64_t ns_to_ms(const nlohmann::json& value) {
  if (value.is_number_integer()) return iv(value) / 1'000'000;
  if (value.is_string()) {
    if (auto whole = base::parse_i64(value.get_ref<const std::string&>())) return *whole / 1'000'000;
  }
  return base::saturating_i64(fv(value) / 1e6);
}

// A query value as it may stand in a URL: the token must not add parameters or end the query.
std::string query_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '=';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

KucoinConfig::KucoinConfig()
    : spot_base(base::endpoint("kucoin.api", "https://api.kucoin.com")),
      futures_base(base::endpoint("kucoin.futures", "https://api-futures.kucoin.com")) {}

std::string kucoin_spot_name(std::string_view symbol) { return dash(symbol, "-"); }

std::string kucoin_symbol_of(std::string_view name) {
  std::string s(name);
  std::erase(s, '-');
  if (s.ends_with('M')) s.pop_back();
  if (auto at = s.find("XBT"); at != std::string::npos) s.replace(at, 3, "BTC");
  return s;
}

std::optional<types::NormalizedTrade> kucoin_trade(const nlohmann::json& match, Market market,
                                                   const std::string& symbol, double contract_size) {
  if (!match.is_object()) return std::nullopt;
  const nlohmann::json& side = field(match, "side");
  const bool sell = text_is(side, "sell");
  if (!sell && !text_is(side, "buy")) return std::nullopt;
  const nlohmann::json& trade_id = field(match, "tradeId");
  types::NormalizedTrade t;
  t.symbol = symbol;
  t.price = fv(field(match, "price"));
  t.size = fv(field(match, "size")) * contract_size;
  t.ts = ns_to_ms(field(match, market == Market::Spot ? "time" : "ts"));
  // Without a text id every such trade would share one id and all but the first would read as repeats.
  t.id = market == Market::Perp && trade_id.is_string() && !trade_id.get_ref<const std::string&>().empty()
             ? text_trade_id(trade_id.get_ref<const std::string&>())
             : 0;
  t.market = market;
  t.is_buyer_maker = sell;
  t.exchange = types::ExchangeId::Kucoin;
  return t;
}

Trades kucoin_stream_frame(std::string_view text, Market market, const StreamSymbolMap& subs) {
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !text_is(field(frame, "type"), "message")) return {};
  const nlohmann::json& data = field(frame, "data");
  const std::string name = text_of(field(data, "symbol"));
  std::string symbol;
  double contract_size = 1;
  if (auto it = subs.find(name); it != subs.end()) {
    symbol = it->second.canonical;
    contract_size = it->second.multiplier;
  } else if (market == Market::Spot) {
    symbol = kucoin_symbol_of(name);
  } else {
    return {};  // a contract this session holds no multiplier for: its sizes would be guesses
  }
  if (market == Market::Spot) contract_size = 1;
  auto trade = kucoin_trade(data, market, symbol, contract_size);
  if (!trade) return {};
  return Trades{std::move(*trade)};
}

KucoinSocket kucoin_socket_of(const nlohmann::json& answer, int64_t now_ms) {
  static const nlohmann::json kNull;
  const nlohmann::json& data = field(answer, "data");
  const nlohmann::json& servers = field(data, "instanceServers");
  const nlohmann::json& server = servers.is_array() && !servers.empty() ? servers[0] : kNull;
  KucoinSocket socket;
  socket.url = text_of(field(server, "endpoint")) + "?token=" + query_escaped(text_of(field(data, "token"))) +
               "&connectId=tw" + std::to_string(now_ms);
  socket.ping_interval_ms = std::max(iv(field(server, "pingInterval")), kKucoinMinPingInterval);
  return socket;
}

int64_t kucoin_keep_alive_ms(int64_t ping_interval_ms) {
  return std::max(base::sat_sub(ping_interval_ms, kKucoinPingLead), kKucoinMinKeepAlive);
}

Kucoin::Kucoin(std::shared_ptr<reliability::Rest> rest, KucoinConfig config)
    : rest_(std::move(rest)), config_(std::move(config)), http_(config_.http) {}

Kucoin::~Kucoin() = default;

base::Clock& Kucoin::clock() const { return config_.clock ? *config_.clock : base::system_clock(); }

std::string Kucoin::fut(std::string_view symbol) {
  auto [base, quote] = split_quote(symbol);
  if (base == "BTC") base = "XBT";
  return base + quote + "M";
}

std::string Kucoin::map_symbol(Market market, std::string_view symbol) const {
  return market == Market::Spot ? kucoin_spot_name(symbol) : fut(symbol);
}

std::optional<double> Kucoin::cached_contract_size(const std::string& symbol) const {
  return contract_sizes_.find(symbol);
}

boost::asio::awaitable<Result<nlohmann::json>> Kucoin::get(const std::string& base, std::string path_and_query,
                                                           reliability::Prio prio) {
  co_return co_await rest_get(rest_.get(), types::ExchangeId::Kucoin, base + path_and_query, 1.0, prio);
}

boost::asio::awaitable<Result<nlohmann::json>> Kucoin::contract(std::string symbol, reliability::Prio prio) {
  auto answer = co_await get(config_.futures_base, "/api/v1/contracts/" + fut(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return field(*answer, "data");
}

Async<types::SymbolMeta> Kucoin::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  types::SymbolMeta meta;
  meta.symbol = symbol;
  if (market == Market::Spot) {
    const std::string name = kucoin_spot_name(symbol);
    auto answer = co_await get(config_.spot_base, "/api/v2/symbols", prio);
    if (!answer) co_return std::unexpected(answer.error());
    const nlohmann::json& pairs = field(*answer, "data");
    const nlohmann::json* pair = nullptr;
    if (pairs.is_array()) {
      for (const auto& row : pairs) {
        if (text_is(field(row, "symbol"), name)) {
          pair = &row;
          break;
        }
      }
    }
    if (!pair) co_return fail(std::string(kKucoinSpotUnknown) + name);
    meta.tick_size = fv(field(*pair, "priceIncrement"));
    meta.lot_size = fv(field(*pair, "baseIncrement"));
    meta.contract_size = 1;
    meta.min_notional = fv(field(*pair, "minFunds"));
    meta.price_precision = decimals_of(meta.tick_size);
    co_return meta;
  }
  auto described = co_await contract(symbol, prio);
  if (!described) co_return std::unexpected(described.error());
  const double multiplier = std::max(0.0, fv(field(*described, "multiplier")));
  contract_sizes_.keep(symbol, multiplier);
  meta.tick_size = fv(field(*described, "tickSize"));
  meta.lot_size = multiplier * fv(field(*described, "lotSize"));
  meta.contract_size = multiplier;
  meta.min_notional = 0;
  meta.price_precision = decimals_of(meta.tick_size);
  co_return meta;
}

Async<Trades> Kucoin::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms,
                                    reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  double contract_size = 1;
  Result<nlohmann::json> answer;
  if (market == Market::Spot) {
    answer = co_await get(config_.spot_base, "/api/v1/market/histories?symbol=" + kucoin_spot_name(symbol), prio);
  } else {
    const Result<double> known = co_await contract_sizes_.perp_size(*this, symbol, prio);
    if (!known) co_return std::unexpected(known.error());
    contract_size = *known;
    answer = co_await get(config_.futures_base, "/api/v1/trade/history?symbol=" + fut(symbol), prio);
  }
  if (!answer) co_return std::unexpected(answer.error());
  RowParser parse = [&](const nlohmann::json& match) { return kucoin_trade(match, market, symbol, contract_size); };
  Trades trades = read_recent_rows(field(*answer, "data"), parse, RecentBounds::time(since_ms));
  sort_oldest_first(trades);
  IdlessIds ids;
  for (auto& t : trades) ids.number(t);
  co_return trades;
}

Async<std::vector<types::Candle>> Kucoin::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kKucoinKlines));
}

Async<types::OiPoint> Kucoin::open_interest(std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto described = co_await contract(symbol, prio);
  if (!described) co_return std::unexpected(described.error());
  types::OiPoint oi;
  oi.ts = clock().now_ms();
  oi.exchange = types::ExchangeId::Kucoin;
  oi.symbol = symbol;
  oi.base = fv(field(*described, "openInterest")) * fv(field(*described, "multiplier"));
  oi.usd = oi.base * fv(field(*described, "markPrice"));
  co_return oi;
}

Async<types::FundingPoint> Kucoin::funding_rate(std::string symbol, reliability::Prio prio) {
  if (!base::valid_symbol(symbol)) co_return std::unexpected(bad_symbol(symbol));
  auto described = co_await contract(symbol, prio);
  if (!described) co_return std::unexpected(described.error());
  const nlohmann::json& c = *described;
  types::FundingPoint f;
  f.ts = clock().now_ms();
  f.exchange = types::ExchangeId::Kucoin;
  f.symbol = symbol;
  f.rate = fv(field(c, "fundingFeeRate"));
  // The answer gives the time left until the next funding, not the time itself.
  f.next_ts = base::sat_add(clock().now_ms(), iv(field(c, "nextFundingRateTime")));
  f.predicted = fv(field(c, "predictedFundingFeeRate"));
  f.interval_h = std::max(1.0, static_cast<double>(iv(field(c, "fundingRateGranularity"))) / 3'600'000.0);
  f.mark = fv(field(c, "markPrice"));
  f.index = fv(field(c, "indexPrice"));
  co_return f;
}

Result<std::shared_ptr<net::HttpClient>> Kucoin::http_client() {
  std::lock_guard lock(http_mutex_);
  if (!http_) {
    net::CurlHttpClientConfig curl;
    if (rest_) curl.user_agent = rest_->config().user_agent;
    auto made = net::CurlHttpClient::create(curl);
    if (!made) return std::unexpected(made.error());
    http_ = *made;
  }
  return http_;
}

boost::asio::awaitable<Result<KucoinSocket>> Kucoin::token(Market market, reliability::Prio prio) {
  if (!rest_) co_return fail("kucoin: no REST gateway");
  auto client = http_client();
  if (!client) co_return std::unexpected(client.error());
  if (auto budget = rest_->limiter(types::ExchangeId::Kucoin)) co_await budget->acquire(kKucoinTokenWeight, prio);
  net::HttpRequest request;
  request.method = "POST";
  request.url = (market == Market::Spot ? config_.spot_base : config_.futures_base) + "/api/v1/bullet-public";
  request.timeout = std::chrono::milliseconds(rest_->config().request_timeout_ms);
  request.user_agent = rest_->config().user_agent;
  auto response = co_await (*client)->request(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  const nlohmann::json answer = nlohmann::json::parse(response->body, nullptr, false);
  if (answer.is_discarded()) co_return fail("kucoin: connection token answer is not JSON");
  co_return kucoin_socket_of(answer, clock().now_ms());
}

boost::asio::awaitable<Result<void>> Kucoin::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                              EventSender events) {
  auto socket = co_await token(market, reliability::Prio::live);
  if (!socket) co_return std::unexpected(socket.error());

  // A contract whose multiplier stays unknown is held back.
  auto subs = std::make_shared<StreamSymbolMap>();
  HeldBack held;
  for (const std::string& symbol : symbols) {
    double contract_size = 1;
    if (market == Market::Perp) {
      const Result<double> size = co_await contract_sizes_.perp_size(*this, symbol, reliability::Prio::live);
      if (!size) {
        co_await held.hold(events, symbol, size.error());
        continue;
      }
      contract_size = *size;
    }
    StreamSymbol entry;
    entry.canonical = symbol;
    entry.multiplier = contract_size;
    (*subs)[map_symbol(market, symbol)] = std::move(entry);
  }
  if (subs->empty()) co_return std::unexpected(held.all_held());

  ws::WsSpec spec;
  spec.url = socket->url;
  spec.subs = kucoin_subscribe(*subs, market);
  spec.ping = ws::WsPing(kucoin_keep_alive_ms(socket->ping_interval_ms), R"({"id":"p","type":"ping"})");
  spec.idle_ms = config_.idle_ms;
  auto ids = std::make_shared<IdlessIds>();
  spec.parse = [market, subs, ids](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = kucoin_stream_frame(text, market, *subs);
    for (auto& t : parsed.trades) ids->number(t);
    if (parsed.trades.empty()) parsed.refused = kucoin_refusals(text, *subs);
    return parsed;
  };
  ws::WsConfig ws_config = config_.ws;
  co_return co_await ws::run_ws(std::move(spec), std::move(events), clock(), ws_config);
}

}  // namespace tw::adapters::tier2
