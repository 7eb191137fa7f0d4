// The Binance requests of the background feeds (the sweep, the flush seeding) as those feeds see
// them: the tools' routed fetch at a priority, and the shared gateway's two budget questions. The
// application's form goes through the hub's gateway; tests hand in their own to log and script them.
#pragma once

#include "base/error.h"
#include "json/json.h"
#include "reliability/limiter_budget.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tw::feeds {

class Host;

struct Routed {
  using Fetch = std::function<boost::asio::awaitable<Result<nlohmann::json>>(std::string url, reliability::Prio prio)>;
  Fetch fetch;
  // A reason while scan-priority work must hold back, else nothing.
  std::function<std::optional<std::string>()> scan_budget_low;
  // Binance "/futures/data/" requests of every user in the last five minutes.
  std::function<size_t()> futures_data_used;
};

// Through control::fetch::fetch_routed_as on the host's gateway, with `fapi_base` as the futures
// origin of the allow-list. The host must outlive the calls.
Routed routed_gateway(Host& host, std::string fapi_base);

}  // namespace tw::feeds
