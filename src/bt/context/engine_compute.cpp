// Rebuilding the metric set from the gathered inputs, stage by stage; each stage sees what the
// earlier ones wrote.
#include <algorithm>
#include <cmath>

#include "base/num.h"
#include "bt/context/engine.h"
#include "bt/context/jsfmt.h"
#include "bt/context/metric_ratios.h"
#include "json/json.h"

namespace tw::bt::engine {

namespace {

using metrics::Data;

// Worked figures: 3,600,000 ms is one hour and 86,400,000 ms is one day. Both are used to floor
// the cursor onto hour and day boundaries.
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kFreshWindowMs = 3'600'000;      // a market whose last minute closed longer ago is stale
// A funding settlement more than three days (259,200,000 ms) before the cursor is not shown as the
// current rate.
constexpr int64_t kSettlementMaxAgeMs = 259'200'000;
// Both the mark and the index bar must have opened within ten minutes of the cursor before a basis
// is computed.
constexpr int64_t kBasisMaxAgeMs = 600'000;
// Five-minute records are stamped at the period's open, so fresh_at measures lag from one period
// before the cursor and allows up to twenty minutes of it.
constexpr int64_t kFiveMinutes = 300'000;
constexpr int64_t kFiveMinuteMaxLagMs = 1'200'000;
// The hourly long/short series counts only if its newest record is within three hours of the
// cursor.
constexpr int64_t kHourlyRatioMaxAgeMs = 10'800'000;
// Calendar times beyond this are not printed (the range of a JavaScript date).
constexpr int64_t kCalendarLimitMs = 8'640'000'000'000'000;

// These notes are shared by several branches of coingecko, so the same absence always reads the
// same way.
const char* const kMissingMcap = "CoinGecko keeps only 365 days of free history; none for this date";
const char* const kNoCirculating = "needs market cap and price";
const char* const kNoFdv = "CoinGecko FDV unavailable";
const char* const kNoRatioHistory = "Binance only serves long/short history for ~30 days; nothing recorded for this time";

// Single use: run fills out_ stage by stage from in_ and then moves out_ away. in_ is held by
// reference, so the Inputs must outlive the Builder.
class Builder {
 public:
  explicit Builder(const Inputs& in) : in_(in) {}

  // The order of the stages is load-bearing. funding_average reads the factors_ that funding_rate
  // sets, and coingecko scales by the price from price_and_volumes. snapshot overwrites rebuilt
  // values before calculate_ratios works on them. derived_qualities grades those ratios from each
  // input's final grade.
  Computed run() {
    price_and_volumes();
    funding_rate();
    funding_average();
    basis();
    open_interest();
    ratios();
    taker();
    momentum();
    weekly_median();
    coingecko();
    snapshot();
    metrics::calculate_ratios(out_.data);
    derived_qualities();
    return std::move(out_);
  }

 private:
  Data& d() { return out_.data; }
  // Overwrites any earlier entry for the key, so a later stage's grade replaces an earlier one;
  // snapshot relies on this.
  void set(const std::string& key, Quality q, std::string note) { out_.quality[key] = Qual{std::move(note), q}; }
  void warn(std::string text) { out_.warnings.push_back(std::move(text)); }
  // A key no stage has set reads as missing.
  Quality q(const std::string& key) const {
    auto it = out_.quality.find(key);
    return it == out_.quality.end() ? Quality::missing : it->second.quality;
  }
  // Returns the greatest enumerator of the list by the enum's declared order; every caller passes
  // two values.
  static Quality worst(std::initializer_list<Quality> qs) { return std::max(qs); }
  bool fresh(const std::optional<TimedValue>& p) const { return p && fresh_at(p->ts); }
  // Example: cursor 12:00, record stamped 11:40 gives (11:55 − 11:40) = 15 min, which is fresh. A
  // record at 11:30 gives 25 min and is stale. A record stamped after the cursor gives a negative
  // lag, which also passes.
  bool fresh_at(int64_t ts) const {
    return base::sat_sub(base::sat_sub(in_.t, kFiveMinutes), ts) <= kFiveMinuteMaxLagMs;
  }
  // end_ms is the close time of the newest minute, so the window counts only if it has bars and
  // that minute closed within the last hour.
  bool window_ok(const WindowSummary& w) const {
    return w.count > 0 && base::sat_sub(in_.t, w.end_ms) <= kFreshWindowMs;
  }

