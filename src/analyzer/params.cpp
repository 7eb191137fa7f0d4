/*
 * Turns a JSON object into analysis settings, checks their bounds, and writes them back as JSON.
 * from_json checks only types and stops at the first bad key. check then applies the ranges and
 * returns a copy with days rounded to quarters, so a caller reads first and checks second.
 */
#include "analyzer/params.h"

#include <cmath>

#include "base/args.h"
#include "base/num.h"
#include "json/json.h"

namespace tw::analyzer {

namespace {

// Reads `key` into `out` when present; a value of the wrong type is the reader's text.
template <class T>
base::Reason field(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  // A missing key is a success that leaves the default already in `out` untouched.
  if (it == object.end()) return {};
  auto read = base::ArgType<T>::read(*it);
  if (!read) return std::unexpected(std::move(read.error()));
  out = *read;
  return {};
}

// JSON has no NaN or infinity, so those doubles are written as null.
nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

}  // namespace

Result<Params> Params::from_json(const nlohmann::json& value) {
  Params p;
  if (value.is_null()) return p;
  if (!value.is_object()) return fail(base::invalid_type(value, "struct Params"));
  // Keys are read in this fixed order and the rest are skipped after the first failure, so that
  // failure's error is the one reported.
  base::Reason read = field(value, "days", p.days);
  if (read) read = field(value, "min_pct", p.min_pct);
  if (read) read = field(value, "max_minutes", p.max_minutes);
  if (read) read = field(value, "footprint", p.footprint);
  if (read) read = field(value, "baseline", p.baseline);
  if (read) read = field(value, "max_trade_pages", p.max_trade_pages);
  if (read) read = field(value, "trade_budget", p.trade_budget);
  if (read) read = field(value, "min_volume", p.min_volume);
  if (!read) return fail(std::move(read.error()));
  // A missing or null sig_cfg leaves the optional empty; a present one must be an object before
  // the signal reader sees it.
  if (auto it = value.find("sig_cfg"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return fail(base::invalid_type(*it, "struct SignalConfig"));
    auto cfg = aggregate::signal_config_from_json(*it);
    if (!cfg) return std::unexpected(std::move(cfg.error()));
    p.sig_cfg = *cfg;
  }
  return p;
}

Result<Params> Params::check() const {
  // Written so that a value that is not a number fails every bound.
  if (!(days >= 0.25 && days <= 3)) return fail("days must be between 0.25 and 3");
  if (!(min_pct >= 1 && min_pct <= 50)) return fail("min_pct must be between 1 and 50");
  if (max_minutes < 1 || max_minutes > 120) return fail("max_minutes must be between 1 and 120");
  if (max_trade_pages < 5 || max_trade_pages > 400) return fail("max_trade_pages must be between 5 and 400");
  if (trade_budget > 100000) return fail("trade_budget must be at most 100000");
  if (!std::isfinite(min_volume) || min_volume < 0) return fail("min_volume must be 0 or more");
  Params out = *this;
  // This runs only after the bounds pass, so days*4 lies in [1, 12] and the rounded value stays in
  // range; e.g. 2.125*4 = 8.5 rounds away from zero to 9, giving 2.25.
  out.days = static_cast<double>(base::round_half_away(days * 4)) / 4;
  return out;
}

nlohmann::json Params::json() const {
  return {{"days", finite_or_null(days)},
          {"min_pct", finite_or_null(min_pct)},
          {"max_minutes", max_minutes},
          {"footprint", footprint},
          {"baseline", baseline},
          {"max_trade_pages", max_trade_pages},
          {"trade_budget", trade_budget},
          {"min_volume", finite_or_null(min_volume)},
          {"custom_footprint_settings", sig_cfg.has_value()}};
}

}  // namespace tw::analyzer
