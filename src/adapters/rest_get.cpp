#include "adapters/rest_get.h"

#include "adapters/helpers.h"
#include "base/json.h"
#include "json/json.h"
#include "reliability/limiter.h"

#include <utility>

namespace tw::adapters {

boost::asio::awaitable<Result<nlohmann::json>> rest_get(reliability::Rest* rest, types::ExchangeId venue,
                                                        std::string url, double weight, reliability::Prio prio) {
  if (!rest) co_return fail(std::string(types::exchange_name(venue)) + ": no REST gateway");
  auto answer = co_await rest->get_json(venue, std::move(url), weight, prio);
  // Readers copy parts of an answer; a value nested this deep would overflow the stack on the copy.
  if (answer && base::value_nests_deeper_than(*answer, kMaxVenueJsonDepth)) {
    co_return fail(std::string(types::exchange_name(venue)) + ": answer nested deeper than " +
                   std::to_string(kMaxVenueJsonDepth) + " levels");
  }
  co_return answer;
}

}  // namespace tw::adapters
