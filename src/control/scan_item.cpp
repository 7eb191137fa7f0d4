/*
 * Names, weights, JSON forms and display order of scan results. trait_name and trait_named convert
 * between a trait and its name. ScanOpts and ScanItem become the JSON of job snapshots, and ranked
 * sorts flagged items into display order.
 */
#include "control/scan_item.h"

#include <algorithm>
#include <cmath>

namespace tw::control::scan {

namespace {

// Absent, NaN and infinite values all become JSON null.
nlohmann::json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

double finite_or_zero(std::optional<double> v) { return v && std::isfinite(*v) ? *v : 0.0; }

// Puts the three measures on one scale and takes the largest: funding 0.002 gives 2, a spread of
// 1.0 gives 1.0, and a volume ratio of 1.8 gives 0.18.
double strength(const ScanItem& item) {
  return std::max({std::fabs(finite_or_zero(item.funding_rate)) * 1000, finite_or_zero(item.divergence_spread),
                   finite_or_zero(item.volume_median_ratio) / 10});
}

}  // namespace

std::string_view trait_name(ScanTrait t) {
  switch (t) {
    case ScanTrait::funding: return "funding";
    case ScanTrait::divergence: return "divergence";
    case ScanTrait::volume_median: return "volume_median";
  }
  // Reached only for a value outside the enum, which falls back to funding.
  return "funding";
}

std::optional<ScanTrait> trait_named(std::string_view name) {
  for (ScanTrait t : {ScanTrait::funding, ScanTrait::divergence, ScanTrait::volume_median})
    if (trait_name(t) == name) return t;
  return std::nullopt;
}

// Tied to the enum values: funding 0 weighs 3, divergence 1 weighs 2, volume_median 2 weighs 1.
int trait_weight(ScanTrait t) { return 3 - static_cast<int>(t); }

std::string_view direction_name(Direction d) {
  switch (d) {
    case Direction::any: return "any";
    case Direction::long_squeeze: return "long_squeeze";
    case Direction::short_squeeze: return "short_squeeze";
  }
  return "any";
}

std::vector<ScanTrait> ScanOpts::effective_modes() const {
  std::vector<ScanTrait> out = traits;
  // Divergence is appended at most once, after the given traits.
  if (direction != Direction::any && std::find(out.begin(), out.end(), ScanTrait::divergence) == out.end())
    out.push_back(ScanTrait::divergence);
  return out;
}

nlohmann::json ScanOpts::params() const {
  nlohmann::json names = nlohmann::json::array();
  for (ScanTrait t : effective_modes()) names.push_back(trait_name(t));
  return {
      {"traits", names},
      {"min_volume_usd", number_or_null(min_volume_usd)},
      {"direction", direction_name(direction)},
      {"include_tradfi", include_tradfi},
      {"limit", limit ? nlohmann::json(*limit) : nlohmann::json(nullptr)},
      {"fresh", fresh},
      {"priority", background ? "background" : "user"},
  };
}

int ScanItem::score() const {
  int s = 0;
  for (const auto& m : matched) s += trait_weight(m.trait);
  return s;
}

std::string ScanItem::ticker() const {
  // The length must exceed 3, so "USDT" alone gives the empty ticker, and "ABCUSDC" stays whole.
  if (symbol.size() > 3 && symbol.ends_with("USDT")) return symbol.substr(0, symbol.size() - 4);
  return symbol;
}

nlohmann::json ScanItem::to_json() const {
  nlohmann::json m = nlohmann::json::array();
  for (const auto& t : matched) m.push_back({{"type", trait_name(t.trait)}, {"badge", t.badge}, {"cls", t.cls}});
  return {
      {"symbol", symbol},
      {"ticker", ticker()},
      {"price", number_or_null(price)},
      {"change_pct_24h", number_or_null(change_pct_24h)},
      {"volume_usd", number_or_null(volume_usd)},
      {"funding_rate", number_or_null(funding_rate)},
      {"global_ratio", number_or_null(global_ratio)},
      {"top_ratio", number_or_null(top_ratio)},
      {"divergence_spread", number_or_null(divergence_spread)},
      {"volume_median_ratio", number_or_null(volume_median_ratio)},
      {"score", score()},
      {"matched", m},
  };
}

std::vector<ScanItem> ranked(std::vector<std::pair<size_t, ScanItem>> pairs) {
  // Ordering by scan index first means the second stable sort leaves ties in symbol-list order,
  // whatever order the workers finished in.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ScanItem> items;
  items.reserve(pairs.size());
  for (auto& p : pairs) items.push_back(std::move(p.second));
  // Every key is finite, so the comparison is a strict weak order.
  std::stable_sort(items.begin(), items.end(), [](const ScanItem& a, const ScanItem& b) {
    // Example: BBB (funding and volume, score 4) precedes AAA (divergence and volume, score 3);
    // items with only funding then go by strength, 0.002 before 0.0015.
    if (a.matched.size() != b.matched.size()) return a.matched.size() > b.matched.size();
    if (a.score() != b.score()) return a.score() > b.score();
    return strength(a) > strength(b);
  });
  return items;
}

}  // namespace tw::control::scan
