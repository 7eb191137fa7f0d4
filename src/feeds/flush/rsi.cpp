/*
 * Computes a 14-period Wilder RSI from a series of closes. The first 14 changes give plain average
 * gain and loss, and every later change is folded in by Wilder smoothing. The last close is kept
 * so that provisional() can score a price that has not closed yet without changing the stored
 * averages.
 */
#include "feeds/flush/flush.h"

#include <algorithm>

namespace tw::feeds::flush {

namespace {

constexpr size_t kPeriod = 14;

double smoothed(double avg, double x) { return (avg * 13 + x) / 14; }

// With no average loss the result is 100, even when the gain is zero too, as in a flat series.
double rsi_of(double gain, double loss) { return loss == 0 ? 100 : 100 - 100 / (gain / loss + 1); }

}  // namespace

std::optional<Rsi> Rsi::from_closes(const std::vector<double>& closes, int64_t ts) {
  // Needs at least 15 closes for 14 changes. With exactly 15, only the seed averages are used and
  // the smoothing loop does not run.
  if (closes.size() <= kPeriod) return std::nullopt;
  Rsi r;
  for (size_t i = 0; i < kPeriod; ++i) {
    const double d = closes[i + 1] - closes[i];
    r.avg_gain += std::max(d, 0.0);
    r.avg_loss += std::max(-d, 0.0);
  }
  r.avg_gain /= kPeriod;
  r.avg_loss /= kPeriod;
  for (size_t i = kPeriod; i + 1 < closes.size(); ++i) {
    const double d = closes[i + 1] - closes[i];
    r.avg_gain = smoothed(r.avg_gain, std::max(d, 0.0));
    r.avg_loss = smoothed(r.avg_loss, std::max(-d, 0.0));
  }
  r.last_close = closes.back();
  r.ts = ts;
  return r;
}

double Rsi::value() const { return rsi_of(avg_gain, avg_loss); }

double Rsi::provisional(double close) const {
  const double d = close - last_close;
  return rsi_of(smoothed(avg_gain, std::max(d, 0.0)), smoothed(avg_loss, std::max(-d, 0.0)));
}

}  // namespace tw::feeds::flush
