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
//
// The check holds for the address that is fetched and for nothing else: no redirect is followed (a
// 3xx answer is an error), and no body longer than kMaxAnswerBytes is read.
//
// An address is read strictly (RFC 3986): a blank, a backslash or a control character anywhere is a
// "bad url". Its path is routed, weighed and sent after dot-segment removal ("%2e" counts as a dot),
// so "/fapi/../api/v3/klines" is the path "/api/v3/klines" that the server would see, not a futures
// path. Query pairs are read as a form would send them: percent-decoded, "+" a blank.
#pragma once

#include "base/error.h"
#include "control/context.h"
#include "reliability/limiter_budget.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The largest answer read: the spot exchange information, the biggest answer on the list (about
// 15 MB today for every spot symbol with its filters), with room to grow.
inline constexpr size_t kMaxAnswerBytes = 48u << 20;

// An address as the allow-list reads it.
struct Address {
  std::string normalized;  // the address as it is sent: the path with its dot segments removed
  std::string path;        // that path
  // Which listed services have this origin, whatever the path (two may share one origin).
  bool futures_origin = false;
  bool spot_origin = false;
  bool coingecko_origin = false;
  bool has_query = false;
  std::string query;  // as written
  std::vector<std::pair<std::string, std::string>> pairs;  // decoded query pairs, in order

  // The value of the first pair of that name.
  const std::string* value(std::string_view name) const;
};

// The address read, or "bad url: {reason}".
Result<Address> read_address(std::string_view url, const Origins& origins);

// Where an address goes, or the refusal text.
Result<Route> route_of(std::string_view url, const Origins& origins);

// The weight Binance charges for an address of its futures or spot API; nothing for any other address.
std::optional<double> binance_weight(std::string_view url, const Origins& origins);
std::optional<double> binance_weight(std::string_view url);

// The routed fetch: the answer parsed as JSON, or the refusal or the gateway's error text.
boost::asio::awaitable<Result<nlohmann::json>> fetch_routed_as(reliability::Rest& rest, std::string url,
                                                               reliability::Prio prio, Origins origins,
                                                               std::shared_ptr<const reliability::WaitNote> on_wait = {});
boost::asio::awaitable<Result<nlohmann::json>> fetch_routed_as(reliability::Rest& rest, std::string url,
                                                               reliability::Prio prio);

// The JSON fetch of the scanner and the analysis. Through `json` a refusal or failure of any kind is
// an absent value; `answer` gives the reason too (a fetch that knows none says "no answer").
class Fetch {
 public:
  virtual ~Fetch() = default;
  virtual boost::asio::awaitable<std::optional<nlohmann::json>> json(std::string url, Context ctx) = 0;
  virtual boost::asio::awaitable<Result<nlohmann::json>> answer(std::string url, Context ctx);
  // Why background work should hold back now (present: hold back). Under user priority only a
  // pause or the futures-data count say so; otherwise the weight left counts too.
  virtual std::optional<std::string> budget_low(const Context& ctx) = 0;
};

// The Fetch over the shared REST gateway, through fetch_routed_as at the context's priority
// (Prio::scan when it has none).
class RestFetch final : public Fetch {
 public:
  explicit RestFetch(std::shared_ptr<reliability::Rest> rest, Origins origins = Origins::configured());
  boost::asio::awaitable<std::optional<nlohmann::json>> json(std::string url, Context ctx) override;
  boost::asio::awaitable<Result<nlohmann::json>> answer(std::string url, Context ctx) override;
  std::optional<std::string> budget_low(const Context& ctx) override;

 private:
  std::shared_ptr<reliability::Rest> rest_;
  Origins origins_;
};

}  // namespace tw::control::fetch
