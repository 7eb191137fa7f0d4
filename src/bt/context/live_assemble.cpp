// A coin's raw live data to its metric set. Every field reads by one number rule and stays absent
// when its input is missing or of the wrong type; the gaps a trader should know of become warnings.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "bt/context/engine.h"
#include "bt/context/live.h"
#include "bt/context/metric_ratios.h"
#include "bt/context/metric_score.h"

namespace tw::bt::live {

namespace {

using nlohmann::json;
using metrics::Data;

// Leading and trailing white space by Unicode's rules, on UTF-8 text; invalid bytes stop the trim.
std::string_view trim_white(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t start = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// Sign, digits with at most one point (a digit on at least one side), then an optional exponent.
// Nothing else: no "nan", "inf", hexadecimal or blanks.
bool decimal_shape(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

std::optional<double> text_number(std::string_view text) {
  std::string_view s = trim_white(text);
  if (!decimal_shape(s)) return std::nullopt;
  // from_chars takes no leading '+'.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || std::isnan(v)) return std::nullopt;
  return v;
}

const json* member_of(const std::optional<json>& value, const char* key) {
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

const json* member_of(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<double> num(const json* value) { return value ? number_of(*value) : std::nullopt; }

// The member exists and is not null.
bool usable(const std::optional<json>& value, const char* key) {
  const json* m = member_of(value, key);
  return m && !m->is_null();
}

bool non_zero(const std::optional<double>& v) { return v && *v != 0 && !std::isnan(*v); }

const json* last_of(const std::optional<json>& value) {
  if (!value || !value->is_array() || value->empty()) return nullptr;
  return &value->back();
}

// A JSON integer within the signed 64-bit range.
std::optional<int64_t> integer_of(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

// The futures ticker's change when the price came from it: missing, null, false, 0 and "" give 0.
std::optional<double> loose_change(const json* value) {
  if (!value || value->is_null()) return 0.0;
  if (value->is_boolean()) return value->get<bool>() ? std::nullopt : std::optional<double>(0.0);
  if (value->is_number()) {
    const double v = value->get<double>();
    if (std::isnan(v)) return std::nullopt;
    return v;
  }
  if (value->is_string()) {
    if (value->get_ref<const std::string&>().empty()) return 0.0;
    return number_of(*value);
  }
  return std::nullopt;
}

// Item `index` of each kline of a daily answer but the last (today's, unfinished); a kline without
// one is skipped.
std::vector<double> daily_volumes(const std::optional<json>& answer) {
  std::vector<double> out;
  if (!answer || !answer->is_array() || answer->size() < 2) return out;
  for (size_t i = 0; i + 1 < answer->size(); ++i) {
    const json& k = (*answer)[i];
    if (!k.is_array() || k.size() < 8) continue;
    if (auto v = number_of(k[7])) out.push_back(*v);
  }
  return out;
}

}  // namespace

std::optional<double> number_of(const json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    if (std::isnan(v)) return std::nullopt;
    return v;
  }
  if (value.is_string()) return text_number(value.get_ref<const std::string&>());
  return std::nullopt;
}

LiveSet assemble(const LiveRaw& raw) {
  LiveSet out;
  Data& d = out.data;
  auto warn = [&out](const char* text) { out.warnings.emplace_back(text); };

  // 0. Funding settlement factors: only when every settlement carries its time.
  std::optional<metrics::FundingFactors> factors;
  if (raw.funding_hist && raw.funding_hist->is_array()) {
    std::vector<int64_t> times;
    bool all = true;
    for (const auto& e : *raw.funding_hist) {
      auto t = integer_of(member_of(e, "fundingTime"));
      if (!t) {
        all = false;
        break;
      }
      times.push_back(*t);
    }
    if (all) factors = metrics::funding_factors(times);
  }
  double current_factor = 1;
  if (factors && !factors->factors.empty()) {
    d.funding_interval_hours = factors->last_interval_hours;
    current_factor = factors->factors.back();
  } else {
    factors.reset();
  }

  // 1. Spot ticker.
  if (usable(raw.spot_ticker, "lastPrice")) {
    d.price = num(member_of(raw.spot_ticker, "lastPrice"));
    d.price_change_pct_24h = num(member_of(raw.spot_ticker, "priceChangePercent"));
    d.spot_volume_usd = num(member_of(raw.spot_ticker, "quoteVolume"));
  } else {
    warn("Spot ticker unavailable");
  }

  // 2. Futures ticker.
  if (usable(raw.fut_ticker, "quoteVolume")) {
    d.futures_volume_usd = num(member_of(raw.fut_ticker, "quoteVolume"));
    if (!d.price) {
      d.price = num(member_of(raw.fut_ticker, "lastPrice"));
      if (d.price && raw.multiplier > 0) *d.price /= raw.multiplier;
      d.price_change_pct_24h = loose_change(member_of(raw.fut_ticker, "priceChangePercent"));
    }
  } else {
    warn("Futures ticker unavailable (may not have derivatives)");
  }

  // 3. Premium index: mark, funding, index and basis.
  std::optional<double> mark;
  if (usable(raw.premium, "markPrice")) {
    mark = num(member_of(raw.premium, "markPrice"));
    if (!factors) warn("Funding interval unknown (assumed 8h)");
    if (auto r = num(member_of(raw.premium, "lastFundingRate"))) {
      d.funding_rate_8h = *r * 100 * current_factor;
      d.funding_rate_1h = *d.funding_rate_8h * 0.125;
    }
    d.index_price = num(member_of(raw.premium, "indexPrice"));
    if (non_zero(d.index_price) && mark) d.basis_pct = (*mark - *d.index_price) / *d.index_price * 100;
  } else {
    warn("Funding rate unavailable");
  }

  // 4. Open interest, valued at the mark (else the price of a contract: the coin's price times the
  // multiplier, as the contracts count in the perpetual's units).
  if (usable(raw.open_interest, "openInterest")) {
    d.open_interest_contracts = num(member_of(raw.open_interest, "openInterest"));
    std::optional<double> contract_price = d.price;
    if (contract_price && raw.multiplier > 0) *contract_price *= raw.multiplier;
    const std::optional<double> reference = non_zero(mark) ? mark : contract_price;
    if (d.open_interest_contracts && non_zero(reference)) d.open_interest_usd = *d.open_interest_contracts * *reference;
  } else {
    warn("Open interest unavailable");
  }

  // 5. Global long/short ratio, latest.
  if (const json* last = last_of(raw.global_ls_5m)) d.global_long_short_ratio = num(member_of(*last, "longShortRatio"));
  else warn("Global long/short ratio unavailable");

  // 6. Top traders and takers.
  if (const json* last = last_of(raw.top_account_5m)) d.top_trader_account_ratio = num(member_of(*last, "longShortRatio"));
  if (const json* last = last_of(raw.top_position_5m)) d.top_trader_position_ratio = num(member_of(*last, "longShortRatio"));
  if (const json* last = last_of(raw.taker_5m)) d.taker_buy_sell_ratio = num(member_of(*last, "buySellRatio"));

  // 7. Open-interest change over the hourly history.
  if (raw.oi_hist_1h && raw.oi_hist_1h->is_array() && raw.oi_hist_1h->size() >= 2) {
    auto first = num(member_of(raw.oi_hist_1h->front(), "sumOpenInterestValue"));
    auto last = num(member_of(raw.oi_hist_1h->back(), "sumOpenInterestValue"));
    if (last && non_zero(first)) d.oi_change_pct_24h = (*last - *first) / *first * 100;
  }

  // 8. Funding history, each rate in percent per 8 hours.
  if (raw.funding_hist && raw.funding_hist->is_array() && raw.funding_hist->size() >= 2) {
    const auto& list = *raw.funding_hist;
    std::vector<double> rates;
    for (size_t i = 0; i < list.size(); ++i) {
      auto r = num(member_of(list[i], "fundingRate"));
      if (!r) break;
      const double factor = factors && i < factors->factors.size() ? factors->factors[i] : 1.0;
      rates.push_back(*r * 100 * factor);
    }
    if (rates.size() == list.size()) {
      const double latest = rates.back();
      double sum = 0;
      for (size_t i = 0; i + 1 < rates.size(); ++i) sum += rates[i];
      const double avg = sum / static_cast<double>(rates.size() - 1);
      d.funding_avg_7d_pct = avg;
      if (std::abs(latest) >= 0.01 && std::abs(avg) >= 0.01) {
        if (latest > 0 && avg < 0) d.funding_flip = "to_positive";
        else if (latest < 0 && avg > 0) d.funding_flip = "to_negative";
      }
    }
  }

  // 9. Global long/short ratio over the last 24 hours.
  if (raw.global_ls_1h && raw.global_ls_1h->is_array() && raw.global_ls_1h->size() >= 2) {
    std::vector<double> values;
    for (const auto& e : *raw.global_ls_1h) {
      auto v = num(member_of(e, "longShortRatio"));
      if (!v) break;
      values.push_back(*v);
    }
    if (values.size() == raw.global_ls_1h->size()) {
      const double lo = *std::min_element(values.begin(), values.end());
      const double hi = *std::max_element(values.begin(), values.end());
      const double last = values.back();
      d.global_ratio_24h_min = lo;
      d.global_ratio_24h_max = hi;
      if (!d.global_long_short_ratio) d.global_long_short_ratio = last;
      if (last <= lo) d.ratio_extreme = "low";
      else if (last >= hi) d.ratio_extreme = "high";
    }
  }

  // 10. Hourly klines: RSI and realised volatility over every close, the open hour's included.
  if (raw.klines_1h && raw.klines_1h->is_array() && raw.klines_1h->size() > 15) {
    std::vector<double> closes;
    for (const auto& k : *raw.klines_1h) {
      if (!k.is_array() || k.size() < 5) break;
      auto c = number_of(k[4]);
      if (!c) break;
      closes.push_back(*c);
    }
    if (closes.size() == raw.klines_1h->size()) {
      d.rsi_14 = engine::rsi14(closes);
      const size_t n = std::min<size_t>(25, closes.size());
      const size_t from = closes.size() - n;
      std::vector<double> returns;
      for (size_t j = from + 1; j < closes.size(); ++j) returns.push_back(closes[j] / closes[j - 1] - 1);
      const double m = static_cast<double>(returns.size());
      double mean = 0;
      for (double r : returns) mean += r;
      mean /= m;
      double squares = 0;
      for (double r : returns) squares += (r - mean) * (r - mean);
      const double vol = std::sqrt(squares / m) * std::sqrt(m) * 100;
      // A zero close makes the returns infinite: no number is better than a wrong one.
      if (std::isfinite(vol)) d.realized_vol_24h_pct = vol;
    }
  } else {
    warn("Klines unavailable (RSI/vol)");
  }

  // 11. CoinGecko market record.
  if (!raw.cg_market) {
    warn("CoinGecko market data unavailable");
  } else if (raw.cg_market->is_object()) {
    const json& cg = *raw.cg_market;
    d.market_cap = num(member_of(cg, "market_cap"));
    if (!d.price) d.price = num(member_of(cg, "current_price"));
    if (!d.price_change_pct_24h) d.price_change_pct_24h = num(member_of(cg, "price_change_percentage_24h"));
    d.fdv = num(member_of(cg, "fully_diluted_valuation"));
    d.circulating_supply = num(member_of(cg, "circulating_supply"));
    d.total_supply = num(member_of(cg, "total_supply"));
    d.max_supply = num(member_of(cg, "max_supply"));
    d.ath = num(member_of(cg, "ath"));
    d.ath_change_pct = num(member_of(cg, "ath_change_percentage"));
  }

  // 12. Weekly volume median of spot + futures by position from the oldest complete day.
  const auto spot = daily_volumes(raw.spot_daily);
  const auto fut = daily_volumes(raw.fut_daily);
  const size_t m = std::max(spot.size(), fut.size());
  if (m == 0) {
    warn("Weekly volume history unavailable (needed for volume spike check)");
  } else {
    std::vector<double> totals(m, 0.0);
    for (size_t i = 0; i < m; ++i) totals[i] = (i < spot.size() ? spot[i] : 0) + (i < fut.size() ? fut[i] : 0);
    std::sort(totals.begin(), totals.end());
    d.weekly_volume_median_usd = m % 2 == 1 ? totals[m / 2] : (totals[m / 2 - 1] + totals[m / 2]) * 0.5;
  }
  return out;
}

LiveSet analyze(const LiveRaw& raw) {
  LiveSet out = assemble(raw);
  metrics::calculate_ratios(out.data);
  metrics::calc_composite(out.data);
  return out;
}

}  // namespace tw::bt::live