  // Spot is preferred for price. Futures fill in only when spot has no fresh window. spot_ok_ and
  // futures_ok_ are kept for taker, which reuses the futures window.
  void price_and_volumes() {
    const WindowSummary& spot = in_.spot_window;
    const WindowSummary& fut = in_.futures_window;
    spot_ok_ = window_ok(spot);
    futures_ok_ = window_ok(fut);
    if (spot_ok_) {
      d().price = spot.last_close;
      // first_open is the open of the oldest minute in the 24h window, and last_close is the close
      // of the newest one.
      d().price_change_pct_24h = change(spot.first_open, spot.last_close);
      d().spot_volume_usd = spot.quote_volume;
      set("price", Quality::exact, "Spot 1m close at the cursor");
      if (d().price_change_pct_24h)
        set("price_change_pct_24h", Quality::derived,
            "Spot close vs the open 24h earlier (1m klines); Binance's 24h ticker window is not reconstructable to "
            "the second");
    } else {
      warn("Spot ticker unavailable");
    }
    if (futures_ok_) {
      d().futures_volume_usd = fut.quote_volume;
      // Futures closes are divided by in_.mult so that a coin listed as a multi-coin contract
      // reports a per-coin price. The percentage change is a ratio, so it is left unscaled.
      if (!d().price) {
        d().price = fut.last_close / in_.mult;
        d().price_change_pct_24h = change(fut.first_open, fut.last_close);
        set("price", Quality::exact, "Futures 1m close at the cursor (no spot market)");
        if (d().price_change_pct_24h)
          set("price_change_pct_24h", Quality::derived, "Futures close vs the open 24h earlier (no spot market)");
      }
    } else {
      warn("Futures ticker unavailable (may not have derivatives)");
    }
    // Both keys always end up graded. For example, a fresh spot window whose first open is 0 keeps
    // its price while its change is marked missing.
    for (const char* key : {"price", "price_change_pct_24h"})
      if (!out_.quality.contains(key)) set(key, Quality::missing, "no price data at the cursor");
    if (spot_ok_) set("spot_volume_usd", Quality::derived, "Sum of spot 1m quote volume over the 24h before the cursor");
    else set("spot_volume_usd", Quality::missing, "no spot market / no spot data");
    if (futures_ok_)
      set("futures_volume_usd", Quality::derived, "Sum of futures 1m quote volume over the 24h before the cursor");
    else set("futures_volume_usd", Quality::missing, "no futures data");
  }

  // A 24-hour change over an open of 0 (or a close that is not finite) would be an infinite or NaN
  // percentage shown to the trader; it stays absent instead.
  static std::optional<double> change(double open, double close) {
    // Example: open 100 and close 103 give (103 − 100) / 100 × 100 = 3.
    if (open == 0 || !std::isfinite(open) || !std::isfinite(close)) return std::nullopt;
    return (close - open) / open * 100;
  }

