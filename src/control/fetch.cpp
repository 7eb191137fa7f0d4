/*
 * Parses tool addresses with Boost.URL, matches their origin against the configured futures, spot
 * and CoinGecko origins, and routes them or refuses them. For Binance routes it computes the
 * request weight the exchange would charge. `fetch_routed_as` chains these steps: parse, route,
 * acquire tool budget by weight, then send the normalized address through `Rest`. `RestFetch`
 * adapts that to the Fetch interface, taking the priority from the context and defaulting to scan.
 */
#include "control/fetch.h"

#include "base/endpoints.h"
#include "base/num.h"
#include "json/json.h"
#include "reliability/limiter.h"
#include "types/market.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

namespace tw::control::fetch {

namespace {

// One address reduced to what routing and weighing read.
struct Parsed {
  std::string origin;  // "scheme://host[:port]", lower case, the scheme's default port left out
  bool https = false;
  bool has_port = false;  // a port other than the scheme's default
  bool has_userinfo = false;
  Address address;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps `tolower` defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Result<Parsed> parse(std::string_view url) {
  auto view = boost::urls::parse_absolute_uri(url);
  // Relative references fail here, with the parser's message in the error.
  if (!view) return fail("bad url: " + view.error().message());
  // What the server sees: curl removes dot segments before it sends, so route on the same path.
  boost::urls::url u(*view);
  u.normalize_path();
  Parsed p;
  const std::string scheme = lower(u.scheme());
  p.https = scheme == "https";
  const std::string_view port = u.port();
  const bool default_port = (scheme == "https" && port == "443") || (scheme == "http" && port == "80") ||
                            (scheme == "wss" && port == "443") || (scheme == "ws" && port == "80");
  p.has_port = u.has_port() && !port.empty() && !default_port;
  p.has_userinfo = u.has_userinfo();
  p.origin = scheme + "://" + lower(u.encoded_host());
  if (p.has_port) p.origin += ":" + std::string(port);
  Address& a = p.address;
  // This rewritten text, not the caller's, is what gets sent.
  a.normalized = std::string(u.buffer());
  a.path = std::string(u.encoded_path());
  a.has_query = u.has_query();
  a.query = std::string(u.encoded_query());
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  // Keys and values are percent-decoded with '+' read as a space, so "interval=%31%64" gives "1d";
  // a key without '=' gets an empty value.
  for (auto param : u.params(form)) a.pairs.emplace_back(std::string(param.key), param.has_value ? std::string(param.value) : "");
  return p;
}

// The origin of a configured base address in the form Parsed::origin has; empty when it is unusable.
std::string origin_of(std::string_view base) {
  auto p = parse(base);
  // An empty result can never equal a parsed origin, which always contains "://".
  return p ? p->origin : std::string();
}

bool under(std::string_view path, std::string_view prefix) { return path.starts_with(prefix); }

// Which listed services have the address's origin (two may share one, as the loopback fakes do).
void mark_services(Parsed& p, const Origins& origins) {
  // Each base is parsed again on every call.
  p.address.futures_origin = p.origin == origin_of(origins.futures);
  p.address.spot_origin = p.origin == origin_of(origins.spot);
  p.address.coingecko_origin = p.origin == origin_of(origins.coingecko);
}

// An address parsed and matched against the listed origins.
Result<Parsed> parse_listed(std::string_view url, const Origins& origins) {
  auto p = parse(url);
  if (p) mark_services(*p, origins);
  return p;
}

Result<Route> route_parsed(const Parsed& p) {
  // Userinfo is refused before any origin is considered, even on a listed origin.
  if (p.has_userinfo) return fail("url not allowed");
  const Address& a = p.address;
  const std::string& path = a.path;
  // Futures is tried first, so when origins coincide a "/fapi/" path never falls through to spot
  // or CoinGecko, and "/api/v3/" goes to spot before CoinGecko.
  if (a.futures_origin && (under(path, "/fapi/") || under(path, "/futures/data/"))) return Route::futures;
  if (a.spot_origin && under(path, "/api/v3/")) return Route::spot;
  if (a.coingecko_origin && under(path, "/api/v3/")) return Route::coingecko;
  const bool listed = a.futures_origin || a.spot_origin || a.coingecko_origin;
  // An unlisted plain-http or non-default-port address gets "url not allowed"; other unrouted
  // addresses, listed ones with an unknown path included, get "host not allowed".
  if (!listed && (!p.https || p.has_port)) return fail("url not allowed");
  return fail("host not allowed");
}

// A limit as Binance reads it for the weight: an unsigned 32-bit decimal, 500 when absent or unreadable.
uint64_t limit_of(const Address& a) {
  const std::string* limit = a.value("limit");
  if (!limit || limit->empty()) return 500;
  std::string_view text = *limit;
  // A lone "+" leaves empty text and falls back to 500; "08" reads as 8.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 500;
  auto value = base::parse_i64(text);
  // Digit strings that `parse_i64` cannot read also fall back to 500.
  if (!value || *value > std::numeric_limits<uint32_t>::max()) return 500;
  return static_cast<uint64_t>(*value);
}

// Spot depth by its limit (100 when none is given), as Binance charges it.
double spot_depth_weight(const Address& a) {
  const std::string* given = a.value("limit");
  // An absent or empty limit means 100 (weight 5), but an unreadable one goes through `limit_of`
  // and becomes 500 (weight 25).
  const uint64_t limit = given && !given->empty() ? limit_of(a) : 100;
  if (limit <= 100) return 5;
  if (limit <= 500) return 25;
  if (limit <= 1000) return 50;
  return 250;
}

double weight_of(Route route, const Address& a) {
  // Looks for "symbol=" in the raw query text rather than among the decoded pairs.
  const bool no_symbol = !a.has_query || a.query.find("symbol=") == std::string::npos;
  const std::string_view path = a.path;
  if (route == Route::spot) {
    if (path.ends_with("/ticker/24hr")) return no_symbol ? 80 : 2;
    if (path.ends_with("/exchangeInfo")) return 20;
    if (path.ends_with("/depth")) return spot_depth_weight(a);
    return 2;
  }
  if (under(path, "/futures/data/")) return 0;
  if (path.ends_with("/ticker/24hr") && no_symbol) return 40;
  if (path.ends_with("/exchangeInfo")) return 20;
  // Worked values: limit 99 gives 1, 100 to 499 give 2, 500 (also an absent limit) to 1000 give 5,
  // and 1001 gives 10.
  if (path.ends_with("/klines")) {
    const uint64_t limit = limit_of(a);
    if (limit < 100) return 1;
    if (limit < 500) return 2;
    if (limit <= 1000) return 5;
    return 10;
  }
  if (path.ends_with("/aggTrades")) return 20;
  return 2;
}

}  // namespace

Origins Origins::configured() {
  return Origins{base::endpoint("binance.fapi", "https://fapi.binance.com"),
                 base::endpoint("binance.api", "https://api.binance.com"),
                 base::endpoint("coingecko", "https://api.coingecko.com")};
}

const std::string* Address::value(std::string_view name) const {
  // With duplicate keys the first pair wins.
  for (const auto& [key, value] : pairs)
    if (key == name) return &value;
  return nullptr;
}

Result<Address> read_address(std::string_view url, const Origins& origins) {
  auto p = parse_listed(url, origins);
  if (!p) return std::unexpected(p.error());
  // The address is returned for any parsable URL, with no routing check.
  return std::move(p->address);
}

Result<Route> route_of(std::string_view url, const Origins& origins) {
  auto p = parse_listed(url, origins);
  if (!p) return std::unexpected(p.error());
  return route_parsed(*p);
}

std::optional<double> binance_weight(std::string_view url, const Origins& origins) {
  auto p = parse_listed(url, origins);
  if (!p) return std::nullopt;
  auto route = route_parsed(*p);
  // Nothing for unparsable, refused or CoinGecko addresses.
  if (!route || *route == Route::coingecko) return std::nullopt;
  return weight_of(*route, p->address);
}

std::optional<double> binance_weight(std::string_view url) { return binance_weight(url, Origins::configured()); }

boost::asio::awaitable<Result<nlohmann::json>> fetch_routed_as(reliability::Rest& rest, std::string url,
                                                               reliability::Prio prio, Origins origins,
                                                               std::shared_ptr<const reliability::WaitNote> on_wait) {
  auto p = parse_listed(url, origins);
  if (!p) co_return std::unexpected(p.error());
  auto route = route_parsed(*p);
  if (!route) co_return std::unexpected(route.error());
  std::string sent = std::move(p->address.normalized);
  // Redirects are not followed, and the answer body is bounded by `kMaxAnswerBytes`.
  const reliability::ReadLimits limits{.max_redirects = 0, .max_body_bytes = kMaxAnswerBytes};
  reliability::WaitNote note = on_wait ? *on_wait : reliability::WaitNote{};
  // CoinGecko requests skip the tools budget and the Binance weight entirely.
  if (*route == Route::coingecko) co_return co_await rest.get_external(std::move(sent), prio, limits, note);
  const double weight = weight_of(*route, p->address);
  // The "/futures/data/" weight of 0 still takes one unit of the tools budget, while `get_json` is
  // told the real weight.
  co_await rest.tools()->acquire(std::max(weight, 1.0), prio, note);
  co_return co_await rest.get_json(types::ExchangeId::Binance, std::move(sent), weight, prio, limits, note);
}

boost::asio::awaitable<Result<nlohmann::json>> fetch_routed_as(reliability::Rest& rest, std::string url,
                                                               reliability::Prio prio) {
  co_return co_await fetch_routed_as(rest, std::move(url), prio, Origins::configured());
}

RestFetch::RestFetch(std::shared_ptr<reliability::Rest> rest, Origins origins)
    : rest_(std::move(rest)), origins_(std::move(origins)) {}

boost::asio::awaitable<Result<nlohmann::json>> Fetch::answer(std::string url, Context ctx) {
  auto got = co_await json(std::move(url), std::move(ctx));
  // The inner fetch gives no reason, so every failure reads "no answer".
  if (!got) co_return fail("no answer");
  co_return std::move(*got);
}

boost::asio::awaitable<Result<nlohmann::json>> RestFetch::answer(std::string url, Context ctx) {
  // A context without a priority is sent as background work.
  const reliability::Prio prio = ctx.prio.value_or(reliability::Prio::scan);
  co_return co_await fetch_routed_as(*rest_, std::move(url), prio, origins_, ctx.on_wait);
}

boost::asio::awaitable<std::optional<nlohmann::json>> RestFetch::json(std::string url, Context ctx) {
  auto got = co_await answer(std::move(url), std::move(ctx));
  // The failure's reason is dropped here; callers that need it use `answer`.
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

std::optional<std::string> RestFetch::budget_low(const Context& ctx) {
  // Only the user priority reads the user budget; none, and every other priority, reads the scan
  // budget.
  if (ctx.prio == reliability::Prio::user) return rest_->user_budget_low();
  return rest_->scan_budget_low();
}

}  // namespace tw::control::fetch
