/*
 * Builds the six-part leverage-stress score. components always yields six entries in a fixed
 * order, each capped at its max. calc_composite sums them only when all six were used, and it
 * writes either the score and label or the partial count back into the set.
 */
#include "bt/context/metric_score.h"
#include "bt/sim/json_num.h"

#include <algorithm>
#include <cmath>

#include "base/num.h"
#include "json/json.h"

namespace tw::bt::metrics {

namespace {


// An infinite input would give infinite or NaN points and a score made of them: like NaN (and like
// the stored form, which writes both as null) it counts as absent here.
std::optional<double> finite(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

ScoreComponent unused(const char* name, double max, const char* why) { return {name, false, max, 0, why}; }

ScoreComponent scored(const char* name, double max, double points) { return {name, true, max, points, ""}; }

std::vector<ScoreComponent> components(const Data& d) {
  std::vector<ScoreComponent> out;
  // Gives 10 points at 20 percent, capped at 20 from 40 percent up; 30 gives 15.
  if (auto x = finite(d.oi_market_cap_ratio)) out.push_back(scored("OI / Market cap", 20, std::min((*x / 20) * 10, 20.0)));
  else out.push_back(unused("OI / Market cap", 20, "needs open interest and market cap"));

  // Gives 10 points at 0.05 percent of either sign; -0.075 gives 15.
  if (auto x = finite(d.funding_rate_8h)) out.push_back(scored("Funding", 20, std::min((std::fabs(*x) / 0.05) * 10, 20.0)));
  else out.push_back(unused("Funding", 20, "funding unavailable"));

  // Gives zero at or below 1x and 7.5 at 2x, capped at 15 from 3x.
  if (auto x = finite(d.fdv_mcap_ratio))
    out.push_back(scored("FDV / Market cap", 15, std::min(std::max(*x - 1, 0.0) * 0.5 * 15, 15.0)));
  else out.push_back(unused("FDV / Market cap", 15, "needs FDV and market cap"));

  // Any ratio_extreme string scores full marks. With only the global ratio, the component counts
  // as used with 0 points, so its why is not empty.
  if (d.ratio_extreme) out.push_back(scored("L/S at 24h extreme", 15, 15));
  else if (finite(d.global_long_short_ratio))
    out.push_back({"L/S at 24h extreme", true, 15, 0, "L/S available, not at an extreme"});
  else out.push_back(unused("L/S at 24h extreme", 15, "no long/short data"));

  if (d.divergence_flag) out.push_back(scored("Crowd/smart-money divergence", 15, *d.divergence_flag ? 15 : 0));
  else out.push_back(unused("Crowd/smart-money divergence", 15, "needs global and top-trader long/short ratios"));

  if (auto x = finite(d.basis_pct)) {
    // Discounts saturate twice as fast as premiums: -0.15 and +0.3 both give 7.5.
    const double span = *x < 0 ? 0.15 : 0.3;
    out.push_back(scored("Basis", 15, std::min((std::fabs(*x) / span) * 7.5, 15.0)));
  } else {
    out.push_back(unused("Basis", 15, "basis unavailable"));
  }
  return out;
}

const char* label_of(int64_t score) {
  if (score <= 24) return "Calm — low leverage stress";
  if (score <= 49) return "Moderate";
  if (score <= 74) return "Elevated — watch closely";
  return "Extreme — crowded & stretched";
}

}  // namespace

nlohmann::ordered_json to_json(const ScoreComponent& c) {
  return {{"name", c.name}, {"used", c.used}, {"max", finite_or_null(c.max)}, {"points", finite_or_null(c.points)},
          {"why", c.why}};
}

nlohmann::ordered_json to_json(const Score& s) {
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (const auto& c : s.components) parts.push_back(to_json(c));
  nlohmann::ordered_json out;
  out["score"] = s.score ? nlohmann::ordered_json(*s.score) : nlohmann::ordered_json(nullptr);
  out["label"] = s.label ? nlohmann::ordered_json(*s.label) : nlohmann::ordered_json(nullptr);
  out["used"] = s.used;
  out["total"] = s.total;
  out["components"] = std::move(parts);
  return out;
}

Score calc_composite(Data& d) {
  Score out;
  out.components = components(d);
  out.used = static_cast<unsigned>(std::count_if(out.components.begin(), out.components.end(),
                                                 [](const ScoreComponent& c) { return c.used; }));
  // The partial path leaves composite_score and composite_label as they were.
  if (out.used < out.total) {
    d.composite_partial = out.used;
    return out;
  }
  double sum = 0, maxsum = 0;
  for (const auto& c : out.components) {
    sum += c.points;
    maxsum += c.max;
  }
  // The maxima add to 100, so the score equals the summed points: 15+15+7.5+0+15+7.5 gives 60,
  // "Elevated".
  const int64_t score = std::min<int64_t>(base::round_half_away(sum / maxsum * 100), 100);
  out.score = score;
  out.label = label_of(score);
  d.composite_score = score;
  d.composite_label = out.label;
  return out;
}

}  // namespace tw::bt::metrics