  // The settlement times decide the interval and one factor per settlement. When funding_factors
  // gives nothing, an 8h interval and factors of 1 are assumed, so factors_ still has one entry
  // per settlement.
  void funding_rate() {
    std::vector<int64_t> times;
    times.reserve(in_.funding.size());
    for (const auto& f : in_.funding) times.push_back(f.funding_time);
    if (auto ff = metrics::funding_factors(times)) {
      d().funding_interval_hours = ff->last_interval_hours;
      interval_ = ff->last_interval_hours;
      factors_ = std::move(ff->factors);
    } else {
      interval_ = 8;
      factors_.assign(in_.funding.size(), 1.0);
    }
    std::string suffix;
    // The suffix is added only for non-8h coins. For example, a 4h interval yields "every 4h …
    // (x2)".
    if (std::fabs(interval_ - 8) > 1e-9) {
      suffix = " This coin settles every " + base::shortest_decimal(interval_) +
               "h, so the rate is normalised to an 8h-equivalent (x" + base::shortest_decimal(8 / interval_) + ")";
    }
    // The current rate is built only when there is a settlement and the newest one is at most
    // three days old; otherwise the funding-rate fields stay absent.
    if (!in_.funding.empty() && base::sat_sub(in_.t, in_.funding.back().funding_time) <= kSettlementMaxAgeMs) {
      const double r = in_.funding.back().rate;
      const double f = factors_.back();
      const double settled = r * 100 * f;
      // Newer premium minutes weigh more: minute i counts i + 1. With three minutes p0, p1, p2,
      // avg = (p0 + 2·p1 + 3·p2) / 6.
      if (!in_.premium.empty()) {
        double weighted = 0, weights = 0;
        for (size_t i = 0; i < in_.premium.size(); ++i) {
          weighted += in_.premium[i] * static_cast<double>(i + 1);
          weights += static_cast<double>(i + 1);
        }
        const double avg = weighted / weights;
        // The interest term is interval × 0.0001 / 8, which is 0.0001 for an 8h coin. The premium
        // is pulled towards it by at most ±0.0005. Example: avg 0.0002 gives pred 0.0001; avg
        // 0.001 has a gap of −0.0009, clamped to −0.0005, giving pred 0.0005.
        const double interest = interval_ * 0.0001 * 0.125;
        const double pred = avg + std::clamp(interest - avg, -0.0005, 0.0005);
        // The value is converted to percent and scaled to the 8h equivalent; the 1h rate is one
        // eighth of that. funding_frac keeps the same rate as a plain fraction.
        d().funding_rate_8h = pred * 100 * f;
        d().funding_rate_1h = *d().funding_rate_8h * 0.125;
        out_.funding_frac = pred * f;
        set("funding_rate_8h", Quality::derived,
            "Predicted funding rate for the next settlement, rebuilt from " + std::to_string(in_.premium.size()) +
                " premium-index minutes with Binance's formula (the tool shows this live prediction). Last settled "
                "rate was " +
                jsfmt::fmt_pct(settled, 4) + "." + suffix);
      } else {
        // Without premium minutes the last settled rate stands in, tagged approx.
        d().funding_rate_8h = settled;
        d().funding_rate_1h = settled * 0.125;
        out_.funding_frac = r * f;
        set("funding_rate_8h", Quality::approx,
            "Premium-index history unavailable, so this is the LAST SETTLED rate, not the predicted rate the tool "
            "shows." +
                suffix);
      }
    }
    // This also covers a settlement that exists but is older than three days.
    if (!d().funding_rate_8h) {
      warn("Funding rate unavailable");
      set("funding_rate_8h", Quality::missing, "no funding settlement before the cursor");
    }
    // Only the grade is set here; this stage writes no annualised value.
    if (d().funding_rate_8h) set("annualized_funding_cost_pct", Quality::derived, "8h rate x3 x365 (the tool's convention)");
    else set("annualized_funding_cost_pct", Quality::missing, "needs the funding rate");
  }

  // Every settlement but the newest is averaged (gather asks for 22, so up to 21), each in percent
  // and 8h-normalised. The newest is compared with that average to detect a sign flip.
  void funding_average() {
    const size_t m = in_.funding.size();
    if (m < 2) {
      set("funding_avg_7d_pct", Quality::missing, "needs at least 2 settlements");
      return;
    }
    double sum = 0;
    for (size_t i = 0; i + 1 < m; ++i) sum += in_.funding[i].rate * 100 * factors_[i];
    const double avg = sum / static_cast<double>(m - 1);
    const double latest = in_.funding[m - 1].rate * 100 * factors_[m - 1];
    d().funding_avg_7d_pct = avg;
    // A flip needs both values at 0.01% or more in size and of opposite sign. Example: avg −0.02
    // with latest 0.015 gives "to_positive"; latest 0.005 gives no flip.
    if (std::fabs(latest) >= 0.01 && std::fabs(avg) >= 0.01) {
      if (latest > 0 && avg < 0) d().funding_flip = "to_positive";
      else if (latest < 0 && avg > 0) d().funding_flip = "to_negative";
    }
    set("funding_avg_7d_pct", Quality::derived,
        "Mean of the 21 settlements before the latest one, each normalised to an 8h-equivalent (a 'week' only for "
        "8h-interval coins)");
  }

  // Example: mark close 101 and index close 100 give a basis of 1%. The age test uses the more
  // recent of the two bars' open times.
  void basis() {
    const auto& mark = in_.mark;
    const auto& index = in_.index;
    if (mark && index && index->close != 0 &&
        base::sat_sub(in_.t, std::max(mark->open_time, index->open_time)) <= kBasisMaxAgeMs) {
      d().index_price = index->close;
      d().basis_pct = (mark->close - index->close) / index->close * 100;
      set("basis_pct", Quality::derived, "Mark vs index price, 1m closes at the cursor (the tool uses instantaneous values)");
    } else {
      set("basis_pct", Quality::missing, "no mark/index price at the cursor");
    }
  }

