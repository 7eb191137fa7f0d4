#include "streams/heal.h"

#include "base/num.h"

namespace tw::streams {

void PeriodicHeal::prune(int64_t cutoff_ms) {
  std::erase_if(examined_, [&](const Gap& g) { return g.end_ms < cutoff_ms; });
}

adapters::Async<adapters::TradeWindow> BinanceWindows::fetch(int64_t gap_start_ms, int64_t gap_end_ms,
                                                             uint32_t page_budget, reliability::Prio prio) {
  // The gap's ends are trades already held: ask only for what lies strictly between them.
  auto window = co_await adapter_->trades_window(market_, symbol_, base::sat_add(gap_start_ms, 1),
                                                 base::sat_sub(gap_end_ms, 1), page_budget, prio);
  co_return window;
}

}  // namespace tw::streams
