// The settings of one analysis run: read from the page's JSON, checked, and written back in the
// form the live status and the stored run carry.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "aggregate/signal_config.h"
#include "base/error.h"

namespace tw::analyzer {

struct Params {
  double days = 2;           // look-back, ending at the run's start
  double min_pct = 5;        // smallest move, percent of its starting price
  int64_t max_minutes = 15;  // a move reaches min_pct within this many minutes
  bool footprint = true;     // footprint features from trades
  bool baseline = true;      // quiet control windows for comparison
  std::optional<aggregate::SignalConfig> sig_cfg;  // the footprint engine's defaults when absent
  uint64_t max_trade_pages = 120;  // trade pages for one move
  uint64_t trade_budget = 3000;    // trade pages in the whole run; 0 = no limit
  double min_volume = 0;           // 24-hour volume floor of the coin universe, USD; 0 keeps every coin

  // Reads a JSON object: every key optional, unknown keys ignored; a value of the wrong type fails
  // with the reader's text. Null reads as the defaults.
  static Result<Params> from_json(const nlohmann::json& value);

  // The bounds, the first failure giving its message; on success `days` rounded to a quarter.
  Result<Params> check() const;

  // The settings without the signal configuration, which shows only as `custom_footprint_settings`.
  nlohmann::json json() const;
};

}  // namespace tw::analyzer
