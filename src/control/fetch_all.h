// Several fetches in flight at once on the calling task; one failing neither cancels nor delays the
// others. Answers in the order of the addresses, an absent value (or the error) for each that failed.
//
// An abort is not an answer: when the calling task is aborted, the fetches are abandoned and the
// abort goes on up (operation_aborted), so no caller mistakes it for empty answers.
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
boost::asio::awaitable<std::vector<Result<nlohmann::json>>> answer_all(std::shared_ptr<Fetch> fetch,
                                                                      std::vector<std::string> urls, Context ctx);

}  // namespace tw::control::fetch