  // Open interest must pass the same five-minute freshness test as the ratios. v2, the contract
  // count, is optional and copied only when present.
  void open_interest() {
    const auto& oi = in_.oi_5m;
    const bool fresh_oi = oi && fresh_at(oi->ts);
    if (fresh_oi) {
      d().open_interest_usd = oi->v1;
      if (oi->v2) d().open_interest_contracts = oi->v2;
      set("open_interest_usd", Quality::exact,
          "Binance 5m open-interest history, last fully elapsed period (up to 5 min older than the live tool's "
          "instantaneous value)");
    } else {
      warn("Open interest unavailable");
      set("open_interest_usd", Quality::missing,
          "Binance only serves open-interest history for ~30 days; nothing recorded for this time");
    }
    // The 24h change needs exactly 24 hourly records whose oldest sits 24h before the cursor's
    // hour. Example: cursor 15:37 floors to 15:00, so the first record must be 15:00 the day
    // before. A zero value there is skipped so the division cannot blow up.
    const auto& hourly = in_.oi_1h;
    if (fresh_oi && hourly.size() == 24 &&
        hourly.front().ts == base::sat_sub(base::floor_div(in_.t, kHourMs) * kHourMs, kDayMs) &&
        hourly.front().value != 0) {
      d().oi_change_pct_24h = (oi->v1 - hourly.front().value) / hourly.front().value * 100;
      set("oi_change_pct_24h", Quality::derived,
          "OI now (freshest completed 5m record) vs the hourly record 24h earlier; the tool uses the still-forming "
          "hourly record as its last point");
    } else {
      set("oi_change_pct_24h", Quality::missing, "needs the ~30-day open-interest history");
    }
  }

  // Five-minute values are taken only when fresh. A missing global ratio may still be filled from
  // the hourly series below.
  void ratios() {
    if (fresh(in_.glsr_5m)) d().global_long_short_ratio = in_.glsr_5m->value;
    if (fresh(in_.ttar_5m)) d().top_trader_account_ratio = in_.ttar_5m->value;
    if (fresh(in_.ttpr_5m)) d().top_trader_position_ratio = in_.ttpr_5m->value;
    if (!d().global_long_short_ratio) warn("Global long/short ratio unavailable");

    std::vector<double> list;
    // The hourly list is used only if its newest point is recent. The current five-minute value is
    // appended so the 24h min/max includes now.
    if (!in_.glsr_1h.empty() && base::sat_sub(in_.t, in_.glsr_1h.back().ts) <= kHourlyRatioMaxAgeMs)
      for (const auto& p : in_.glsr_1h) list.push_back(p.value);
    if (!list.empty() && d().global_long_short_ratio) list.push_back(*d().global_long_short_ratio);
    // NaN points are left out of the min and max. Example: [1.2, 1.5, 1.1] gives min 1.1 and max
    // 1.5, and the last value 1.1 marks "low". A value equal to the max marks "high".
    if (list.size() >= 2) {
      std::optional<double> lo, hi;
      for (double v : list) {
        if (std::isnan(v)) continue;
        if (!lo || v < *lo) lo = v;
        if (!hi || v > *hi) hi = v;
      }
      d().global_ratio_24h_min = lo;
      d().global_ratio_24h_max = hi;
      const double last = list.back();
      // With no fresh five-minute value, the newest hourly point becomes the global ratio.
      if (!d().global_long_short_ratio) d().global_long_short_ratio = last;
      if (lo && last <= *lo) d().ratio_extreme = "low";
      else if (hi && last >= *hi) d().ratio_extreme = "high";
    }
    // Pointers are used so the loop reads each field after the hourly fallback has run.
    const std::pair<const char*, const std::optional<double>*> entries[] = {
        {"global_long_short_ratio", &d().global_long_short_ratio},
        {"top_trader_position_ratio", &d().top_trader_position_ratio},
        {"top_trader_account_ratio", &d().top_trader_account_ratio},
    };
    for (const auto& [key, field] : entries) {
      if (*field) set(key, Quality::exact, "Binance 5m long/short series, last fully elapsed period");
      else set(key, Quality::missing, kNoRatioHistory);
    }
  }

