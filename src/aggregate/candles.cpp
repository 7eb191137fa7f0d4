#include "aggregate/candles.h"

#include <cmath>

#include "aggregate/bar_time.h"

namespace tw::aggregate {

const std::vector<BaseInterval>& base_intervals() {
  static const std::vector<BaseInterval> kBases = {
      {"1m", 1},    {"3m", 3},    {"5m", 5},    {"15m", 15},  {"30m", 30},    {"1h", 60},     {"2h", 120},
      {"4h", 240},  {"6h", 360},  {"8h", 480},  {"12h", 720}, {"1d", 1440},   {"3d", 4320},   {"1w", 10080}};
  return kBases;
}

BaseInterval base_for(int64_t minutes) {
  const auto& bases = base_intervals();
  if (minutes < 3) return bases.front();
  BaseInterval best = bases.front();
  for (const BaseInterval& b : bases)
    if (b.minutes <= minutes && minutes % b.minutes == 0) best = b;
  // Two or three weeks are built from days, not weeks (nor three-day bars).
  if (best.label == "1w" && minutes != 10080) return BaseInterval{"1d", 1440};
  // Three-day candles open on 1970-01-02 plus multiples of three days, while every longer bar that
  // is not a whole number of weeks opens on the epoch grid: six or nine days built from them would
  // fold a candle that straddles two bars into one. Days fit every grid.
  if (best.label == "3d" && minutes != 4320) return BaseInterval{"1d", 1440};
  return best;
}

std::vector<Candle> resample(const std::vector<Candle>& candles, int64_t tf_ms) {
  std::vector<Candle> out;
  if (tf_ms <= 0) return out;
  for (const Candle& c : candles) {
    const int64_t bucket = bar_start(c.t, tf_ms);
    if (!out.empty() && out.back().t == bucket) {
      Candle& m = out.back();
      m.h = std::fmax(m.h, c.h);
      m.l = std::fmin(m.l, c.l);
      m.c = c.c;
      m.v += c.v;
      m.tb += c.tb;
      m.sv += c.sv;
      m.stb += c.stb;
      continue;
    }
    Candle copy = c;
    copy.t = bucket;
    out.push_back(copy);
  }
  return out;
}

}  // namespace tw::aggregate
