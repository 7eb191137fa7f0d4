// The six-part leverage-stress score. It exists only when all six components can be computed;
// otherwise the set records how many could (`composite_partial`) and no score or label is made up.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bt/context/metrics.h"

namespace tw::bt::metrics {

struct ScoreComponent {
  std::string name;
  bool used = false;
  double max = 0;     // given whether or not the component was used
  double points = 0;  // 0 when not used
  std::string why;    // empty when used with its inputs, else the reason
  friend bool operator==(const ScoreComponent&, const ScoreComponent&) = default;
};

struct Score {
  std::optional<int64_t> score;  // 0-100, only when all six components were used
  std::optional<std::string> label;
  unsigned used = 0;
  unsigned total = 6;
  std::vector<ScoreComponent> components;
};

// {"name", "used", "max", "points", "why"} and {"score", "label", "used", "total", "components"},
// in that order; a number that is not finite is null.
nlohmann::ordered_json to_json(const ScoreComponent& component);
nlohmann::ordered_json to_json(const Score& score);

// Scores OI / market cap, funding, FDV / market cap, the L/S extreme, the crowd/top-trader
// divergence and the basis. With all six: writes `composite_score` and `composite_label` (rounded
// half away from zero; "Calm" up to 24, "Moderate" to 49, "Elevated" to 74, then "Extreme") and
// leaves `composite_partial`. With fewer: writes `composite_partial` and leaves the other two.
Score calc_composite(Data& data);

}  // namespace tw::bt::metrics