  // The fallback uses the futures window's last five minutes. Example: volume 100 with taker buys
  // 60 gives 60 / 40 = 1.5. The guard keeps both the numerator and the denominator positive.
  void taker() {
    const WindowSummary& fut = in_.futures_window;
    if (fresh(in_.taker_5m)) {
      d().taker_buy_sell_ratio = in_.taker_5m->value;
      set("taker_buy_sell_ratio", Quality::exact, "Binance 5m taker buy/sell series, last completed period");
    } else if (futures_ok_ && fut.volume_5m > fut.taker_buy_5m && fut.taker_buy_5m > 0) {
      d().taker_buy_sell_ratio = fut.taker_buy_5m / (fut.volume_5m - fut.taker_buy_5m);
      set("taker_buy_sell_ratio", Quality::derived, "Taker-buy volume / taker-sell volume over the last five 1m futures bars");
    } else {
      set("taker_buy_sell_ratio", Quality::missing, "no taker data");
    }
  }

  // Volatility uses up to the last 25 closes, which gives up to 24 returns. It takes their
  // population standard deviation, scales it by √k and converts to percent. Example: k = 24 and a
  // deviation of 0.01 give √24 × 0.01 × 100 ≈ 4.9. With 16 closes, k is 15 and the scale is √15.
  void momentum() {
    const auto& closes = in_.hourly_closes;
    d().rsi_14 = rsi14(closes);
    if (closes.size() >= 16) {
      const size_t n = std::min<size_t>(closes.size(), 25);
      const auto tail = std::span<const double>(closes).last(n);
      std::vector<double> returns;
      for (size_t i = 0; i + 1 < tail.size(); ++i) returns.push_back(tail[i + 1] / tail[i] - 1);
      const double k = static_cast<double>(returns.size());
      double mean = 0;
      for (double r : returns) mean += r;
      mean /= k;
      double squares = 0;
      for (double r : returns) squares += (r - mean) * (r - mean);
      d().realized_vol_24h_pct = std::sqrt(k) * std::sqrt(squares / k) * 100;
    }
    if (!d().rsi_14) warn("Klines unavailable (RSI/vol)");
    if (d().rsi_14) set("rsi_14", Quality::derived, "Wilder RSI(14) on the last 100 hourly futures closes, forming hour included");
    else set("rsi_14", Quality::missing, "needs 16+ hourly bars");
    if (d().realized_vol_24h_pct) set("realized_vol_24h_pct", Quality::derived, "Std of the last 24 hourly returns x sqrt(24)");
    else set("realized_vol_24h_pct", Quality::missing, "needs 16+ hourly bars");
  }

  // The spot and futures lists are paired by index. A day that exists in only one list adds 0 from
  // the other.
  void weekly_median() {
    const auto& spot = in_.spot_daily_qv;
    const auto& fut = in_.futures_daily_qv;
    if (spot.empty() && fut.empty()) {
      warn("Weekly volume history unavailable (needed for volume spike check)");
      set("weekly_volume_median_usd", Quality::missing, "no complete daily volume history");
      return;
    }
    const size_t n = std::max(spot.size(), fut.size());
    std::vector<double> combined(n);
    for (size_t i = 0; i < n; ++i) combined[i] = (i < spot.size() ? spot[i] : 0) + (i < fut.size() ? fut[i] : 0);
    std::sort(combined.begin(), combined.end());
    // Example: with 7 sums the median is element 3 of the sorted list; with 6 it is the mean of
    // elements 2 and 3.
    d().weekly_volume_median_usd = n % 2 ? combined[n / 2] : (combined[n / 2 - 1] + combined[n / 2]) / 2;
    set("weekly_volume_median_usd", Quality::derived,
        "Median of the last 7 complete daily spot+futures quote volumes (index-paired, as the tool does)");
  }

  // Empty values are skipped; if every value is empty the result is empty.
  std::optional<double> highest(std::initializer_list<std::optional<double>> values) {
    std::optional<double> h;
    for (const auto& v : values)
      if (v && (!h || *v > *h)) h = v;
    return h;
  }

