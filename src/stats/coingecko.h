// The coin-market data of a crypto base asset, for the card's supply, valuation and all-time-high
// rows. The coin's market object is kept a day in the key-value table under "cg:" + base (lower
// case); the coin id found by search is kept for good under "cgid:" + base, so a coin is searched
// once and then fetched at most once a day.
#pragma once

#include "reliability/limiter_budget.h"
#include "stats/sources.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::stats {

// Of a search answer's coins, the id of the best-ranked one whose symbol equals `base` ignoring case
// (an unranked coin ranks last; on equal ranks the first listed); none without such a coin or id.
std::optional<std::string> choose_coin_id(const nlohmann::json& search_answer, std::string_view base);

// The coin's market object, or none when the cache holds nothing fresh and the service gives nothing.
// `base` is the base asset as cut from the symbol. Never fails.
net::Task<std::optional<nlohmann::json>> coingecko(std::shared_ptr<Sources> sources, std::string base,
                                                   reliability::Prio prio);

}  // namespace tw::stats
