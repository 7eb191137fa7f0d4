// One analysis card as the job's result item, and its texts: the metric rows the page's card shows,
// a plain-text report of the card (at most 3,500 characters) and a one-paragraph summary fit to be
// read aloud (at most 900). Every number is written as the page writes it (jsfmt); lengths count
// Unicode characters, never bytes.
#pragma once

#include "control/analysis_data.h"
#include "json/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::control::report {

struct MetricRow {
  std::string label;
  std::string value;
  bool hot = false;  // highlighted by the page
};

// {ticker, symbol, metrics, flags, summary[, report][, error "no futures data"]}, keys sorted.
nlohmann::json item_with(const analysis::Data& d, bool with_report);
// {ticker (upper-cased), error}.
nlohmann::json failed(std::string_view ticker, std::string_view message);

std::vector<MetricRow> metric_rows(const analysis::Data& d);
std::string report(const analysis::Data& d);
std::string summary(const analysis::Data& d);

// At most `max` characters: a longer text keeps max - 1 of them, cut after the last ". " (with
// `sentences`) or before the last blank, and ends in "…".
std::string cut(std::string_view text, size_t max, bool sentences);
// Worded for speech: " — " as ", ", " / 8h" as " per 8 hours", "RSI(14, 1h)" as "hourly RSI", "OI"
// as "open interest", runs of white space as one blank.
std::string speakable(std::string_view text);

}  // namespace tw::control::report
