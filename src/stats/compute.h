// The statistics card of one perpetual symbol (the page's market-data panel, command "get_stats"):
// Binance ticker, premium index and klines, every venue's open interest, positioning, coin-market
// data and the stored series, turned into rows, a stress score and sentences (card.h).
//
// A card is computed at most once per 20 s per symbol: a younger cached card is returned as it was,
// its own `ts` included. Two calls within that time may both compute; the later one is kept.
#pragma once

#include "base/error.h"
#include "reliability/limiter_budget.h"
#include "stats/sources.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tw::stats {

// Never fails: a source that fails only leaves its quantities absent. Every request carries `prio`.
net::Task<nlohmann::json> compute(std::shared_ptr<Sources> sources, std::string symbol, reliability::Prio prio);

// The command: refuses a symbol that is not 1 to 32 capital letters and digits with "invalid symbol",
// then computes at the foreground priority.
Result<void> check_symbol(std::string_view symbol);
net::Task<Result<nlohmann::json>> get_stats(std::shared_ptr<Sources> sources, std::string symbol);

}  // namespace tw::stats
