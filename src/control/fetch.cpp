#include "control/fetch.h"

#include "base/endpoints.h"
#include "base/num.h"
#include "reliability/limiter.h"
#include "types/market.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

namespace tw::control::fetch {

namespace {

struct Parsed {
  std::string origin;  // "scheme://host[:port]", lower case, the scheme's default port left out
  bool https = false;
  bool has_port = false;  // a port other than the scheme's default
  bool has_userinfo = false;
  std::string path;
  bool has_query = false;
  std::string query;             // as written
  std::optional<std::string> limit;  // the value of the first pair named "limit", decoded
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Result<Parsed> parse(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return fail("bad url: " + u.error().message());
  Parsed p;
  const std::string scheme = lower(u->scheme());
  p.https = scheme == "https";
  const std::string_view port = u->port();
  const bool default_port = (scheme == "https" && port == "443") || (scheme == "http" && port == "80") ||
                            (scheme == "wss" && port == "443") || (scheme == "ws" && port == "80");
  p.has_port = u->has_port() && !port.empty() && !default_port;
  p.has_userinfo = u->has_userinfo();
  p.origin = scheme + "://" + lower(u->encoded_host());
  if (p.has_port) p.origin += ":" + std::string(port);
  p.path = std::string(u->encoded_path());
  p.has_query = u->has_query();
  p.query = std::string(u->encoded_query());
  for (auto param : u->params()) {
    if (param.key == "limit") {
      p.limit = param.has_value ? std::string(param.value) : std::string();
      break;
    }
  }
  return p;
}

// The origin of a configured base address in the form Parsed::origin has; empty when it is unusable.
std::string origin_of(std::string_view base) {
  auto p = parse(base);
  return p ? p->origin : std::string();
}

bool under(std::string_view path, std::string_view prefix) { return path.starts_with(prefix); }

Result<Route> route_parsed(const Parsed& p, const Origins& origins) {
  if (p.has_userinfo) return fail("url not allowed");
  const std::string futures = origin_of(origins.futures);
  const std::string spot = origin_of(origins.spot);
  const std::string coingecko = origin_of(origins.coingecko);
  if (!futures.empty() && p.origin == futures && (under(p.path, "/fapi/") || under(p.path, "/futures/data/")))
    return Route::futures;
  if (!spot.empty() && p.origin == spot && under(p.path, "/api/v3/")) return Route::spot;
  if (!coingecko.empty() && p.origin == coingecko && under(p.path, "/api/v3/")) return Route::coingecko;
  const bool listed = p.origin == futures || p.origin == spot || p.origin == coingecko;
  if (!listed && (!p.https || p.has_port)) return fail("url not allowed");
  return fail("host not allowed");
}

// A limit as Binance reads it for the weight: an unsigned 32-bit decimal, 500 when absent or unreadable.
uint64_t limit_of(const Parsed& p) {
  if (!p.limit || p.limit->empty()) return 500;
  std::string_view text = *p.limit;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 500;
  auto value = base::parse_i64(text);
  if (!value || *value > std::numeric_limits<uint32_t>::max()) return 500;
  return static_cast<uint64_t>(*value);
}

double weight_of(Route route, const Parsed& p) {
  const bool no_symbol = !p.has_query || p.query.find("symbol=") == std::string::npos;
  const std::string_view path = p.path;
  if (route == Route::spot) return path.ends_with("/ticker/24hr") && no_symbol ? 40 : 2;
  if (under(path, "/futures/data/")) return 0;
  if (path.ends_with("/ticker/24hr") && no_symbol) return 40;
  if (path.ends_with("/exchangeInfo")) return 20;
  if (path.ends_with("/klines")) {
    const uint64_t limit = limit_of(p);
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

Result<Route> route_of(std::string_view url, const Origins& origins) {
  auto p = parse(url);
  if (!p) return std::unexpected(p.error());
  return route_parsed(*p, origins);
}

std::optional<double> binance_weight(std::string_view url, const Origins& origins) {
  auto p = parse(url);
  if (!p) return std::nullopt;
  auto route = route_parsed(*p, origins);
  if (!route || *route == Route::coingecko) return std::nullopt;
  return weight_of(*route, *p);
}

std::optional<double> binance_weight(std::string_view url) { return binance_weight(url, Origins::configured()); }

boost::asio::awaitable<Result<nlohmann::json>> fetch_routed_as(reliability::Rest& rest, std::string url,
                                                               reliability::Prio prio, Origins origins) {
  auto p = parse(url);
  if (!p) co_return std::unexpected(p.error());
  auto route = route_parsed(*p, origins);
  if (!route) co_return std::unexpected(route.error());
  if (*route == Route::coingecko) co_return co_await rest.get_external(std::move(url), prio);
  const double weight = weight_of(*route, *p);
  co_await rest.tools()->acquire(std::max(weight, 1.0), prio);
  co_return co_await rest.get_json(types::ExchangeId::Binance, std::move(url), weight, prio);
}

boost::asio::awaitable<Result<nlohmann::json>> fetch_routed_as(reliability::Rest& rest, std::string url,
                                                               reliability::Prio prio) {
  co_return co_await fetch_routed_as(rest, std::move(url), prio, Origins::configured());
}

}  // namespace tw::control::fetch
