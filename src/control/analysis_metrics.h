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

inline constexpr int kStressComponents = 6;

// Fills the ratios, volume_spike_flag, divergence_flag, composite_score and composite_label, and which
// of the score's components had an input. Without an input to any component but the crowd's there is
// no score and no label: a score of the crowd's empty maximum alone would read "Calm".
void calculate_ratios(Data& d);

// The 38 numbers (a present NaN or infinite one as null, an absent one left out), the indicators and
// texts that are present, the score's inputs ({used, total, missing}) and the warnings; keys sorted.
nlohmann::json metrics(const Data& d);

enum class FlagColor : uint8_t { red = 0, yellow = 1, green = 2, blue = 3, none = 4 };

struct Flag {
  std::string text;
  std::string rule;
  FlagColor color;

  // {color, rule, severity, text}; the severity is "bad" for red, "warn" for yellow, else "info".
  nlohmann::json to_json() const;
};

// The rules in their order, each adding at most one flag; never empty. Without a score the last one is
// no_reading (the data did not load, and why), never all_clear.
std::vector<Flag> build_diagnostic_flags(const Data& d);

}  // namespace tw::control::analysis
