// The rows of the metric card: 22 labelled value texts in a fixed order, each naming the metric it
// shows so the panel can attach that metric's quality and note.
#pragma once

#include <string>
#include <vector>

#include "bt/context/metrics.h"

namespace tw::bt::metrics {

struct Row {
  std::string label;
  std::string value;  // "N/A" where the metric is absent
  std::string key;    // the JSON key of the metric the row shows
  bool highlight = false;
  friend bool operator==(const Row&, const Row&) = default;
};

// Blind (a session hiding the coin's real prices): the ATH row shows only its distance, never the
// all-time-high price.
std::vector<Row> card_rows(const Data& data, bool blind);

}  // namespace tw::bt::metrics
