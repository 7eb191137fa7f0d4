// Reading the market context's inputs: every read on the caller's connection, one after another.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/num.h"
#include "base/rfc3339.h"
#include "bt/context/engine.h"
#include "bt/store/candles.h"
#include "bt/store/settings.h"
#include "json/json.h"

namespace tw::bt::engine {

namespace {

using json = nlohmann::json;

constexpr int64_t kHourMs = 3'600'000;
// Example: a cursor on day 10 accepts a market-cap point from day 7 at the latest, three days or
// less before it.
constexpr int64_t kMcapMaxAgeMs = 259'200'000;  // a market-cap point older than 3 days is not used
// Passed to the snapshot reader as its age limit, fifteen minutes.
constexpr int64_t kSnapshotAgeMs = 900'000;

// floor_div rounds down for negatives too. Example: t = −1 with a length of 60,000 gives −60,000.
int64_t floor_to(int64_t t, int64_t len) { return base::floor_div(t, len) * len; }

// Returns nothing for a non-object, an absent key or a non-number; integers come back as doubles.
std::optional<double> number_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// [time, value] pairs of a chart member; what is not a pair of numbers is skipped.
std::vector<std::pair<int64_t, double>> chart_pairs(const json& chart, const char* key) {
  std::vector<std::pair<int64_t, double>> out;
  if (!chart.is_object()) return out;
  auto it = chart.find(key);
  if (it == chart.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_array() || e.size() < 2 || !e[0].is_number() || !e[1].is_number()) continue;
    // Times are clamped through saturating_i64, so an out-of-range number cannot overflow the
    // conversion.
    out.emplace_back(base::saturating_i64(e[0].get<double>()), e[1].get<double>());
  }
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  // The unsigned char cast keeps bytes above 127 from being passed to toupper as negative values.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Asks for one point of the five-minute series. An empty result becomes an empty optional, and a
// read error is passed up.
Result<std::optional<TimedValue>> latest_5m(db::Conn& conn, const std::string& symbol, const char* kind, int64_t t) {
  auto points = db::fd_latest(conn, symbol, kind, 300'000, t, 1);
  if (!points) return std::unexpected(points.error());
  if (points->empty()) return std::optional<TimedValue>();
  return std::optional<TimedValue>(TimedValue{points->front().ts, points->front().v1});
}

// Returns up to n records of an hourly series, keeping only time and first value.
Result<std::vector<TimedValue>> hourly(db::Conn& conn, const std::string& symbol, const char* kind, int64_t t,
                                       int64_t n) {
  auto points = db::fd_latest(conn, symbol, kind, kHourMs, t, n);
  if (!points) return std::unexpected(points.error());
  std::vector<TimedValue> out;
  out.reserve(points->size());
  for (const auto& p : *points) out.push_back({p.ts, p.v1});
  return out;
}

// The close of each epoch-aligned hour of the futures minutes that closed by t, oldest first: the
// hourly bars' closes without building the bars (only two columns of each minute are read).
Result<std::vector<double>> hourly_closes(db::Conn& conn, const std::string& symbol, int64_t from, int64_t t) {
  // Each minute's open is floored to its hour. A new hour appends a close, and a later minute in
  // the same hour overwrites it, so the hour's last minute wins. Example: minutes 10:58, 10:59 and
  // 11:00 give [close 10:59, close 11:00]. The out.empty() test lets the first row open a bucket
  // even when its hour equals the initial 0.
  return db::guarded([&]() -> Result<std::vector<double>> {
    auto q = conn.prepared(
        "SELECT open_time, c FROM candles_1m WHERE symbol=?1 AND source='binance' AND open_time>=?2 AND open_time<=?3 "
        "ORDER BY open_time");
    db::bind_text(*q, 1, symbol);
    q->bind(2, static_cast<int64_t>(from));
    // The upper bound t − 60,000 admits only minutes that have closed by t.
    q->bind(3, static_cast<int64_t>(base::sat_sub(t, 60'000)));
    std::vector<double> out;
    int64_t hour = 0;
    while (q->executeStep()) {
      const int64_t open = floor_to(db::col_i64(q->getColumn(0)), kHourMs);
      const double close = db::col_f64(q->getColumn(1));
      if (out.empty() || open != hour) out.push_back(close);
      else out.back() = close;
      hour = open;
    }
    return out;
  });
}

std::vector<double> quote_volumes(const std::vector<db::DailyRow>& rows) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.qv);
  return out;
}

}  // namespace

std::optional<int64_t> iso_ms(std::string_view text) { return base::rfc3339_ms(text); }

// Fewer than 16 closes give no value. The first 14 changes seed plain averages, and each later
// change is folded in as (previous × 13 + new) / 14. Example: average gain 2 with average loss 1
// gives 100 − 100/3 ≈ 66.7. A zero loss gives 100.
std::optional<double> rsi14(std::span<const double> closes) {
  if (closes.size() < 16) return std::nullopt;
  double gain = 0, loss = 0;
  for (size_t i = 0; i < 14; ++i) {
    const double d = closes[i + 1] - closes[i];
    gain += std::max(d, 0.0);
    loss += std::max(-d, 0.0);
  }
  gain /= 14;
  loss /= 14;
  for (size_t i = 14; i + 1 < closes.size(); ++i) {
    const double d = closes[i + 1] - closes[i];
    gain = (gain * 13 + std::max(d, 0.0)) / 14;
    loss = (loss * 13 + std::max(-d, 0.0)) / 14;
  }
  if (loss == 0) return 100.0;
  return 100 - 100 / (1 + gain / loss);
}

// The summaries are worked out by the database over its key's order, so a panel refresh reads a few
// numbers instead of three days of whole candles.
Result<WindowSummary> window(db::Conn& conn, std::string_view ticker, std::string_view source, int64_t t) {
  // The window covers minutes opened from 24h before t through the last minute that has closed by
  // t.
  const int64_t from = base::sat_sub(t, 86'400'000);
  const int64_t last_open = base::sat_sub(t, 60'000);
  return db::guarded([&]() -> Result<WindowSummary> {
    WindowSummary w;
    auto bind = [&](db::Prepared& q) {
      db::bind_text(*q, 1, ticker);
      db::bind_text(*q, 2, source);
      q->bind(3, static_cast<int64_t>(from));
      q->bind(4, static_cast<int64_t>(last_open));
    };
    {
      auto q = conn.prepared(
          "SELECT COUNT(*), TOTAL(quote_volume) FROM candles_1m WHERE symbol=?1 AND source=?2 AND open_time>=?3 "
          "AND open_time<=?4");
      bind(q);
      // With no rows the default summary is returned, and its count of 0 makes the window count as
      // absent downstream.
      if (!q->executeStep() || db::col_i64(q->getColumn(0)) == 0) return w;
      w.count = db::col_i64(q->getColumn(0));
      w.quote_volume = db::col_f64(q->getColumn(1));
    }
    {
      // The open of the oldest minute in the window becomes the base of the 24h change.
      auto q = conn.prepared(
          "SELECT o FROM candles_1m WHERE symbol=?1 AND source=?2 AND open_time>=?3 AND open_time<=?4 "
          "ORDER BY open_time LIMIT 1");
      bind(q);
      if (q->executeStep()) w.first_open = db::col_f64(q->getColumn(0));
    }
    {
      auto q = conn.prepared(
          "SELECT open_time, c, volume, taker_buy_base FROM candles_1m WHERE symbol=?1 AND source=?2 AND "
          "open_time>=?3 AND open_time<=?4 ORDER BY open_time DESC LIMIT 5");
      bind(q);
      bool newest = true;
      while (q->executeStep()) {
        if (newest) {
          w.end_ms = db::col_i64(q->getColumn(0)) + 60'000;
          w.last_close = db::col_f64(q->getColumn(1));
          newest = false;
        }
        w.volume_5m += db::col_f64(q->getColumn(2));
        w.taker_buy_5m += db::col_f64(q->getColumn(3));
      }
    }
    return w;
  });
}

Result<std::optional<CgValues>> cg_snapshot(db::Conn& conn, std::string_view base, int64_t t) {
  using Out = std::optional<CgValues>;
  // The coin's base is mapped to an id stored under its upper-case form. A missing or malformed
  // mapping means there is no data rather than an error.
  auto id_entry = db::cg_get(conn, "cg:id:" + upper_ascii(base));
  if (!id_entry) return std::unexpected(id_entry.error());
  if (!*id_entry) return Out();
  const json& id_value = (*id_entry)->value;
  auto id = id_value.is_object() ? id_value.find("id") : id_value.end();
  if (!id_value.is_object() || id == id_value.end() || !id->is_string()) return Out();
  const std::string cg_id = id->get<std::string>();

  auto market = db::cg_get(conn, "cg:markets:" + cg_id);
  if (!market) return std::unexpected(market.error());
  auto chart = db::cg_get(conn, "cg:chart:" + cg_id);
  if (!chart) return std::unexpected(chart.error());
  // Without both a markets entry and a chart entry, the coin counts as having no data.
  if (!*market && !*chart) return Out();

  CgValues v;
  if (*market) {
    const json& m = (*market)->value;
    v.current_price = number_member(m, "current_price");
    v.fdv = number_member(m, "fully_diluted_valuation");
    v.total_supply = number_member(m, "total_supply");
    v.max_supply = number_member(m, "max_supply");
    v.ath = number_member(m, "ath");
    if (m.is_object()) {
      auto date = m.find("ath_date");
      if (date != m.end() && date->is_string()) v.ath_date_ms = iso_ms(date->get_ref<const std::string&>());
    }
  }
  if (*chart) {
    const auto prices = chart_pairs((*chart)->value, "prices");
    const auto caps = chart_pairs((*chart)->value, "market_caps");
    const std::pair<int64_t, double>* point = nullptr;
    // Takes the last cap in array order whose time is at or before t.
    for (const auto& c : caps)
      if (c.first <= t) point = &c;
    // The cap is kept only if it is positive, at most three days old and paired with a positive
    // price at exactly the same timestamp; otherwise mcap_ts is left untouched. compute uses a
    // market cap only when mcap_ts > 0.
    if (point && point->second > 0 && base::sat_sub(t, point->first) <= kMcapMaxAgeMs) {
      auto same = std::find_if(prices.begin(), prices.end(), [&](const auto& p) { return p.first == point->first; });
      if (same != prices.end() && same->second > 0) {
        v.mcap_ts = point->first;
        v.mcap = point->second;
        v.mcap_price = same->second;
      }
    }
    // The highest chart price at or before t, with NaN points skipped, feeds the ATH fallback.
    for (const auto& [ts, price] : prices) {
      if (ts > t || std::isnan(price)) continue;
      if (!v.chart_max || price > *v.chart_max) v.chart_max = price;
    }
  }
  return Out(std::move(v));
}

// Reads run one after another, and the first failure ends the gather and returns its error.
Result<Inputs> gather(db::Conn& conn, const metric_data::CoinMeta& coin, int64_t t) {
  Inputs in;
  in.t = t;
  in.mult = coin.multiplier;
  const std::string& symbol = coin.symbol;

  auto spot = window(conn, coin.spot_symbol, "spot", t);
  if (!spot) return std::unexpected(spot.error());
  in.spot_window = *spot;
  auto futures = window(conn, symbol, "binance", t);
  if (!futures) return std::unexpected(futures.error());
  in.futures_window = *futures;

  // 22 settlements give the newest one plus 21 for the average. Premium minutes are read from the
  // newest settlement's minute up to t.
  auto funding = db::funding_latest(conn, symbol, t, 22);
  if (!funding) return std::unexpected(funding.error());
  in.funding = std::move(*funding);
  if (!in.funding.empty()) {
    auto premium = db::price_series(conn, symbol, "premium", floor_to(in.funding.back().funding_time, 60'000), t);
    if (!premium) return std::unexpected(premium.error());
    in.premium = std::move(*premium);
  }

  auto mark = db::price_close_at(conn, symbol, "mark", t);
  if (!mark) return std::unexpected(mark.error());
  in.mark = *mark;
  auto index = db::price_close_at(conn, symbol, "index", t);
  if (!index) return std::unexpected(index.error());
  in.index = *index;

  auto oi = db::fd_latest(conn, symbol, "oi_5m", 300'000, t, 1);
  if (!oi) return std::unexpected(oi.error());
  if (!oi->empty()) in.oi_5m = oi->front();
  std::optional<TimedValue>* five_minute[] = {&in.glsr_5m, &in.ttar_5m, &in.ttpr_5m, &in.taker_5m};
  const char* kinds[] = {"glsr_5m", "ttar_5m", "ttpr_5m", "taker_5m"};
  for (size_t i = 0; i < 4; ++i) {
    auto point = latest_5m(conn, symbol, kinds[i], t);
    if (!point) return std::unexpected(point.error());
    *five_minute[i] = *point;
  }

  auto oi_1h = hourly(conn, symbol, "oi_1h", t, 24);
  if (!oi_1h) return std::unexpected(oi_1h.error());
  in.oi_1h = std::move(*oi_1h);
  // 23 hourly points plus the current five-minute value make the 24 points of the min/max range.
  auto glsr_1h = hourly(conn, symbol, "glsr_1h", t, 23);
  if (!glsr_1h) return std::unexpected(glsr_1h.error());
  in.glsr_1h = std::move(*glsr_1h);

  // The reads start 356,400,000 ms (99 hours) before the cursor's hour, giving up to 100 hourly
  // closes with the forming hour included.
  auto closes = hourly_closes(conn, symbol, base::sat_sub(floor_to(t, kHourMs), 356'400'000), t);
  if (!closes) return std::unexpected(closes.error());
  in.hourly_closes = std::move(*closes);

  auto spot_days = db::daily_complete(conn, coin.spot_symbol, "spot_1d", t, 7);
  if (!spot_days) return std::unexpected(spot_days.error());
  in.spot_daily_qv = quote_volumes(*spot_days);
  auto futures_days = db::daily_complete(conn, symbol, "binance_1d", t, 7);
  if (!futures_days) return std::unexpected(futures_days.error());
  in.futures_daily_qv = quote_volumes(*futures_days);
  auto max_high = db::daily_max_high(conn, symbol, "binance_1d", t);
  if (!max_high) return std::unexpected(max_high.error());
  in.daily_max_high = *max_high;

  // The highest futures high from the cursor's UTC midnight up to the last closed minute.
  auto today = db::guarded([&]() -> Result<std::optional<double>> {
    // MAX passes over NULL, which is how a NaN high is stored.
    auto q = conn.prepared(
        "SELECT MAX(h) FROM candles_1m WHERE symbol=?1 AND source='binance' AND open_time>=?2 AND open_time<=?3");
    db::bind_text(*q, 1, symbol);
    q->bind(2, static_cast<int64_t>(floor_to(t, 86'400'000)));
    q->bind(3, static_cast<int64_t>(base::sat_sub(t, 60'000)));
    if (!q->executeStep()) return std::optional<double>();
    return db::col_opt_f64(q->getColumn(0));
  });
  if (!today) return std::unexpected(today.error());
  in.today_high = *today;

  auto snapshot = recorder::newest_readable(conn, symbol, t, kSnapshotAgeMs);
  if (!snapshot) return std::unexpected(snapshot.error());
  in.snapshot = std::move(snapshot->snapshot);
  in.unreadable_snapshots = std::move(snapshot->unreadable);

  auto cg = cg_snapshot(conn, coin.base, t);
  if (!cg) return std::unexpected(cg.error());
  in.cg = std::move(*cg);
  // Kept separately so compute can warn that CoinGecko had no data.
  in.cg_missing = !in.cg;
  return in;
}

}  // namespace tw::bt::engine
