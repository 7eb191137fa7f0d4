// The fetch layer of the market tools and the overview feeds: every JSON request they send to Binance
// (USD-M futures and spot) or CoinGecko goes through fetch_routed_as, which admits only addresses on
// a fixed allow-list, works out the request weight Binance will charge, and hands the request to the
// shared REST gateway under the caller's priority, so these requests share the live side's budgets.
//
// The allow-list is the three services' configured base addresses (base::endpoint "binance.fapi",
// "binance.api", "coingecko"): an address must have one of those origins (scheme, host and port) and a
// path under that service's API:
//
//   futures  "/fapi/" or "/futures/data/"   Binance budget with its weight, after the tools budget
//   spot     "/api/v3/"                     the same
//   coingecko "/api/v3/"                    the gateway's budget for outside services
//
// Refusals: "bad url: {reason}" (not an absolute URL), "url not allowed" (user name or password, or a
// scheme other than https or an explicit port on an origin that is not configured), "host not allowed"
// (any other host, or a listed host with another path).
#pragma once

#include "base/error.h"
#include "reliability/limiter_budget.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tw::reliability {
class Rest;
}

namespace tw::control::fetch {

// The base addresses the allow-list admits, each as given ("https://fapi.binance.com").
struct Origins {
  std::string futures;
  std::string spot;
  std::string coingecko;

  // The configured addresses (TARNWICK_ENDPOINTS), else the services' public ones.
  static Origins configured();
};

enum class Route { futures, spot, coingecko };

// Where an address goes, or the refusal text.
Result<Route> route_of(std::string_view url, const Origins& origins);

// The weight Binance charges for an address of its futures or spot API; nothing for any other address.
std::optional<double> binance_weight(std::string_view url, const Origins& origins);
std::optional<double> binance_weight(std::string_view url);

// The routed fetch: the answer parsed as JSON, or the refusal or the gateway's error text.
boost::asio::awaitable<Result<nlohmann::json>> fetch_routed_as(reliability::Rest& rest, std::string url,
                                                               reliability::Prio prio, Origins origins);
boost::asio::awaitable<Result<nlohmann::json>> fetch_routed_as(reliability::Rest& rest, std::string url,
                                                               reliability::Prio prio);

}  // namespace tw::control::fetch
