// The warning lines and the short badges read off a metric set.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bt/context/metrics.h"

namespace tw::bt::metrics {

struct Flag {
  std::string sev;  // "red", "yellow", "green", "blue" or "none"
  std::string text;
  friend bool operator==(const Flag&, const Flag&) = default;
};

struct Badge {
  std::string kind;  // "funding", "divergence", "volume_median"
  std::string text;  // "HIGH FUNDING", "LOW FUNDING", "SHORT SQUEEZE", "LONG SQUEEZE", "VOLUME SPIKE"
  std::string cls;   // "fund", "short", "long", "vol"
  friend bool operator==(const Badge&, const Badge&) = default;
};

// {"sev", "text"} and {"kind", "text", "cls"}, in that order.
nlohmann::ordered_json to_json(const Flag& flag);
nlohmann::ordered_json to_json(const Badge& badge);

// Fourteen groups tested in a fixed order, each adding at most one flag; the taker groups only
// speak when nothing else did, and a set with nothing to say gives the one "none" line. Never empty.
std::vector<Flag> build_flags(const Data& data);

// At most three: the funding badge (|funding_frac| >= 0.001, a plain fraction per 8 hours, not the
// percent field), the squeeze divergence, and the volume spike at 1.8 times the weekly median
// (the spike flag of the set needs 2 times).
std::vector<Badge> scanner_badges(const Data& data, std::optional<double> funding_frac);

}  // namespace tw::bt::metrics
