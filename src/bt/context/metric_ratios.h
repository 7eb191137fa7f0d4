// The derived fields of a metric set and the normalisation of funding settlements to 8 hours.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bt/context/metrics.h"

namespace tw::bt::metrics {

// Fills fields 31-39 where their inputs allow and leaves each untouched otherwise: OI / market cap
// (%), futures / spot volume, 24-hour volume / weekly median with the spike flag (>= 2), daily and
// annual funding cost, the crowd/top-trader divergence (top > 1.2 and global < 0.8), FDV / market
// cap and the circulating share of the max (else total) supply.
void calculate_ratios(Data& data);

struct FundingFactors {
  double last_interval_hours = 0;
  std::vector<double> factors;  // one per settlement: its rate times this is the 8-hour equivalent
};

// Settlement times (ms, oldest first) -> the interval of each settlement in whole hours (at least
// 1; the first takes the interval to the second) as factors 8 / interval. Fewer than two: nothing.
std::optional<FundingFactors> funding_factors(std::span<const int64_t> times);

}  // namespace tw::bt::metrics