  // The daily and today highs are futures prices, so they are divided by in_.mult to match the
  // per-coin price. Without CoinGecko data, the ATH comes from those highs alone and the supply
  // figures are marked missing.
  void coingecko() {
    Qual ath_entry;
    const std::optional<double> daily = in_.daily_max_high ? std::optional(*in_.daily_max_high / in_.mult) : std::nullopt;
    const std::optional<double> today = in_.today_high ? std::optional(*in_.today_high / in_.mult) : std::nullopt;
    if (!in_.cg) {
      if (auto h = highest({daily, today})) {
        d().ath = h;
        ath_entry = {"Highest Binance futures price up to the cursor (CoinGecko unavailable); earlier peaks are missing",
                     Quality::approx};
      } else {
        ath_entry = {"no price history for the ATH", Quality::missing};
      }
      set("market_cap", Quality::missing, kMissingMcap);
      set("fdv", Quality::missing, kNoFdv);
      set("circulating_supply", Quality::missing, kNoCirculating);
    } else {
      const CgValues& cg = *in_.cg;
      if (cg.mcap_ts > 0) {
        // The cap is scaled by the price move since its point. Example: a cap of 1e9 at price 2
        // with a cursor price of 2.2 gives 1.1e9. Without a price the raw cap is kept.
        d().market_cap = d().price ? cg.mcap * *d().price / cg.mcap_price : cg.mcap;
        set("market_cap", Quality::approx,
            "Latest CoinGecko daily market cap at or before the cursor, scaled by the price move since that point "
            "(supply assumed unchanged). Never interpolated towards future points");
        if (d().price) {
          d().circulating_supply = *d().market_cap / *d().price;
          set("circulating_supply", Quality::derived, "Market cap / price at the cursor");
        } else {
          set("circulating_supply", Quality::missing, kNoCirculating);
        }
      } else {
        set("market_cap", Quality::missing, kMissingMcap);
        set("circulating_supply", Quality::missing, kNoCirculating);
      }
      d().total_supply = cg.total_supply;
      d().max_supply = cg.max_supply;
      if (cg.current_price && cg.fdv && d().price && *cg.current_price > 0) {
        // Today's FDV is divided by today's price, and the result is multiplied by the cursor
        // price.
        d().fdv = *d().price * *cg.fdv / *cg.current_price;
        set("fdv", Quality::approx,
            "Today's CoinGecko FDV/price (implied max-or-total supply) x the price at the cursor. Past unlocks and "
            "burns make this wrong for older dates");
      } else {
        set("fdv", Quality::missing, kNoFdv);
      }
      // CoinGecko's ATH is used only when its date is known and not after the cursor; otherwise
      // the highest point seen before the cursor is used.
      if (cg.ath && cg.ath_date_ms && *cg.ath_date_ms <= in_.t) {
        d().ath = cg.ath;
        ath_entry = {"CoinGecko all-time high, which was set before the cursor, so it is also the ATH as of the cursor",
                     Quality::derived};
      } else if (auto h = highest({daily, today, cg.chart_max})) {
        d().ath = h;
        ath_entry = {"Highest price seen up to the cursor (Binance daily highs + CoinGecko daily prices); peaks before "
                     "the coin's Binance listing may be missing",
                     Quality::approx};
      } else {
        ath_entry = {"no price history for the ATH", Quality::missing};
      }
    }
    // Example: price 90 with an ATH of 100 gives −10. The change stays absent when the ATH is zero
    // or missing.
    if (d().price && d().ath && *d().ath > 0) d().ath_change_pct = (*d().price - *d().ath) / *d().ath * 100;
    if (in_.cg_missing) warn("CoinGecko: no data");
    // Written directly, so ath and ath_change_pct always share one grade and note.
    out_.quality["ath"] = ath_entry;
    out_.quality["ath_change_pct"] = ath_entry;
  }

  // Prints only the time of day. floor_mod keeps times before the epoch inside the day. Example:
  // 90,061,000 ms → 3,661 s into the day → "01:01:01 UTC". Times outside the JavaScript date range
  // give an empty string.
  static std::string clock_text(int64_t ts) {
    if (ts > kCalendarLimitMs || ts < -kCalendarLimitMs) return "";
    const int64_t s = base::floor_mod(ts, kDayMs) / 1000;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return std::string(buf) + " UTC";
  }

