// The sixteen thresholds of the footprint signal engine (signals.h), read from the JSON the page
// or the analyzer's settings send, with a stable hash and a readable text form that callers use
// as cache keys.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::aggregate {

// Fields in declaration order: the order of the JSON array form, of the hashed JSON text and of
// the text form.
struct SignalConfig {
  double imb_ratio = 3.0;       // a dominant cell is at least this many times the opposite cell
  double zero_floor = 1e-9;     // an empty opposite cell counts as this much
  double min_cell_mult = 0.5;   // a dominant cell is at least this fraction of the median row volume
  uint32_t stack_min = 3;       // consecutive imbalance rows of a stacked imbalance (below 1 acts as 1)
  double absorb_mult = 4.0;     // absorption volume, in median row volumes
  double absorb_band = 0.35;    // fraction of the bar's rows searched at each end for absorption
  int64_t absorb_max_progress_rows = 2;  // at most this many rows from the absorption row to the extreme
  int64_t absorb_reject_rows = 2;        // at least this many rows from the absorption row to the close
  double div_mult = 1.0;        // divergence needs |delta| >= this x the mean absolute delta
  uint64_t swing_lookback = 10;  // bars looked back for swing highs and lows
  double exhaust_frac = 0.15;   // exhaustion: extreme-row volume at most this x the median row volume
  double ua_min_frac = 0.25;    // unfinished auction: both sides at the extreme at least this x the median
  double naked_poc_pct = 0.8;   // percentile of recent POC volumes a naked POC must reach (0..1)
  uint64_t stats_window = 100;  // recent bars in the engine's statistics
  uint64_t min_warmup = 10;     // bars with rows seen before the engine produces signals
  uint64_t fade_after_bars = 30;  // bars before a history range during which ended levels are still listed

  friend bool operator==(const SignalConfig&, const SignalConfig&) = default;
};

enum class MissingKeys { use_defaults, refuse };

// Reads an object (keys matched exactly, unknown keys ignored, missing keys take their default
// unless refused) or an array (fields in declaration order, missing trailing ones default, more
// than sixteen refused). Floats take any number; integers only whole numbers in their type's
// range. Any other value, or a wrong type, is an error with the reader's text; nothing is half
// applied. Duplicate keys cannot be seen in a parsed value: read texts with parse_signal_config.
Result<SignalConfig> signal_config_from_json(const nlohmann::json& value, MissingKeys missing = MissingKeys::use_defaults);

// As above, with null giving the defaults (for a configuration the caller treats as optional).
Result<SignalConfig> optional_signal_config(const nlohmann::json& value, MissingKeys missing = MissingKeys::use_defaults);

// Parses a JSON text with the strict reader (a key given twice is refused) and reads it.
Result<SignalConfig> parse_signal_config(std::string_view text, MissingKeys missing = MissingKeys::use_defaults);

// Compact JSON with the sixteen keys in declaration order; floats in their shortest round-trip
// form with a decimal point or an exponent (3.0, 1e-9), integers as integers.
std::string to_compact_json(const SignalConfig& cfg);

// "SignalConfig { imb_ratio: 3.0, zero_floor: 1e-9, ... }": every field, so two texts are equal
// exactly when the configurations are.
std::string to_text(const SignalConfig& cfg);

// SipHash-1-3 with zero keys over the compact JSON text followed by one byte 0xFF.
uint64_t cfg_hash(const SignalConfig& cfg);

}  // namespace tw::aggregate
