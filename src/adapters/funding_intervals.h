// How often a perpetual settles its funding. A venue quotes a funding rate per settlement interval and
// the interval differs per contract (Binance moves busy coins to 4 or 1 hours; Bitget lists it per
// contract), so a rate means nothing without its interval. The adapters learn it from the venue's
// metadata (ExchangeAdapter::funding_interval_h) and set it on every funding point they read; callers
// that name a basis ("per 8 h") restate the rate with funding_per.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tw::adapters {

// What Binance assumes for a symbol its funding-info list leaves out, and what most venues settle at.
inline constexpr double kDefaultFundingHours = 8;

// A rate quoted per `interval_h` hours, restated per `basis_h` hours (an interval that is no positive
// number reads as the default).
double funding_per(double rate, double interval_h, double basis_h);

// Binance's /fapi/v1/fundingInfo answer: symbol -> "fundingIntervalHours", for the rows whose interval is
// a positive whole number of hours (a number or a text holding one); any other row is left out.
std::unordered_map<std::string, double> read_binance_funding_info(const nlohmann::json& answer);

// One venue's learnt intervals: a whole table (Binance's list) or one contract at a time (Bitget), each
// kept for `keep_ms` after it was learnt. The lock is held for one lookup or update, never across a wait.
class FundingIntervals {
 public:
  explicit FundingIntervals(int64_t keep_ms = 3'600'000) : keep_ms_(keep_ms) {}

  // Whether the whole table was learnt less than keep_ms before `now_ms`.
  bool table_fresh(int64_t now_ms) const;
  // The interval of `symbol` from a table learnt at any time: its listed hours, else the default
  // (Binance lists only the symbols that differ); none when no table was ever learnt.
  std::optional<double> from_table(const std::string& symbol) const;
  void replace_table(std::unordered_map<std::string, double> hours, int64_t now_ms);

  // One contract's interval learnt less than keep_ms before `now_ms`, with `stale_ok` at any age.
  std::optional<double> contract(const std::string& symbol, int64_t now_ms, bool stale_ok = false) const;
  // Keeps a positive interval; anything else changes nothing.
  void keep_contract(const std::string& symbol, double hours, int64_t now_ms);

 private:
  struct Learnt {
    double hours = kDefaultFundingHours;
    int64_t at_ms = 0;
  };
  int64_t keep_ms_;
  mutable std::mutex mutex_;
  std::optional<int64_t> table_at_ms_;
  std::unordered_map<std::string, double> table_;
  std::unordered_map<std::string, Learnt> contracts_;
};

}  // namespace tw::adapters
