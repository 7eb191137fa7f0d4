// Keeping the traditional-asset table current from Binance's USD-M exchange information.
//
// refresh fetches the document only when the table is empty or older than an hour, so callers (the
// statistics card, the market list) may call it before every lookup. A failed fetch is not reported:
// the table stays as it was (an empty one gets the two index perpetuals) and the next call tries again.
#pragma once

#include "base/clock.h"
#include "reliability/limiter_budget.h"
#include "tradfi/classes.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace tw::reliability {
class Rest;
}

namespace tw::tradfi {

// Weight of the exchange-information request on Binance's budget.
inline constexpr double kExchangeInfoWeight = 10;
// How often refresh_loop asks whether the table went stale.
inline constexpr int64_t kRefreshCheckMs = 60'000;

// The Binance USD-M futures REST base address: the "binance.fapi" endpoint.
std::string default_fapi_base();

// Brings `table` up to date from `fapi_base` + "/fapi/v1/exchangeInfo" at the caller's priority.
boost::asio::awaitable<void> refresh(ClassTable& table, reliability::Rest& rest, reliability::Prio prio,
                                     std::string fapi_base);
// The process-wide table from the default base address.
boost::asio::awaitable<void> refresh(reliability::Rest& rest, reliability::Prio prio);

// The hourly upkeep the hub runs for the whole process: refresh at once, then look again every
// `check_every_ms` (only a stale table is fetched, so the document comes about once an hour). Never ends.
boost::asio::awaitable<void> refresh_loop(ClassTable& table, std::shared_ptr<reliability::Rest> rest,
                                          base::Clock& clock, std::string fapi_base, int64_t check_every_ms);
boost::asio::awaitable<void> refresh_loop(std::shared_ptr<reliability::Rest> rest, base::Clock& clock);

}  // namespace tw::tradfi
