// What a finished simulation came to: money and R, the excursions during the trade, and whether the
// planned targets and stop were reached after it; and the same plan without its second entry.
// Pure, over real prices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bt/sim/sim.h"
#include "json/json.h"

namespace tw::bt::sim {

struct TpReach {
  int index = 0;  // from 1, in plan order
  double price = 0;
  bool hit_in_trade = false;
  std::optional<int64_t> reached_after_ms;  // first later bar reaching it, when not hit in the trade
};

struct Analysis {
  double net_pnl = 0;
  double net_r = 0;
  double pct_account = 0;
  double gross_pnl = 0;
  double fees = 0;
  double funding = 0;
  bool entry1_filled = false;
  bool entry2_filled = false;
  std::optional<double> mfe_r;
  std::optional<double> mae_r;
  std::vector<TpReach> tp_reach;
  std::optional<int64_t> sl_reached_after_ms;
};

// Excursions over the bars from the first fill to the close, against the planned stop's distance;
// reaches over the bars from the close (or the placement when still open) on.
Analysis analyze(const SimState& trade, std::span<const Candle> bars);

nlohmann::ordered_json to_json(const Analysis& analysis);

}  // namespace tw::bt::sim

namespace tw::bt::counterfactual {

// The R of the same plan with entry 1 taking the whole size and no entry 2, sized and run afresh
// over the bars; none without a second entry or when that plan does not validate.
std::optional<double> r_without_entry2(const sim::SimState& trade, std::span<const Candle> bars,
                                       std::span<const sim::FundingEvent> funding);

}  // namespace tw::bt::counterfactual
