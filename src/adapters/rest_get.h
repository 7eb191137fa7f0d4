// The request behind most venue calls: a GET through the REST gateway, its body read as JSON.
#pragma once

#include "base/error.h"
#include "reliability/limiter_budget.h"
#include "types/market.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tw::reliability {
class Rest;
}

namespace tw::adapters {

// GET `url` taking `weight` of `venue`'s budget at `prio`. An adapter made without a gateway (as tests
// of its pure parts make them) fails with "<venue name>: no REST gateway" instead of dereferencing it;
// an answer nested deeper than kMaxVenueJsonDepth fails with "<venue name>: answer nested deeper than
// 64 levels".
boost::asio::awaitable<Result<nlohmann::json>> rest_get(reliability::Rest* rest, types::ExchangeId venue,
                                                        std::string url, double weight, reliability::Prio prio);

}  // namespace tw::adapters
