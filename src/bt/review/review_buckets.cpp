// The review's market-context buckets and its small statistics and date helpers.
#include <algorithm>
#include <compare>

#include "bt/review/review.h"
#include "bt/store/journal.h"

namespace tw::bt::review {

using Label = std::optional<std::string>;

// Labels are written in percent of the stored value. Each lower edge falls into the bucket above
// it, except -0.05, which counts as deeply negative. Example: 0.01 gives "+0.01..+0.05%", and
// -0.01 gives the flat bucket.
Label bucket_funding(const metrics::Data& d) {
  if (!d.funding_rate_8h) return std::nullopt;
  const double v = *d.funding_rate_8h;
  if (v <= -0.05) return "<= -0.05% (deeply negative)";
  if (v < -0.01) return "-0.05..-0.01%";
  if (v < 0.01) return "-0.01..+0.01% (flat)";
  if (v < 0.05) return "+0.01..+0.05%";
  return ">= +0.05% (hot)";
}

// Only a change strictly beyond ±2 counts as falling or rising; exactly -2 or 2 reads flat.
Label bucket_oi_change(const metrics::Data& d) {
  if (!d.oi_change_pct_24h) return std::nullopt;
  const double v = *d.oi_change_pct_24h;
  if (v < -2) return "OI falling (< -2%)";
  if (v > 2) return "OI rising (> +2%)";
  return "OI flat (-2..+2%)";
}

// Needs both 24h changes. Price must move by more than 0.5 and OI by more than 2, in either
// direction, for a named quadrant; e.g. price +1 with OI +1 reads "no clear price/OI move".
Label bucket_quadrant(const metrics::Data& d) {
  if (!d.price_change_pct_24h || !d.oi_change_pct_24h) return std::nullopt;
  const double p = *d.price_change_pct_24h;
  const double o = *d.oi_change_pct_24h;
  if (p > 0.5 && o > 2) return "price up, OI up (new longs)";
  if (p > 0.5 && o < -2) return "price up, OI down (short covering)";
  if (p < -0.5 && o > 2) return "price down, OI up (new shorts)";
  if (p < -0.5 && o < -2) return "price down, OI down (flush)";
  return "no clear price/OI move";
}

// Each edge belongs to the bucket above: 30 reads "RSI 30-50" and 70 reads "RSI >= 70".
Label bucket_rsi(const metrics::Data& d) {
  if (!d.rsi_14) return std::nullopt;
  const double v = *d.rsi_14;
  if (v < 30) return "RSI < 30";
  if (v < 50) return "RSI 30-50";
  if (v < 70) return "RSI 50-70";
  return "RSI >= 70";
}

// The edges 0.8 and 1.2 themselves count as balanced.
Label bucket_ls(const metrics::Data& d) {
  if (!d.global_long_short_ratio) return std::nullopt;
  const double v = *d.global_long_short_ratio;
  if (v < 0.8) return "crowd short (< 0.8)";
  if (v > 1.2) return "crowd long (> 1.2)";
  return "balanced (0.8-1.2)";
}

// Gated on the ratio value, not on ratio_extreme, so a panel with a ratio and any other
// ratio_extreme text reads "not extreme".
Label bucket_extreme(const metrics::Data& d) {
  if (!d.global_long_short_ratio) return std::nullopt;
  if (d.ratio_extreme == "high") return "L/S at 24h high";
  if (d.ratio_extreme == "low") return "L/S at 24h low";
  return "L/S not extreme";
}

// Gated on the funding rate being present; any funding_flip text other than the two matched reads
// "no funding flip".
Label bucket_flip(const metrics::Data& d) {
  if (!d.funding_rate_8h) return std::nullopt;
  if (d.funding_flip == "to_positive") return "funding flipped positive";
  if (d.funding_flip == "to_negative") return "funding flipped negative";
  return "no funding flip";
}

// Edges go to the higher bucket: a ratio of exactly 1 reads "1-2x median" and exactly 2 reads as a
// spike.
Label bucket_volume(const metrics::Data& d) {
  if (!d.volume_24h_median_ratio) return std::nullopt;
  const double v = *d.volume_24h_median_ratio;
  if (v < 1) return "below weekly median";
  if (v < 2) return "1-2x median";
  return ">= 2x median (spike)";
}

// Both edges are inclusive: -0.15 is backwardation and 0.30 a steep premium.
Label bucket_basis(const metrics::Data& d) {
  if (!d.basis_pct) return std::nullopt;
  const double v = *d.basis_pct;
  if (v <= -0.15) return "backwardation (<= -0.15%)";
  if (v >= 0.30) return "steep premium (>= 0.30%)";
  return "normal basis";
}

// A full score wins over composite_partial, which is asked only when the score is absent; with
// neither there is no label. Example: 49 gives "score 25-49".
Label bucket_score(const metrics::Data& d) {
  if (d.composite_score) {
    const int64_t v = *d.composite_score;
    if (v < 25) return "score < 25";
    if (v < 50) return "score 25-49";
    if (v < 75) return "score 50-74";
    return "score >= 75";
  }
  if (d.composite_partial) return "partial (not all 6 components)";
  return std::nullopt;
}

namespace {

// A win is net R strictly above 0. An empty list returns n = 0 with all rates 0, before any
// division.
Summary summarise(const std::vector<double>& rs) {
  Summary s;
  s.n = rs.size();
  if (rs.empty()) return s;
  size_t wins = 0;
  for (double r : rs) {
    wins += r > 0;
    s.total_r += r;
  }
  s.win_rate = static_cast<double>(wins) / static_cast<double>(rs.size());
  s.mean_r = s.total_r / static_cast<double>(rs.size());
  return s;
}

}  // namespace

AfterStreak after_streak(const std::vector<double>& net_r) {
  std::vector<double> after_loss, after_win;
  // Each trade from the second on is filed by its predecessor's result, so n results give n-1
  // entries. Example: [1, -1, 0.5] puts -1 after a win and 0.5 after a loss.
  for (size_t i = 1; i < net_r.size(); ++i) (net_r[i - 1] > 0 ? after_win : after_loss).push_back(net_r[i]);
  return {summarise(after_loss), summarise(after_win)};
}

// Takes its argument by value, so sorting leaves the caller's list untouched. Example: [3, 1, 2,
// 4] sorts to [1, 2, 3, 4], and the even count gives (2 + 3) * 0.5 = 2.5.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  // Only finite values come from the journal; a total order keeps the sort sound for any other.
  std::sort(values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const size_t n = values.size();
  if (n % 2) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

std::string date(int64_t ms) {
  // "YYYY-MM-DDTHH:MM:SSZ" less its seconds, with a space for the T.
  std::string text = store::iso(ms);
  // Texts shorter than the four characters to cut come back empty instead of underflowing the
  // resize.
  if (text.size() < 4) return {};
  text.resize(text.size() - 4);
  if (auto t = text.rfind('T'); t != std::string::npos) text[t] = ' ';
  return text;
}

}  // namespace tw::bt::review
