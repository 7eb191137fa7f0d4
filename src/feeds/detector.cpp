/*
 * Keeps the latest ticker and mark values per symbol, fed by stream events or REST snapshots, and
 * once a second turns them into alert events. on_second samples each fresh symbol's price and
 * 24-hour volume into a per-second queue. It compares the present against samples 60 and 300
 * seconds back, and checks funding against a threshold with hysteresis. Every event passes through
 * fire, which applies a cooldown per symbol, rule and direction. A stale symbol loses its sample
 * queue but keeps its tick. board lists the live symbols.
 */
#include "feeds/detector.h"

#include "base/num.h"
#include "feeds/wire.h"
#include "json/json.h"

#include <algorithm>
#include <cmath>

namespace tw::feeds::market {

namespace {

// JSON has no NaN or infinity, so those values become null.
nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Zero maps to -1; the firing paths only reach a sign once the magnitude has met a positive
// threshold.
int sign_of(double v) { return v > 0 ? 1 : -1; }

// For example, ("BTCUSDT", "price1m", +1) gives "BTCUSDT|price1m+".
std::string cooldown_key(std::string_view symbol, std::string_view rule, int direction) {
  std::string key;
  key.reserve(symbol.size() + rule.size() + 2);
  key.append(symbol).push_back('|');
  key.append(rule).push_back(direction > 0 ? '+' : '-');
  return key;
}

// The newest sample at or before `sec`, provided the queue reaches back that far.
const Sample* reference(const std::deque<Sample>& q, int64_t sec) {
  // Gives null until the oldest sample is at or before sec, that is, until there is enough
  // history. upper_bound finds the first sample after sec, and the one before it is the answer.
  // For example, with seconds 100, 101, 103 and sec 102, the answer is 101. This relies on the
  // queue being sorted by second, which on_second keeps.
  if (q.empty() || q.front().sec > sec) return nullptr;
  auto after = std::upper_bound(q.begin(), q.end(), sec, [](int64_t s, const Sample& x) { return s < x.sec; });
  return &*std::prev(after);
}

Tick& tick_of(std::map<std::string, Tick, std::less<>>& ticks, std::string_view symbol) {
  auto it = ticks.find(symbol);
  // A symbol seen for the first time gets a default Tick.
  if (it == ticks.end()) it = ticks.emplace(std::string(symbol), Tick{}).first;
  return it->second;
}

}  // namespace

nlohmann::json ev_json(const LiveEv& ev) {
  return {{"extra", finite_or_null(ev.extra)}, {"kind", ev.kind},   {"price", finite_or_null(ev.price)},
          {"symbol", ev.symbol},               {"ts", ev.ts},       {"value", finite_or_null(ev.value)},
          {"window", ev.window}};
}

void Detector::on_ticker(std::string_view symbol, int64_t ts, double price, double change_24h_pct,
                         double quote_volume_24h) {
  // Zero, negative and NaN prices fail the test, so such a ticker neither creates nor updates the
  // tick.
  if (!(price > 0)) return;
  Tick& t = tick_of(ticks, symbol);
  t.price = price;
  t.change_24h_pct = change_24h_pct;
  t.quote_volume_24h = quote_volume_24h;
  t.ts = ts;
}

void Detector::on_mark(std::string_view symbol, int64_t next_funding_ms, int64_t ts, double funding) {
  Tick& t = tick_of(ticks, symbol);
  t.funding = funding;
  t.next_funding_ms = next_funding_ms;
  // A mark sets the time only for a tick that has none, so after the first mark, marks alone do
  // not keep a symbol fresh.
  if (t.ts == 0) t.ts = ts;
}

double Detector::hours_of(const std::string& symbol) const {
  auto it = funding_hours.find(symbol);
  // Symbols without a known interval use kDefaultFundingHours.
  return it == funding_hours.end() ? kDefaultFundingHours : it->second;
}

nlohmann::json Detector::board(int64_t now_ms) const {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& [symbol, t] : ticks) {  // the map is in byte order of the symbol
    if (!is_live(t, now_ms)) continue;
    // Rows are positional arrays: symbol, price, 24h change, quote volume, funding, next funding
    // ms, funding hours, tradfi flag.
    rows.push_back({symbol, finite_or_null(t.price), finite_or_null(t.change_24h_pct),
                    finite_or_null(t.quote_volume_24h), finite_or_null(t.funding), t.next_funding_ms,
                    finite_or_null(hours_of(symbol)), tradfi.contains(symbol)});
  }
  return {{"rows", std::move(rows)}, {"ts", now_ms}};
}

