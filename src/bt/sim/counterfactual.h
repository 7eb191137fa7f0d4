// Judging a decision not to trade: two standard trades replayed through the same future, a long and
// a short entered at market at the cursor with the stop one average true range away and one target
// two away. If either reaches its target the pass counts as a missed opportunity. Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bt/sim/analysis.h"
#include "json/json.h"

namespace tw::bt::counterfactual {

struct BasicTrade {
  sim::Side side = sim::Side::Long;
  double r = 0;
  std::string outcome;  // the close reason; empty when no bar followed the cursor
  std::optional<int64_t> minutes_to_resolution;
  std::optional<double> mfe_r;
  std::optional<double> mae_r;
};

struct NoTradeResult {
  double atr = 0;
  BasicTrade long_trade;
  BasicTrade short_trade;
  double best_r = 0;
  bool missed = false;  // either trade closed with "all targets hit"
};

// The mean true range of the last 15 bars (14 ranges); none for fewer than 3 bars, or when it is
// not a positive finite number (flat bars would leave both standard trades without a stop distance).
std::optional<double> atr(std::span<const Candle> bars);

BasicTrade basic_trade(sim::Side side, const sim::SimConfig& cfg, int64_t cursor_ms, std::span<const Candle> bars,
                       std::span<const sim::FundingEvent> funding, double ref_price, double atr);

NoTradeResult no_trade(const sim::SimConfig& cfg, int64_t cursor_ms, std::span<const Candle> bars,
                       std::span<const sim::FundingEvent> funding, double ref_price, double atr);

// In key order: atr, long, short, best_r, missed.
nlohmann::ordered_json to_json(const NoTradeResult& result);
// The strict reader of a stored result: all five keys and each trade's side, r and outcome required,
// the other trade keys absent when missing, unknown keys skipped, a key given twice refused.
std::expected<NoTradeResult, std::string> read_no_trade(std::string_view text);

}  // namespace tw::bt::counterfactual