  // Each value the recorded snapshot holds replaces the rebuilt one and is graded exact. A value
  // it lacks leaves the rebuilt one in place.
  void snapshot() {
    for (const auto& e : in_.unreadable_snapshots) warn("recorded snapshot unreadable: " + e);
    if (!in_.snapshot) return;
    const Data& s = in_.snapshot->data;
    const std::string note = "Recorded snapshot at " + clock_text(in_.snapshot->ts) + ": the tool's own value at that moment";
    // A null key copies the value without grading it, for fields that have no quality entry of
    // their own.
    auto take = [&](std::optional<double> Data::*field, const char* key) {
      if (!(s.*field)) return;
      d().*field = s.*field;
      if (key) set(key, Quality::exact, note);
    };
    // Recorders before this one stored a prefixed coin's futures price per contract (1,000 coins) when
    // it had no spot market. No price moves by a factor of sqrt(multiplier) in 15 minutes, so such a
    // recorded price is left out and the rebuilt one stands.
    const bool per_contract = in_.mult > 1 && s.price && d().price && *d().price > 0 &&
                              *s.price > *d().price * std::sqrt(in_.mult);
    if (!per_contract) take(&Data::price, "price");
    take(&Data::price_change_pct_24h, "price_change_pct_24h");
    take(&Data::spot_volume_usd, "spot_volume_usd");
    take(&Data::futures_volume_usd, "futures_volume_usd");
    take(&Data::basis_pct, "basis_pct");
    take(&Data::index_price, nullptr);
    take(&Data::funding_interval_hours, nullptr);
    take(&Data::open_interest_usd, "open_interest_usd");
    take(&Data::open_interest_contracts, nullptr);
    take(&Data::oi_change_pct_24h, "oi_change_pct_24h");
    take(&Data::global_long_short_ratio, "global_long_short_ratio");
    take(&Data::top_trader_account_ratio, "top_trader_account_ratio");
    take(&Data::top_trader_position_ratio, "top_trader_position_ratio");
    take(&Data::taker_buy_sell_ratio, "taker_buy_sell_ratio");
    take(&Data::rsi_14, "rsi_14");
    take(&Data::realized_vol_24h_pct, "realized_vol_24h_pct");
    take(&Data::weekly_volume_median_usd, "weekly_volume_median_usd");
    take(&Data::market_cap, "market_cap");
    take(&Data::fdv, "fdv");
    take(&Data::circulating_supply, "circulating_supply");
    take(&Data::total_supply, nullptr);
    take(&Data::max_supply, nullptr);
    // The ATH and its change are copied together, so the pair always comes from one source.
    if (s.ath) {
      d().ath = s.ath;
      d().ath_change_pct = s.ath_change_pct;
      set("ath", Quality::exact, note);
      set("ath_change_pct", Quality::exact, note);
    }
    // The 8h and 1h rates are copied as a pair. funding_frac is re-derived from the recorded
    // percent.
    if (s.funding_rate_8h) {
      d().funding_rate_8h = s.funding_rate_8h;
      d().funding_rate_1h = s.funding_rate_1h;
      set("funding_rate_8h", Quality::exact, note + " (Binance's live predicted rate; the tool treats it as an 8h rate)");
      out_.funding_frac = *s.funding_rate_8h / 100;
    }
    // The flip comes along with the average; if the recorded flip is absent, it clears a rebuilt
    // one.
    if (s.funding_avg_7d_pct) {
      d().funding_avg_7d_pct = s.funding_avg_7d_pct;
      d().funding_flip = s.funding_flip;
      set("funding_avg_7d_pct", Quality::exact, note);
    }
    // The min, the max and the extreme label are replaced as one group whenever a recorded min
    // exists.
    if (s.global_ratio_24h_min) {
      d().global_ratio_24h_min = s.global_ratio_24h_min;
      d().global_ratio_24h_max = s.global_ratio_24h_max;
      d().ratio_extreme = s.ratio_extreme;
    }
    // A warning is dropped when the value it announces ended up present after all, for example
    // "Funding rate unavailable" once a recorded funding rate was taken. Matching is by prefix,
    // and unreadable-snapshot warnings match no entry.
    const std::pair<const char*, const std::optional<double>*> moot[] = {
        {"Spot ticker", &d().spot_volume_usd},         {"Futures ticker", &d().futures_volume_usd},
        {"Funding rate", &d().funding_rate_8h},        {"Open interest", &d().open_interest_usd},
        {"Global long/short", &d().global_long_short_ratio}, {"Klines", &d().rsi_14},
        {"Weekly volume", &d().weekly_volume_median_usd},    {"CoinGecko", &d().market_cap},
    };
    std::erase_if(out_.warnings, [&](const std::string& w) {
      for (const auto& [prefix, field] : moot)
        if (w.starts_with(prefix) && *field) return true;
      return false;
    });
  }

