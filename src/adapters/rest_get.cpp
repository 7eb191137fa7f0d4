#include "adapters/rest_get.h"

#include "reliability/limiter.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tw::adapters {

boost::asio::awaitable<Result<nlohmann::json>> rest_get(reliability::Rest* rest, types::ExchangeId venue,
                                                        std::string url, double weight, reliability::Prio prio) {
  if (!rest) co_return fail(std::string(types::exchange_name(venue)) + ": no REST gateway");
  co_return co_await rest->get_json(venue, std::move(url), weight, prio);
}

}  // namespace tw::adapters