std::optional<int64_t> Detector::last_fired(std::string_view symbol, std::string_view rule, int direction) const {
  auto it = cooldowns.find(cooldown_key(symbol, rule, direction));
  if (it == cooldowns.end()) return std::nullopt;
  return it->second;
}

void Detector::fire(std::vector<LiveEv>& out, std::string_view rule, int direction, LiveEv ev, double cooldown_min) {
  // Minutes become milliseconds with saturation; 5 minutes gives 300,000.
  const int64_t cooldown = base::saturating_i64(cooldown_min * 60'000.0);
  std::string key = cooldown_key(ev.symbol, rule, direction);
  auto it = cooldowns.find(key);
  if (it != cooldowns.end()) {
    // A suppressed event leaves the stored time unchanged, so the cooldown counts from the last
    // event actually emitted.
    if (base::sat_sub(ev.ts, it->second) < cooldown) return;
    it->second = ev.ts;
  } else {
    cooldowns.emplace(std::move(key), ev.ts);
  }
  out.push_back(std::move(ev));
}

std::vector<LiveEv> Detector::on_second(int64_t now_ms, const LiveRules& rules) {
  std::vector<LiveEv> out;
  const int64_t now_sec = now_ms / 1000;
  const int64_t cooldown = cooldown_ms(rules);
  for (const auto& [symbol, t] : ticks) {
    // 1. Freshness: a stale symbol loses its history.
    if (now_ms - t.ts > kStaleMs - 1 || !(t.price > 0)) {
      samples.erase(symbol);
      continue;
    }
    // 2. One sample per second, the last 330 s.
    std::deque<Sample>& q = samples[symbol];
    // A second call within the same second keeps the first sample, and seconds only increase, so
    // the queue stays sorted.
    if (q.empty() || q.back().sec < now_sec) q.push_back({now_sec, t.price, t.quote_volume_24h});
    while (!q.empty() && q.front().sec < now_sec - kSampleSpanS) q.pop_front();

    // 3. Filters: history is kept, but nothing fires.
    if (t.quote_volume_24h < rules.min_vol24_usd) continue;
    if (!rules.include_tradfi && tradfi.contains(symbol)) continue;

    auto event = [&](std::string kind, std::string window, double value, double extra) {
      // Every event carries now_ms and the current price.
      return LiveEv{now_ms, symbol, std::move(kind), std::move(window), value, t.price, extra};
    };

    // 5. Price over one minute.
    std::optional<int> dir1;
    const Sample* ref60 = reference(q, now_sec - 60);
    if (rules.price_1m_pct > 0 && ref60) {
      // For example, a reference of 100 and a price of 102 give 2.0%; with price_1m_pct 1.5 this
      // fires with direction +1.
      const double change = (t.price / ref60->price - 1) * 100;
      if (std::fabs(change) >= rules.price_1m_pct) {
        dir1 = sign_of(change);
        fire(out, "price1m", *dir1, event("price", "1m", change, 0), rules.cooldown_min);
      }
    }
    // 6. Price over five minutes, unless the one-minute move already says it in that direction.
    if (const Sample* ref300 = reference(q, now_sec - 300); rules.price_5m_pct > 0 && ref300) {
      const double change = (t.price / ref300->price - 1) * 100;
      const int dir5 = sign_of(change);
      // Skipped only when the 1m rule fired this second in the same direction; an opposite or
      // absent 1m move lets it through.
      if (std::fabs(change) >= rules.price_5m_pct && dir1 != dir5) {
        auto recent = last_fired(symbol, "price1m", dir5);
        // Also silent while a same-direction price1m event is younger than cooldown_ms(rules).
        if (!(recent && base::sat_sub(now_ms, *recent) < cooldown))
          fire(out, "price5m", dir5, event("price", "5m", change, 0), rules.cooldown_min);
      }
    }
    // 7. Volume of the last minute against the average minute of the day.
    if (rules.vol_mult > 0 && ref60) {
      const double avg = t.quote_volume_24h / 1440;
      // The average minute is 1/1440 of the 24h volume. The last minute is estimated as the
      // average plus the rise of the rolling 24h volume over 60 s, floored at 0. For example,
      // 1,440,000 gives an average of 1,000, and a rise of 4,000 gives 5,000, a ratio of 5.
      const double last_min = std::max(avg + (t.quote_volume_24h - ref60->quote_volume_24h), 0.0);
      // avg > 0 guards the division.
      if (avg > 0 && last_min >= rules.vol_min_usd && last_min / avg >= rules.vol_mult)
        fire(out, "volume", 1, event("volume", "1m", last_min / avg, last_min), rules.cooldown_min);
    }
    // 8. Funding: once per excursion beyond the threshold, re-armed below 0.8 of it.
    if (rules.funding_pct > 0 && t.next_funding_ms > 0) {
      // True from the symbol's second pass on, so a rate already beyond the threshold at first
      // sight never fires.
      const bool was_seen = !funding_seen.insert(symbol).second;
      const double pct = t.funding * 100;
      if (std::fabs(pct) >= rules.funding_pct) {
        // On that first pass the symbol is still marked as fired, so it waits for re-arming.
        // funding_fired is cleared only below 0.8 of the threshold. With a 0.1% threshold, the
        // rule fires at 0.12, stays silent at 0.09 and re-arms at 0.07.
        const bool was_fired = !funding_fired.insert(symbol).second;
        if (was_seen && !was_fired)
          fire(out, "funding", sign_of(pct), event("funding", "", pct, hours_of(symbol)), rules.cooldown_min);
      } else if (std::fabs(pct) < 0.8 * rules.funding_pct) {
        funding_fired.erase(symbol);
      }
    }
  }
  return out;
}

void apply_stream_data(Detector& d, const nlohmann::json& data, int64_t now_ms) {
  for (const nlohmann::json& el : data) {
    const nlohmann::json& s = member(el, "s");
    // Entries without a non-empty string "s" and a string "e" are skipped; other event kinds are
    // ignored.
    if (!s.is_string() || s.get_ref<const std::string&>().empty()) continue;
    const nlohmann::json& e = member(el, "e");
    if (!e.is_string()) continue;
    const std::string& kind = e.get_ref<const std::string&>();
    const std::string& symbol = s.get_ref<const std::string&>();
    if (kind == "24hrTicker") {
      // Stream updates are stamped with the receive time now_ms, not the event's own time.
      d.on_ticker(symbol, now_ms, num(member(el, "c")), num(member(el, "P")), num(member(el, "q")));
    } else if (kind == "markPriceUpdate") {
      d.on_mark(symbol, int_of(member(el, "T")), now_ms, num(member(el, "r")));
    }
  }
}

void apply_snapshot(Detector& d, const nlohmann::json& tickers, const nlohmann::json& marks, int64_t now_ms) {
  // Keeps times from 1 to now_ms; zero, negative and future times become now_ms.
  auto stamp = [now_ms](int64_t t) { return t >= 1 && t <= now_ms ? t : now_ms; };
  if (tickers.is_array()) {
    for (const nlohmann::json& el : tickers) {
      const nlohmann::json& s = member(el, "symbol");
      if (!s.is_string()) continue;
      d.on_ticker(s.get_ref<const std::string&>(), stamp(int_of(member(el, "closeTime"))), num(member(el, "lastPrice")),
                  num(member(el, "priceChangePercent")), num(member(el, "quoteVolume")));
    }
  }
  if (marks.is_array()) {
    for (const nlohmann::json& el : marks) {
      const nlohmann::json& s = member(el, "symbol");
      if (!s.is_string()) continue;
      // The mark's time only takes effect for a tick that has no time yet.
      d.on_mark(s.get_ref<const std::string&>(), int_of(member(el, "nextFundingTime")), stamp(int_of(member(el, "time"))),
                num(member(el, "lastFundingRate")));
    }
  }
}

}  // namespace tw::feeds::market
