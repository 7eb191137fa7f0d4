/*
 * funding_per restates a rate per another basis, and read_binance_funding_info keeps only list
 * rows with whole positive hours. FundingIntervals keeps a whole table and single contracts under
 * one mutex. Each entry is stamped with the time it was learnt, so freshness is judged against
 * keep_ms at lookup time, not when the entry is stored.
 */
#include "adapters/funding_intervals.h"

#include "adapters/helpers.h"
#include "json/json.h"

#include <cmath>

namespace tw::adapters {

double funding_per(double rate, double interval_h, double basis_h) {
  const double interval = std::isfinite(interval_h) && interval_h > 0 ? interval_h : kDefaultFundingHours;
  // The rate scales by basis over interval: 0.01 per 4 h restated per 8 h is 0.01 x 8 / 4 = 0.02.
  return rate * basis_h / interval;
}

std::unordered_map<std::string, double> read_binance_funding_info(const nlohmann::json& answer) {
  std::unordered_map<std::string, double> out;
  if (!answer.is_array()) return out;
  for (const auto& row : answer) {
    const nlohmann::json& symbol = field(row, "symbol");
    if (!symbol.is_string()) continue;
    const double hours = fv(field(row, "fundingIntervalHours"));
    // fv reads a missing or unparsable value as 0, and the below-one test then drops it along with
    // fractional and non-finite hours.
    if (!std::isfinite(hours) || hours < 1 || hours != std::floor(hours)) continue;
    out[symbol.get<std::string>()] = hours;
  }
  return out;
}

bool FundingIntervals::table_fresh(int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  // Fresh only while strictly under keep_ms: a table learnt at 100 with keep 1000 is fresh at 1099
  // and stale at 1100.
  return table_at_ms_ && now_ms - *table_at_ms_ < keep_ms_;
}

std::optional<double> FundingIntervals::from_table(const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  if (!table_at_ms_) return std::nullopt;
  auto it = table_.find(symbol);
  // A symbol the learnt table leaves out reads as the default, whatever the table's age.
  return it == table_.end() ? kDefaultFundingHours : it->second;
}

void FundingIntervals::replace_table(std::unordered_map<std::string, double> hours, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  table_ = std::move(hours);
  table_at_ms_ = now_ms;
}

std::optional<double> FundingIntervals::contract(const std::string& symbol, int64_t now_ms, bool stale_ok) const {
  std::lock_guard lock(mutex_);
  auto it = contracts_.find(symbol);
  if (it == contracts_.end()) return std::nullopt;
  // This uses the same strict bound as table_fresh; stale_ok skips the age test but never makes up
  // a missing entry.
  if (!stale_ok && now_ms - it->second.at_ms >= keep_ms_) return std::nullopt;
  return it->second.hours;
}

void FundingIntervals::keep_contract(const std::string& symbol, double hours, int64_t now_ms) {
  // A rejected value returns before locking and leaves any interval kept earlier in place.
  if (!std::isfinite(hours) || hours <= 0) return;
  std::lock_guard lock(mutex_);
  contracts_[symbol] = Learnt{hours, now_ms};
}

}  // namespace tw::adapters
