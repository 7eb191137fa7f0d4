// The trainer's data panel: the rebuilt market context of a small coin as the page shows it beside
// the replay chart (price and 24-hour change, the stress score, badges, flags, the metric card with
// a quality and a note per row, the rebuild's warnings) and two fixed lists telling how the panel
// differs from the live analysis tool.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bt/context/engine.h"
#include "bt/context/metric_flags.h"
#include "bt/context/metric_score.h"

namespace tw::bt::panel {

struct PanelRow {
  std::string label;
  std::string value;
  bool flag = false;
  engine::Quality quality = engine::Quality::derived;
  std::string note;
};

struct Panel {
  bool available = false;
  std::optional<std::string> reason;  // why it is not offered
  std::string price;                  // the price text, scaled in a blind session
  std::optional<engine::Qual> price_quality;
  std::string change_24h;
  std::optional<bool> change_positive;
  std::optional<metrics::Score> score;
  std::vector<metrics::Badge> badges;
  std::vector<metrics::Flag> flags;
  std::vector<PanelRow> rows;
  std::vector<std::string> warnings;
  std::vector<std::string> quirks;
  std::vector<std::string> fixes;
};

// The 13 keys in order: "available", "reason", "price", "price_quality", "change_24h",
// "change_positive", "score", "badges", "flags", "rows", "warnings", "quirks", "fixes".
nlohmann::ordered_json to_json(const Panel& panel);

// A panel that is not offered for this session: empty texts, nulls and empty lists.
Panel not_offered(std::string reason);

// Works on a copy of the computed set (the score writes into it). Blind hides the ATH price.
Panel build(const engine::Computed& computed, bool blind, double price_scale);

}  // namespace tw::bt::panel
