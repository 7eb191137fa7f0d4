/*
 * Builds the sweep's Routed over a Host. fetch goes through fetch_routed_as on the host's REST
 * gateway, with the configured origins but fapi_base as the futures origin. The two budget queries
 * ask that same gateway.
 */
#include "feeds/routed.h"

#include "control/fetch.h"
#include "feeds/host.h"
#include "reliability/limiter.h"

namespace tw::feeds {

Routed routed_gateway(Host& host, std::string fapi_base) {
  Routed r;
  // host is captured by reference, so it must outlive every call; fapi_base is copied into the
  // closure.
  r.fetch = [&host, fapi_base](std::string url, reliability::Prio prio) -> boost::asio::awaitable<Result<nlohmann::json>> {
    control::fetch::Origins origins = control::fetch::Origins::configured();
    origins.futures = fapi_base;
    co_return co_await control::fetch::fetch_routed_as(host.rest(), std::move(url), prio, std::move(origins));
  };
  r.scan_budget_low = [&host] { return host.rest().scan_budget_low(); };
  r.futures_data_used = [&host] { return host.rest().futures_data_used(); };
  return r;
}

}  // namespace tw::feeds
