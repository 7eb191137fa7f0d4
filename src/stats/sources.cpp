/*
 * Builds the default statistics configuration, resolving each base address through named endpoint
 * lookups with production fallbacks.
 */
#include "stats/sources.h"

#include "base/endpoints.h"

namespace tw::stats {

StatsConfig::StatsConfig()
    : fapi_base(base::endpoint("binance.fapi", "https://fapi.binance.com")),
      spot_base(base::endpoint("binance.api", "https://api.binance.com")),
      coingecko_base(base::endpoint("coingecko", "https://api.coingecko.com")) {}

}  // namespace tw::stats
