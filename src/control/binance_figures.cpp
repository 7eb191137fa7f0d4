/*
 * Fetches one perpetual's Binance answers and turns them into the figures of a Data record. Each
 * get_ coroutine builds its addresses with symbol_url and sends those that could be built through
 * fetch_each, which puts every answer back in its address's slot. It then hands the answers to a
 * pure reader: read_market, read_technicals or read_weekly_volume. The readers treat a missing or
 * odd-shaped answer as absent, leave its fields unset and, for some sources, add a warning.
 * Numbers pass through parse_float, so an unreadable value becomes NaN, which median drops and
 * rsi14 counts as a flat change.
 */
#include "control/binance_figures.h"

#include "base/symbol.h"
#include "control/binance_url.h"
#include "control/fetch_all.h"
#include "control/jsfmt.h"
#include "json/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::control::analysis {

namespace {

using nlohmann::json;
using jsfmt::parse_float;

// NaN marks a member that was there but unreadable, as distinct from a field left absent
// (nullopt).
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A member that is there and not null.
const json* present(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // An explicit JSON null counts as missing, so {"lastPrice": null} fails the spot ticker test in
  // read_market.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Unlike present, a null member still goes to parse_float, and a missing key or a non-object gives
// NaN, so a field read from a partial answer is set to NaN rather than left absent.
double read(const json& obj, const char* key) {
  if (!obj.is_object()) return kNaN;
  auto it = obj.find(key);
  return it == obj.end() ? kNaN : parse_float(*it);
}

// JavaScript's `Number(x || 0)` as the futures ticker's fallback price reads it.
double falsy_read(const json& obj, const char* key) {
  // Missing, null, "", 0 and false all give 0 without parsing; any other value is parsed, so
  // "0.000" also ends as 0.
  const json* v = present(obj, key);
  if (!v) return 0;
  if ((v->is_string() && v->get_ref<const std::string&>().empty()) || (v->is_number() && v->get<double>() == 0) ||
      (v->is_boolean() && !v->get<bool>()))
    return 0;
  return parse_float(*v);
}

// at_least = 2 lets the history readers compare a first point with a last one, or average the
// points before the latest.
bool non_empty_array(const std::optional<json>& a, size_t at_least = 1) { return a && a->is_array() && a->size() >= at_least; }

// Zero and NaN fail; infinity passes. Used to guard divisors and prices.
bool usable(double v) { return v != 0 && !std::isnan(v); }

// Absent when the symbol fails base::valid_symbol or the base is not absolute, so that slot sends
// no request.
std::optional<std::string> url(const std::string& base, std::string_view path, const std::string& symbol,
                               std::initializer_list<QueryPair> rest) {
  return symbol_url(base, path, symbol, rest);
}

// The fetches of the addresses that could be built, in order; an absent answer for the others.
boost::asio::awaitable<std::vector<std::optional<json>>> fetch_each(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx,
                                                                   std::vector<std::optional<std::string>> urls) {
  // Only the built addresses are sent; the walk below relies on fetch_all giving one answer per
  // sent address, in order.
  std::vector<std::string> sent;
  for (const auto& u : urls)
    if (u) sent.push_back(*u);
  std::vector<std::optional<json>> got;
  // With nothing to send, no fetch happens and every slot stays absent.
  if (!sent.empty()) got = co_await fetch::fetch_all(std::move(fetch), std::move(sent), std::move(ctx));
  std::vector<std::optional<json>> out(urls.size());
  size_t next = 0;
  for (size_t i = 0; i < urls.size(); ++i)
    if (urls[i]) out[i] = std::move(got[next++]);
  co_return out;
}

}  // namespace

std::optional<double> median(std::vector<double> values) {
  // Dropping non-finite values first keeps NaN out of the sort, where it would break the ordering.
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return std::nullopt;
  std::stable_sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  // Even count: {5,1,9,3,7,2} sorts to 1,2,3,5,7,9 and gives (3 + 5) / 2 = 4.
  return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

std::optional<double> rsi14(const std::vector<double>& closes) {
  // Fifteen closes give the 14 changes that seed the first averages.
  if (closes.size() < 15) return std::nullopt;
  std::vector<double> gains, losses;
  for (size_t k = 1; k < closes.size(); ++k) {
    const double c = closes[k] - closes[k - 1];
    // A change involving an unreadable close counts as neither a gain nor a loss.
    gains.push_back(std::isnan(c) ? 0 : std::max(c, 0.0));
    losses.push_back(std::isnan(c) ? 0 : std::max(-c, 0.0));
  }
  double gain = 0, loss = 0;
  for (size_t i = 0; i < 14; ++i) {
    gain += gains[i];
    loss += losses[i];
  }
  // The seed is the plain mean of the first 14 changes.
  gain /= 14;
  loss /= 14;
  for (size_t i = 14; i < gains.size(); ++i) {
    // Wilder smoothing: each later change weighs 1/14 against 13/14 of the running average.
    gain = (gain * 13 + gains[i]) / 14;
    loss = (loss * 13 + losses[i]) / 14;
  }
  // No losses gives 100 even when there were no gains either, as with flat closes.
  if (loss == 0) return 100.0;
  // Equals 100 * gain / (gain + loss); gain 1 and loss 1 give 50.
  return 100 - 100 / (gain / loss + 1);
}

std::optional<double> realized_vol_24h_pct(const std::vector<double>& closes) {
  const size_t take = std::min<size_t>(closes.size(), 25);
  if (take < 2) return std::nullopt;
  std::vector<double> returns;
  // Up to 25 closes give up to 24 hourly returns: with 30 closes, j runs from 6 to 29, 24 returns.
  for (size_t j = closes.size() - take + 1; j < closes.size(); ++j) returns.push_back(closes[j] / closes[j - 1] - 1);
  const double n = static_cast<double>(returns.size());
  double mean = 0;
  for (double r : returns) mean += r;
  mean /= n;
  double variance = 0;
  for (double r : returns) variance += (r - mean) * (r - mean);
  // Population variance, dividing by n rather than n - 1.
  variance /= n;
  // The hourly deviation is scaled by sqrt(n), so with 24 returns it spans 24 hours and with fewer
  // closes it spans fewer hours.
  return std::sqrt(n) * std::sqrt(variance) * 100;
}

double funding_interval_hours(const std::optional<json>& info, const std::string& symbol) {
  // A missing or non-array answer gives the 8-hour default.
  if (!info || !info->is_array()) return 8;
  for (const auto& e : *info) {
    // The symbol is compared as a JSON value, so an entry whose symbol is missing or not that
    // exact string is skipped.
    if (!e.is_object() || e.value("symbol", json()) != symbol) continue;
    const double h = read(e, "fundingIntervalHours");
    // The first matching entry decides; zero, negative or unreadable hours fall back to 8, so
    // to_8h never divides by them.
    return std::isfinite(h) && h > 0 ? h : 8;
  }
  return 8;
}

Data read_market(const std::string& symbol, MarketAnswers a) {
  Data d;
  // Rates brought to the 8-hour basis every funding text shows.
  const double to_8h = 8 / funding_interval_hours(a.funding_info, symbol);
  // 1. Spot ticker.
  if (a.spot_ticker && present(*a.spot_ticker, "lastPrice")) {
    // The ticker counts once lastPrice is present; its other fields may still read NaN when
    // missing.
    d.price = read(*a.spot_ticker, "lastPrice");
    d.price_change_pct_24h = read(*a.spot_ticker, "priceChangePercent");
    d.spot_volume_usd = read(*a.spot_ticker, "quoteVolume");
  } else {
    d.warnings.push_back("Spot ticker unavailable");
  }
  // 2. Futures ticker.
  if (a.futures_ticker && present(*a.futures_ticker, "quoteVolume")) {
    d.futures_volume_usd = read(*a.futures_ticker, "quoteVolume");
    // The futures price fills in only when the spot ticker gave none; a NaN spot price still
    // counts as set.
    if (!d.price) {
      // falsy_read turns a missing futures price into 0 rather than NaN.
      d.price = falsy_read(*a.futures_ticker, "lastPrice");
      d.price_change_pct_24h = falsy_read(*a.futures_ticker, "priceChangePercent");
    }
  } else {
    d.warnings.push_back("Futures ticker unavailable (may not have derivatives)");
  }
  // 3. Premium index: mark, index, funding.
  double mark = 0;
  bool premium_ok = false;
  if (a.premium && present(*a.premium, "markPrice")) {
    // premium_ok records that markPrice was present, whatever it read as.
    premium_ok = true;
    mark = read(*a.premium, "markPrice");
    // The per-interval rate is moved to the 8-hour basis: 0.0001 at a 4-hour interval becomes
    // 0.0002, shown as 0.02 %.
    const double r = read(*a.premium, "lastFundingRate") * to_8h;
    d.funding_rate_8h = r * 100;
    // One eighth of the 8-hour figure: 0.02 % gives 0.0025 % per hour.
    d.funding_rate_1h = r * 100 * 0.125;
    if (const json* index = present(*a.premium, "indexPrice")) {
      // An index of any other JSON type is recorded as NaN; a missing or null index leaves
      // index_price unset.
      if (index->is_number() || index->is_string()) {
        const double i = parse_float(*index);
        d.index_price = i;
        // Mark 101 over index 100 gives a 1 % basis; a zero or NaN index leaves the basis unset.
        if (usable(i)) d.basis_pct = (mark - i) / i * 100;
      } else {
        d.index_price = kNaN;
      }
    }
  } else {
    d.warnings.push_back("Funding rate unavailable");
  }
  // 4. Open interest, priced by the mark, else by the price.
  if (a.open_interest && present(*a.open_interest, "openInterest")) {
    const double contracts = read(*a.open_interest, "openInterest");
    d.open_interest_contracts = contracts;
    // The mark is preferred when the premium index was read and the mark is not zero: mark 10 and
    // 3 contracts give 30; with no premium and price 20, 60.
    std::optional<double> notional = premium_ok && mark != 0 ? std::optional<double>(mark) : d.price;
    if (notional && usable(*notional)) d.open_interest_usd = contracts * *notional;
  } else {
    d.warnings.push_back("Open interest unavailable");
  }
  // 5. Global ratio (5 minutes).
  if (non_empty_array(a.global_ratio)) d.global_long_short_ratio = read(a.global_ratio->back(), "longShortRatio");
  else d.warnings.push_back("Global long/short ratio unavailable");
  // 6. Top traders and takers; no warnings.
  if (non_empty_array(a.top_account)) d.top_trader_account_ratio = read(a.top_account->back(), "longShortRatio");
  // The latest point of each series is its last element.
  if (non_empty_array(a.top_position)) d.top_trader_position_ratio = read(a.top_position->back(), "longShortRatio");
  if (non_empty_array(a.taker)) d.taker_buy_sell_ratio = read(a.taker->back(), "buySellRatio");
  // 7. Open interest 24 hours ago and now.
  if (non_empty_array(a.oi_history, 2)) {
    // Only the first and last hourly points count: 200, 150, 250 gives (250 - 200) / 200 = 25 %.
    const double first = read(a.oi_history->front(), "sumOpenInterestValue");
    const double last = read(a.oi_history->back(), "sumOpenInterestValue");
    // A zero or NaN first value leaves the change unset.
    if (usable(first)) d.oi_change_pct_24h = (last - first) / first * 100;
  }
  // 8. Funding over the last week: the average of the settled rates before the latest, and a flip.
  if (non_empty_array(a.funding_history, 2)) {
    std::vector<double> v;
    // Every rate, the latest included, is moved to the 8-hour basis and to percent.
    for (const auto& e : *a.funding_history) v.push_back(read(e, "fundingRate") * to_8h * 100);
    const double latest = v.back();
    double sum = 0;
    for (size_t i = 0; i + 1 < v.size(); ++i) sum += v[i];
    // The divisor is at least 1, since two or more points are required: -0.02 and 0.005 give an
    // average of -0.02.
    const double average = sum / static_cast<double>(v.size() - 1);
    d.funding_avg_7d_pct = average;
    // Both values must reach 0.01 % in size before a sign change counts, so a latest rate of 0.005
    // never flips.
    if (std::fabs(latest) >= 0.01 && std::fabs(average) >= 0.01) {
      if (latest > 0 && average < 0) d.funding_flip = "to_positive";
      else if (latest < 0 && average > 0) d.funding_flip = "to_negative";
    }
  }
  // 9. The global ratio's 24-hour range, and whether it sits at an end of it.
  if (non_empty_array(a.ratio_range, 2)) {
    std::vector<double> values;
    for (const auto& e : *a.ratio_range) values.push_back(read(e, "longShortRatio"));
    // A single NaN point sets both ends of the range to NaN, and every comparison below then
    // fails, so no extreme is reported.
    const bool any_nan = std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
    double lo = any_nan ? kNaN : *std::min_element(values.begin(), values.end());
    double hi = any_nan ? kNaN : *std::max_element(values.begin(), values.end());
    // With no five-minute ratio, the last hourly point stands in as the shown ratio.
    if (!d.global_long_short_ratio) d.global_long_short_ratio = values.back();
    // The extreme is judged on the ratio the card shows (the five-minute one when there is one), which
    // also belongs to the last 24 hours: the range takes it in, so that "its highest point in 24h
    // (range a - b)" holds for the number it quotes, not for the last hourly point.
    const double shown = *d.global_long_short_ratio;
    if (!std::isnan(shown) && !any_nan) {
      lo = std::min(lo, shown);
      hi = std::max(hi, shown);
    }
    d.global_ratio_24h_min = lo;
    d.global_ratio_24h_max = hi;
    // Low is tested first, so a flat range of 1.5 and 1.5 reports "low"; hourly 0.20, 1.10, 1.96
    // with shown 2.10 widens the high to 2.10 and reports "high".
    if (shown <= lo) d.ratio_extreme = "low";
    else if (shown >= hi) d.ratio_extreme = "high";
  }
  return d;
}

Data read_technicals(const std::optional<nlohmann::json>& klines) {
  Data d;
  // At least 16 klines are required, one more than the 15 closes rsi14 itself needs.
  if (!klines || !klines->is_array() || klines->size() <= 15) {
    d.warnings.push_back("Klines unavailable (RSI/vol)");
    return d;
  }
  std::vector<double> closes;
  // The close is field 4 of a kline array; a malformed kline gives NaN.
  for (const auto& k : *klines) closes.push_back(k.is_array() && k.size() > 4 ? parse_float(k[4]) : kNaN);
  d.rsi_14 = rsi14(closes);
  d.realized_vol_24h_pct = realized_vol_24h_pct(closes);
  return d;
}

std::pair<std::optional<double>, std::vector<std::string>> read_weekly_volume(const std::optional<nlohmann::json>& spot_daily,
                                                                              const std::optional<nlohmann::json>& futures_daily) {
  // Each finished day's quote volume; the last kline is the day still under way.
  auto volumes = [](const std::optional<json>& klines) {
    std::vector<double> out;
    // One kline alone is only the open day, so it yields nothing.
    if (!non_empty_array(klines, 2)) return out;
    for (size_t i = 0; i + 1 < klines->size(); ++i) {
      const json& k = (*klines)[i];
      // Quote volume is field 7; unreadable days are dropped, which shifts the later days to
      // earlier positions.
      const double v = k.is_array() && k.size() > 7 ? parse_float(k[7]) : kNaN;
      if (!std::isnan(v)) out.push_back(v);
    }
    return out;
  };
  const auto spot = volumes(spot_daily);
  const auto futures = volumes(futures_daily);
  if (spot.empty() && futures.empty())
    return {std::nullopt, {"Weekly volume history unavailable (needed for volume spike check)"}};
  // Days are aligned by index from the oldest; the shorter market adds 0 to the later slots. Spot
  // 100..700 with futures 1000, 2000 gives 1100, 2200, 300..700.
  std::vector<double> daily(std::max(spot.size(), futures.size()));
  for (size_t i = 0; i < daily.size(); ++i)
    daily[i] = (i < spot.size() ? spot[i] : 0) + (i < futures.size() ? futures[i] : 0);
  // median skips non-finite sums; no warning when either market gave a volume.
  return {median(std::move(daily)), {}};
}

boost::asio::awaitable<Data> get_binance_data(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx, Bases b,
                                              std::string symbol) {
  // The address order must match MarketAnswers' field order, since the answers are unpacked by
  // position.
  const std::string& f = b.futures;
  std::vector<std::optional<std::string>> urls = {
      url(b.spot, "/api/v3/ticker/24hr", symbol, {}),
      url(f, "/fapi/v1/ticker/24hr", symbol, {}),
      url(f, "/fapi/v1/premiumIndex", symbol, {}),
      url(f, "/fapi/v1/openInterest", symbol, {}),
      url(f, "/futures/data/globalLongShortAccountRatio", symbol, {{"period", "5m"}, {"limit", "1"}}),
      url(f, "/futures/data/topLongShortAccountRatio", symbol, {{"period", "5m"}, {"limit", "1"}}),
      url(f, "/futures/data/topLongShortPositionRatio", symbol, {{"period", "5m"}, {"limit", "1"}}),
      url(f, "/futures/data/takerlongshortRatio", symbol, {{"period", "5m"}, {"limit", "1"}}),
      url(f, "/futures/data/openInterestHist", symbol, {{"period", "1h"}, {"limit", "25"}}),
      url(f, "/fapi/v1/fundingRate", symbol, {{"limit", "22"}}),
      url(f, "/futures/data/globalLongShortAccountRatio", symbol, {{"period", "1h"}, {"limit", "24"}}),
  };
  // The fundingInfo address carries no symbol, so it is added only for a valid symbol; otherwise
  // nothing at all is sent.
  if (base::valid_symbol(symbol)) urls.push_back(f + "/fapi/v1/fundingInfo");
  auto got = co_await fetch_each(std::move(fetch), std::move(ctx), std::move(urls));
  // Resizing to 12 fills the funding_info slot with an absent answer when it was not asked for, so
  // the interval falls back to 8 hours.
  got.resize(12);
  MarketAnswers a{std::move(got[0]), std::move(got[1]), std::move(got[2]), std::move(got[3]),
                  std::move(got[4]), std::move(got[5]), std::move(got[6]), std::move(got[7]),
                  std::move(got[8]), std::move(got[9]), std::move(got[10]), std::move(got[11])};
  co_return read_market(symbol, std::move(a));
}

boost::asio::awaitable<Data> get_binance_technicals(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx, Bases b,
                                                    std::string symbol) {
  // 100 hourly klines, well above the 16 that read_technicals requires.
  std::vector<std::optional<std::string>> urls = {url(b.futures, "/fapi/v1/klines", symbol, {{"interval", "1h"}, {"limit", "100"}})};
  auto got = co_await fetch_each(std::move(fetch), std::move(ctx), std::move(urls));
  co_return read_technicals(got[0]);
}

boost::asio::awaitable<std::pair<std::optional<double>, std::vector<std::string>>> get_weekly_volume_metrics(
    std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx, Bases b, std::string symbol) {
  // Eight daily klines: seven finished days and the day under way, which read_weekly_volume drops.
  std::vector<std::optional<std::string>> urls = {
      url(b.spot, "/api/v3/klines", symbol, {{"interval", "1d"}, {"limit", "8"}}),
      url(b.futures, "/fapi/v1/klines", symbol, {{"interval", "1d"}, {"limit", "8"}}),
  };
  auto got = co_await fetch_each(std::move(fetch), std::move(ctx), std::move(urls));
  co_return read_weekly_volume(got[0], got[1]);
}

}  // namespace tw::control::analysis