  // Runs last, so each ratio's grade is the worst final grade of its inputs. An absent ratio is
  // marked missing whatever its inputs are graded.
  void derived_qualities() {
    const Data& x = out_.data;
    auto entry = [&](const char* key, bool present, Quality quality, const char* note, const char* absent) {
      if (present) set(key, quality, note);
      else set(key, Quality::missing, absent);
    };
    const char* const kInputMissing = "an input is missing";
    entry("oi_market_cap_ratio", x.oi_market_cap_ratio.has_value(), worst({q("open_interest_usd"), q("market_cap")}),
          "Open interest / market cap: only as good as its weakest input (market cap is approximate)", kInputMissing);
    // A derived value is as good as the inputs it was made of, judged after the recorded snapshot
    // had its say: a ratio that exists is never tagged missing because of an input it did not use.
    entry("fdv_mcap_ratio", x.fdv_mcap_ratio.has_value(), worst({q("fdv"), q("market_cap")}),
          "FDV / market cap: both are approximate", kInputMissing);
    // This ratio is never graded better than approx, because it leans on today's supply.
    entry("circulating_pct_of_max", x.circulating_pct_of_max.has_value(),
          worst({q("circulating_supply"), Quality::approx}), "Circulating supply vs today's max/total supply: approximate",
          kInputMissing);
    entry("futures_spot_volume_ratio", x.futures_spot_volume_ratio.has_value(),
          worst({q("futures_volume_usd"), q("spot_volume_usd")}), "Futures / spot 24h volume", kInputMissing);
    // A 24h volume enters the grade only when metrics::usable accepts it, so a coin with no spot
    // market is not dragged down by its missing spot volume.
    Quality volumes = q("weekly_volume_median_usd");
    if (metrics::usable(x.spot_volume_usd)) volumes = worst({volumes, q("spot_volume_usd")});
    if (metrics::usable(x.futures_volume_usd)) volumes = worst({volumes, q("futures_volume_usd")});
    entry("volume_24h_median_ratio", x.volume_24h_median_ratio.has_value(), volumes,
          "24h spot+futures volume / weekly median", "needs the weekly median and 24h volume");
    // The top-trader grade comes from the position ratio when one exists; otherwise it comes from
    // the account ratio.
    const Quality top = x.top_trader_position_ratio ? q("top_trader_position_ratio") : q("top_trader_account_ratio");
    entry("divergence_flag", x.divergence_flag.has_value(), worst({q("global_long_short_ratio"), top}),
          "Global vs top-trader long/short ratios", "needs global and top-trader long/short ratios");
  }

  const Inputs& in_;
  Computed out_;
  // Set by price_and_volumes and read again by taker.
  bool spot_ok_ = false;
  bool futures_ok_ = false;
  // Set by funding_rate. factors_ holds one entry per settlement in in_.funding, and
  // funding_average indexes it in step with them.
  double interval_ = 8;
  std::vector<double> factors_;
};

}  // namespace

// The final return covers a value outside the four listed enumerators.
const char* quality_text(Quality q) {
  switch (q) {
    case Quality::exact: return "exact";
    case Quality::derived: return "derived";
    case Quality::approx: return "approx";
    case Quality::missing: return "missing";
  }
  return "missing";
}

// ordered_json keeps "q" ahead of "note" in the output.
nlohmann::ordered_json to_json(const Qual& qual) { return {{"q", quality_text(qual.quality)}, {"note", qual.note}}; }

// std::map iterates in key order, so the JSON keys come out sorted.
nlohmann::ordered_json quality_json(const std::map<std::string, Qual>& quality) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, qual] : quality) out[key] = to_json(qual);
  return out;
}

// A fresh Builder is used for each call, because run moves its result out.
Computed compute(const Inputs& in) { return Builder(in).run(); }

}  // namespace tw::bt::engine
