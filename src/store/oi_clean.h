// Open-interest de-glitching: a sample, or a short run of samples, that jumps away from its
// neighbours and comes back reads as a huge position change on charts, statistics and alerts.
#pragma once

#include <vector>

#include "types/market.h"

namespace tw::store {

// Finds such excursions among the Binance points with a positive base (in list order, which
// must be time order) and moves the samples inside them back by the excursion's height, keeping
// each point's implied price. Other points, the order and the length never change. Fewer than
// 24 such points: nothing changes.
void deglitch(std::vector<types::OiPoint>& points);

}  // namespace tw::store
