// What an analysis card shows beyond the gathered figures: seven ratios, two indicators, the 0 to 100
// leverage stress score of six components with its label, the card's metrics as JSON, and the
// diagnostic flags (a sentence, the rule that raised it and a colour). Pure functions of the record;
// every comparison with a NaN is false, so a NaN raises nothing.
#pragma once

#include "control/analysis_data.h"
#include "json/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tw::control::analysis {

// Fills the ratios, volume_spike_flag, divergence_flag, composite_score and composite_label.
void calculate_ratios(Data& d);

// The 38 numbers (a present NaN or infinite one as null, an absent one left out), the indicators and
// texts that are present, and the warnings; keys sorted.
nlohmann::json metrics(const Data& d);

enum class FlagColor : uint8_t { red = 0, yellow = 1, green = 2, blue = 3, none = 4 };

struct Flag {
  std::string text;
  std::string rule;
  FlagColor color;

  // {color, rule, severity, text}; the severity is "bad" for red, "warn" for yellow, else "info".
  nlohmann::json to_json() const;
};

// The rules in their order, each adding at most one flag; never empty (all_clear at the least).
std::vector<Flag> build_diagnostic_flags(const Data& d);

}  // namespace tw::control::analysis
