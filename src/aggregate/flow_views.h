// The result records of the flow's read operations (see SymbolFlow in flow.h). FpBar, CvdOut
// and Profile have fixed JSON forms (views_json.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "types/market.h"

namespace tw::aggregate {

// One grouped price row with the size sold into the bid and bought from the ask.
struct RowCell {
  int64_t row = 0;
  float bid = 0;
  float ask = 0;
  friend bool operator==(const RowCell&, const RowCell&) = default;
};

struct FpBar {
  std::vector<RowCell> cells;  // ascending by row
  int64_t t = 0;               // bar start, ms
  double delta = 0;            // sum of (ask - bid), each taken in 32-bit
  double vol = 0;              // sum of (bid + ask), each taken in 32-bit
  int64_t poc = 0;             // row with the largest bid + ask, the lowest on ties; 0 without cells
};

struct CvdOut {
  std::vector<int64_t> t;                              // bar starts
  std::map<std::string, std::vector<double>> cvd;      // series name -> one value per bar
  std::map<std::string, std::vector<double>> delta;    // series name -> one value per bar
  int64_t buffer_start = 0;                            // earliest trade time held, 0 when none
};

struct Profile {
  std::vector<RowCell> rows;  // ascending by row
  int64_t poc = 0;
  int64_t vah = 0;  // value-area high row
  int64_t val = 0;  // value-area low row
  double total = 0;
  int64_t start = 0;  // requested from
  int64_t end = 0;    // requested to
};

// A row of the time-price-opportunity chart: bit i of `periods` stands for a trade in period i.
struct TpoRow {
  int64_t row = 0;
  uint64_t periods = 0;
  friend bool operator==(const TpoRow&, const TpoRow&) = default;
};

// Sent by the chart commands as [t, buy_vol, sell_vol, buy_usd, sell_usd, trade_count, max_usd].
struct BarStat {
  int64_t t = 0;
  double buy_vol = 0;
  double sell_vol = 0;
  double buy_usd = 0;
  double sell_usd = 0;
  uint32_t trade_count = 0;
  double max_usd = 0;
};

struct VenueShare {
  types::SourceId src = 0;
  double share = 0;  // 0..1
};

// Point of control, value-area high and low and total of ascending rows holding `fraction` of the
// volume (0.7 = 70 %). The result has no rows and start = end = 0.
Profile value_area(const std::vector<RowCell>& rows, double fraction);

}  // namespace tw::aggregate
