#include "stats/quantities.h"

#include "adapters/funding_intervals.h"
#include "adapters/helpers.h"
#include "json/json.h"
#include "store/oi_clean.h"
#include "base/num.h"
#include "base/time_units.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace tw::stats {

namespace {

using base::kDayMs;
constexpr int64_t kSeriesKeptMs = 93'600'000;  // 26 h
constexpr int64_t kMatchUnderMs = 10'800'000;  // a then-point must lie under 3 h from 24 h ago
constexpr double kSqrtHoursPerYear = 93.59487165438073;
constexpr int64_t kSameSettlementMs = 60'000;

}  // namespace

std::optional<double> rsi(const std::vector<double>& closes, size_t period) {
  if (period == 0 || closes.size() <= period) return std::nullopt;
  const double n = static_cast<double>(period);
  double gain = 0;
  double loss = 0;
  for (size_t i = 1; i <= period; ++i) {
    const double d = closes[i] - closes[i - 1];
    if (d > 0) gain += d;
    else loss -= d;
  }
  double avg_gain = gain / n;
  double avg_loss = loss / n;
  for (size_t i = period; i + 1 < closes.size(); ++i) {
    const double d = closes[i + 1] - closes[i];
    avg_gain = ((n - 1) * avg_gain + std::max(d, 0.0)) / n;
    avg_loss = ((n - 1) * avg_loss + std::max(-d, 0.0)) / n;
  }
  if (avg_loss == 0) return 100.0;
  return 100.0 - 100.0 / (1.0 + avg_gain / avg_loss);
}

double median(std::vector<double> values) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  if (values.size() % 2 == 1) return values[mid];
  return (values[mid - 1] + values[mid]) / 2;
}

std::optional<double> realised_vol(const std::vector<double>& closes) {
  constexpr size_t kReturns = 24;
  if (closes.size() <= kReturns + 1) return std::nullopt;
  std::vector<double> r;
  r.reserve(kReturns);
  for (size_t i = closes.size() - kReturns; i < closes.size(); ++i) r.push_back(std::log(closes[i] / closes[i - 1]));
  double mean = 0;
  for (double x : r) mean += x;
  mean /= static_cast<double>(kReturns);
  double var = 0;
  for (double x : r) var += (x - mean) * (x - mean);
  var /= static_cast<double>(kReturns - 1);
  return std::sqrt(var) * kSqrtHoursPerYear * 100;
}

std::optional<double> oi_change(std::vector<types::OiPoint> stored, int64_t now_ms) {
  store::deglitch(stored);
  std::erase_if(stored, [&](const types::OiPoint& p) { return p.ts < now_ms - kSeriesKeptMs; });
  const int64_t target = now_ms - kDayMs;
  double now_sum = 0;
  double then_sum = 0;
  for (types::ExchangeId venue : types::kAllExchanges) {
    const types::OiPoint* latest = nullptr;
    const types::OiPoint* then = nullptr;
    for (const auto& p : stored) {
      if (p.exchange != venue) continue;
      latest = &p;
      // Strictly nearer only, so an equal distance keeps the earlier point.
      if (!then || std::llabs(p.ts - target) < std::llabs(then->ts - target)) then = &p;
    }
    if (!latest || std::llabs(then->ts - target) >= kMatchUnderMs) continue;
    now_sum += latest->usd;
    then_sum += then->usd;
  }
  if (!(then_sum > 0)) return std::nullopt;
  return (now_sum / then_sum - 1) * 100;
}

std::optional<double> binance_funding_mean(const std::vector<types::FundingPoint>& points, int64_t now_ms,
                                           double interval_h) {
  // Two kinds of Binance points are stored: settled rates from the funding history (no next time),
  // and the live poller's reading of the running interval about once a minute (with the time that
  // interval settles). Counting every reading would weigh the hours the program ran far above the
  // settled history; so an interval counts once: its settled rate, else the last reading taken for
  // it once it has ended (the rate it settled at). The running interval has no settled rate yet.
  std::vector<int64_t> settled_times;
  double sum = 0;
  size_t n = 0;
  std::map<int64_t, const types::FundingPoint*> last_reading;  // interval end -> latest reading
  for (const auto& p : points) {
    if (p.exchange != types::ExchangeId::Binance) continue;
    if (p.next_ts <= 0) {
      settled_times.push_back(p.ts);
      sum += p.rate * 100;
      ++n;
      continue;
    }
    if (p.next_ts > now_ms) continue;
    auto [it, added] = last_reading.try_emplace(p.next_ts, &p);
    if (!added && p.ts >= it->second->ts) it->second = &p;
  }
  std::sort(settled_times.begin(), settled_times.end());
  for (const auto& [ends, reading] : last_reading) {
    // A settlement's history time can lie a few ms off the live feed's next time.
    auto near = std::lower_bound(settled_times.begin(), settled_times.end(), base::sat_sub(ends, kSameSettlementMs));
    if (near != settled_times.end() && *near <= base::sat_add(ends, kSameSettlementMs)) continue;
    sum += reading->rate * 100;
    ++n;
  }
  if (n < 3) return std::nullopt;
  return adapters::funding_per(sum / static_cast<double>(n), interval_h, 8);
}

double binance_field(const nlohmann::json& answer, std::string_view key) {
  if (!answer.is_object()) return 0;
  auto it = answer.find(key);
  return it == answer.end() ? 0 : adapters::fv(*it);
}

std::vector<double> hourly_closes(const nlohmann::json& klines) {
  std::vector<double> out;
  if (!klines.is_array()) return out;
  out.reserve(klines.size());
  for (const auto& k : klines) out.push_back(k.is_array() && k.size() > 4 ? adapters::fv(k[4]) : 0.0);
  return out;
}

std::vector<double> closed_daily_volumes(const nlohmann::json& klines) {
  std::vector<double> out;
  if (!klines.is_array() || klines.empty()) return out;
  for (size_t i = klines.size() - 1; i-- > 0;) {
    const auto& k = klines[i];
    out.push_back(k.is_array() && k.size() > 7 ? adapters::fv(k[7]) : 0.0);
  }
  return out;
}

std::optional<double> coin_number(const nlohmann::json& coin, std::string_view key) {
  if (!coin.is_object()) return std::nullopt;
  auto it = coin.find(key);
  if (it == coin.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<double> supply_share(const nlohmann::json& coin) {
  auto circulating = coin_number(coin, "circulating_supply");
  auto whole = coin_number(coin, "max_supply");
  if (!whole) whole = coin_number(coin, "total_supply");
  if (!circulating || !whole || !(*whole > 0)) return std::nullopt;
  return *circulating / *whole * 100;
}

}  // namespace tw::stats
