// Several fetches in flight at once on the calling task; one failing neither cancels nor delays the
// others. Answers in the order of the addresses, an absent value for each that failed.
#pragma once

#include "control/fetch.h"
#include "json/json.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::control::fetch {

boost::asio::awaitable<std::vector<std::optional<nlohmann::json>>> fetch_all(std::shared_ptr<Fetch> fetch,
                                                                            std::vector<std::string> urls, Context ctx);

}  // namespace tw::control::fetch
