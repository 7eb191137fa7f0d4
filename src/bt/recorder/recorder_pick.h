// What one recorder cycle works on: the most liquid small coins, and the cached CoinGecko record a
// coin's snapshot may use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bt/history/universe.h"
#include "bt/store/conn.h"
#include "json/json.h"

namespace tw::bt::recorder {

// A CoinGecko markets record is used for a snapshot while it is at most 36 hours old.
inline constexpr int64_t kCgRecordMaxAgeMs = 129'600'001;

// The coins whose futures ticker has a "quoteVolume" text reading wholly as a number of at least
// `min_volume`, most liquid first (a stable sort: equal volumes keep the universe's order), at most
// `max_coins`. Bitunix-only coins have no futures ticker and never qualify.
std::vector<std::pair<std::string, double>> pick_eligible(const std::vector<universe::Coin>& coins,
                                                          const std::map<std::string, nlohmann::json>& fut_tickers,
                                                          uint64_t max_coins, double min_volume);

// The coin's cached markets record when its id entry holds a text id and the record is fresh
// enough; database errors give nothing.
std::optional<nlohmann::json> cg_cached(db::Conn& conn, std::string_view ticker, int64_t now_ms);

}  // namespace tw::bt::recorder
