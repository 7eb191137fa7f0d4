/*
 * Carries KuCoin's REST calls and trade streams on top of VenueAdapter, leaving the meaning of
 * answers to the wire readers. Each public call screens the symbol with refused first, then
 * fetches one answer and hands it to a reader. Perpetual descriptions come from the private
 * contract helper, which symbol_meta, open_interest and funding_rate share. symbol_meta also
 * stores the multiplier in contract_sizes_, and recent_trades and the stream plan read it back
 * through that same object. A stream fetches its token over a separate HTTP client, then plans
 * routing and hands a WsSpec to run_session.
 */
#include "adapters/venue_kucoin.h"

#include "adapters/helpers.h"
#include "adapters/idless_ids.h"
#include "adapters/refusals.h"
#include "adapters/row_readers.h"
#include "adapters/venues.h"
#include "base/endpoints.h"
#include "json/json.h"
#include "net/http.h"
#include "net/http_client.h"
#include "reliability/limiter.h"

#include <chrono>
#include <string>
#include <utility>

namespace tw::adapters::tier2 {

namespace {

using types::Market;

}  // namespace

// Each base comes from the named endpoint setting, with the public address as its default.
KucoinConfig::KucoinConfig()
    : spot_base(base::endpoint("kucoin.api", "https://api.kucoin.com")),
      futures_base(base::endpoint("kucoin.futures", "https://api-futures.kucoin.com")) {}

// The base class reads config.clock and config.ws before config is moved. http_ then copies
// config_.http, which works only because config_ is declared before http_.
Kucoin::Kucoin(std::shared_ptr<reliability::Rest> rest, KucoinConfig config)
    : VenueAdapter(types::ExchangeId::Kucoin, std::move(rest), config.clock, config.ws),
      config_(std::move(config)),
      http_(config_.http) {}

Kucoin::~Kucoin() = default;

std::string Kucoin::map_symbol(Market market, std::string_view symbol) const {
  return market == Market::Spot ? kucoin_spot_name(symbol) : kucoin_perp_name(symbol);
}

// Only perpetual descriptions fill this cache, so a spot symbol finds nothing.
std::optional<double> Kucoin::cached_contract_size(const std::string& symbol) const {
  return contract_sizes_.find(symbol);
}

boost::asio::awaitable<Result<nlohmann::json>> Kucoin::contract(std::string symbol, reliability::Prio prio) {
  // A failed request passes its error through unchanged. On success only "data" is returned, so
  // callers see the description body alone.
  auto answer = co_await get(config_.futures_base + "/api/v1/contracts/" + kucoin_perp_name(symbol), prio);
  if (!answer) co_return std::unexpected(answer.error());
  co_return field(*answer, "data");
}

Async<types::SymbolMeta> Kucoin::symbol_meta(Market market, std::string symbol, reliability::Prio prio) {
  // A refused symbol returns before any request, so malformed names never reach a URL.
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  if (market == Market::Spot) {
    // The whole pair list is fetched and searched for the venue name, so an unknown pair is
    // reported in venue spelling (ETH-USDT).
    auto answer = co_await get(config_.spot_base + "/api/v2/symbols", prio);
    if (!answer) co_return std::unexpected(answer.error());
    co_return kucoin_spot_meta_of(*answer, kucoin_spot_name(symbol), symbol);
  }
  auto described = co_await contract(symbol, prio);
  if (!described) co_return std::unexpected(described.error());
  types::SymbolMeta meta = kucoin_perp_meta_of(*described, symbol);
  // Stored so later size_for lookups for this symbol can find the multiplier.
  contract_sizes_.keep(symbol, meta.contract_size);
  co_return meta;
}

// after_id is ignored; only since_ms bounds the page.
Async<Trades> Kucoin::recent_trades(Market market, std::string symbol, int64_t, int64_t since_ms,
                                    reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  // Runs before the history request, so a perpetual whose size cannot be learnt fails without any
  // trade request being sent.
  const Result<double> known = co_await contract_sizes_.size_for(*this, market, symbol, prio);
  if (!known) co_return std::unexpected(known.error());
  const double contract_size = *known;
  std::string url = market == Market::Spot
                        ? config_.spot_base + "/api/v1/market/histories?symbol=" + kucoin_spot_name(symbol)
                        : config_.futures_base + "/api/v1/trade/history?symbol=" + kucoin_perp_name(symbol);
  auto answer = co_await get(std::move(url), prio);
  if (!answer) co_return std::unexpected(answer.error());
  // By-reference captures are sound: the parser runs only within read_recent_rows on the next
  // line.
  RowParser parse = [&](const nlohmann::json& match) { return kucoin_trade(match, market, symbol, contract_size); };
  Trades trades = read_recent_rows(field(*answer, "data"), parse, RecentBounds::time(since_ms));
  // Sorted before numbering, so IdlessIds counts repeats in time order. A fresh IdlessIds per call
  // means two identical prints on one page get two ids.
  sort_oldest_first(trades);
  IdlessIds ids;
  for (auto& t : trades) ids.number(t);
  co_return trades;
}

// Always refused, whatever the arguments.
Async<std::vector<types::Candle>> Kucoin::klines(std::string, std::string, int64_t, int64_t, reliability::Prio) {
  co_return std::unexpected(unsupported(kKucoinKlines));
}

Async<types::OiPoint> Kucoin::open_interest(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto described = co_await contract(symbol, prio);
  if (!described) co_return std::unexpected(described.error());
  // The point takes the adapter clock's time, not a time from the description.
  co_return kucoin_oi_of(*described, symbol, clock().now_ms());
}

Async<types::FundingPoint> Kucoin::funding_rate(std::string symbol, reliability::Prio prio) {
  if (auto bad = refused(symbol)) co_return std::unexpected(*bad);
  auto described = co_await contract(symbol, prio);
  if (!described) co_return std::unexpected(described.error());
  co_return kucoin_funding_of(*described, symbol, clock().now_ms());
}

Result<std::shared_ptr<net::HttpClient>> Kucoin::http_client() {
  // The lock lets concurrent token calls build at most one client. A configured client is used as
  // given. A failed creation leaves http_ null, so the next call tries again.
  std::lock_guard lock(http_mutex_);
  if (!http_) {
    net::CurlHttpClientConfig curl;
    if (rest()) curl.user_agent = rest()->config().user_agent;
    auto made = net::CurlHttpClient::create(curl);
    if (!made) return std::unexpected(made.error());
    http_ = *made;
  }
  return http_;
}

boost::asio::awaitable<Result<KucoinSocket>> Kucoin::token(Market market, reliability::Prio prio) {
  reliability::Rest* gateway = rest();
  if (!gateway) co_return fail("kucoin: no REST gateway");
  auto client = http_client();
  if (!client) co_return std::unexpected(client.error());
  // Budget is taken only when the gateway has a KuCoin limiter, and it is taken before the request
  // goes out.
  if (auto budget = gateway->limiter(types::ExchangeId::Kucoin)) co_await budget->acquire(kKucoinTokenWeight, prio);
  net::HttpRequest request;
  request.method = "POST";
  // The same path is used on either market's base.
  request.url = (market == Market::Spot ? config_.spot_base : config_.futures_base) + "/api/v1/bullet-public";
  request.timeout = std::chrono::milliseconds(gateway->config().request_timeout_ms);
  request.user_agent = gateway->config().user_agent;
  // The request goes through the adapter's own client, not the gateway's get. The HTTP status is
  // never checked, so an error status with a readable body still yields a socket.
  auto response = co_await (*client)->request(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  const nlohmann::json answer = nlohmann::json::parse(response->body, nullptr, false);
  if (answer.is_discarded()) co_return fail("kucoin: connection token answer is not JSON");
  // The current time feeds the connect id that the socket reader builds into the URL.
  co_return kucoin_socket_of(answer, clock().now_ms());
}

boost::asio::awaitable<Result<void>> Kucoin::run_trade_stream(Market market, std::vector<std::string> symbols,
                                                              EventSender events) {
  // The token comes before the plan, so a token failure ends the stream before any contract is
  // described.
  auto socket = co_await token(market, reliability::Prio::live);
  if (!socket) co_return std::unexpected(socket.error());
  auto plan = co_await plan_stream(*this, &contract_sizes_, market, symbols, events);
  if (!plan) co_return std::unexpected(plan.error());
  // A const shared map lets the subscribe list and every parse call read one routing table that
  // cannot change.
  auto routing = std::make_shared<const StreamSymbolMap>(std::move(plan->routing));
  ws::WsSpec spec;
  spec.url = socket->url;
  spec.subs = kucoin_subscribe(*routing, market);
  // The ping period is derived from the server's interval (18000 ms gives 16000 ms).
  spec.ping = ws::WsPing(kucoin_keep_alive_ms(socket->ping_interval_ms), std::string(kKucoinPing));
  spec.idle_ms = config_.idle_ms;
  // One IdlessIds is shared by every frame of this session, so occurrence counts carry across
  // frames.
  auto ids = std::make_shared<IdlessIds>();
  spec.parse = [market, routing, ids](std::string_view text) {
    ws::Parsed parsed;
    parsed.trades = kucoin_stream_frame(text, market, *routing);
    for (auto& t : parsed.trades) ids->number(t);
    // Refusals are read only from frames that gave no trades.
    if (parsed.trades.empty()) parsed.refused = kucoin_refusals(text, *routing);
    return parsed;
  };
  co_return co_await run_session(std::move(spec), std::move(events));
}

}  // namespace tw::adapters::tier2
