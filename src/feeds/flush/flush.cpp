/*
 * Detects market-wide flushes, and small-cap signals during them, from one price record per coin
 * per second. on_second folds prices into per-minute bars (low, high, close) kept in ascending
 * minute order; when the minute changes, it evaluates the minute just finished. There the median
 * 60-minute change across coins opens, deepens or ends a flush, and while one runs, seek_signals
 * looks for coins far off a recent extreme with a low hourly RSI. RSI and older bars come from
 * klines: unfilled lists coins to fetch, seed loads an answer and retry_later defers a failed one.
 */
#include "feeds/flush/flush.h"

#include "base/num.h"
#include "feeds/wire.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::feeds::flush {

namespace {

nlohmann::json fin(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// A sort key that orders every double (NaN lowest), so no sort ever sees an invalid comparator.
double key(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }

// The last bar at or before minute m.
const Bar* last_at_or_before(const std::deque<Bar>& bars, int64_t m) {
  // Bars are ascending by minute, so upper_bound finds the first bar after m and the one before it
  // is the answer; null when every bar is later or there are none.
  auto after = std::upper_bound(bars.begin(), bars.end(), m, [](int64_t x, const Bar& b) { return x < b.minute; });
  return after == bars.begin() ? nullptr : &*std::prev(after);
}

std::optional<double> change_60m(const Coin& c, int64_t m) {
  const Bar* now = last_at_or_before(c.bars, m);
  // The current bar may lag m by at most 2 minutes and the bar an hour back by at most 15, else
  // the coin is left out of the median. Example: closes of 97 now and 100 an hour ago give -3.0.
  if (!now || m - now->minute > 2) return std::nullopt;
  const Bar* then = last_at_or_before(c.bars, m - 60);
  if (!then || (m - 60) - then->minute > 15 || !(then->close > 0)) return std::nullopt;
  return (now->close / then->close - 1) * 100;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end(), [](double a, double b) { return key(a) < key(b); });
  const size_t n = v.size();
  // Even counts average the middle pair: {-4, -3, -2, -1} gives -2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Candidate {
  const Trigger* trigger = nullptr;
  bool pump = false;
  double move = 0;
};

}  // namespace

const std::string_view kRuleText =
    "Flush: the median Binance USDT perpetual is down 3% or more over the last 60 minutes. Signal: during a "
    "flush, a small cap (at least $2M 24h volume, not in the most traded 8%) whose minute close is 3% off its "
    "5-minute extreme, 5% or 8% off its 15-minute extreme, or 10% off its 60-minute extreme (up or down), with "
    "1h RSI(14) at or below 55. Plan: long at market, stop 6% below entry, exit after 60 minutes.";

nlohmann::json rule() {
  nlohmann::json triggers = nlohmann::json::array();
  for (const Trigger& t : kTriggers) triggers.push_back({{"window_min", t.window_min}, {"move_pct", t.move_pct}});
  return {{"cooldown_min", 60},
          {"hold_min", 60},
          {"market_drop_pct", -3.0},
          {"min_volume_usd", 2000000.0},
          {"rsi_max", 55.0},
          {"skip_most_traded_share", 0.08},
          {"stop_pct", 6.0},
          {"triggers", std::move(triggers)},
          {"text", kRuleText}};
}

std::vector<KlineRow> kline_rows(const nlohmann::json& answer) {
  std::vector<KlineRow> out;
  if (!answer.is_array()) return out;
  for (const nlohmann::json& row : answer) {
    // Rows shorter than five elements are skipped; num reads an unreadable number as 0, so an
    // unreadable close drops the row below.
    if (!row.is_array() || row.size() < 5) continue;
    const nlohmann::json& open = row[0];
    // Only an integer that is a 64-bit value: a float or a larger number is skipped, never cast.
    if (!open.is_number_integer()) continue;
    if (open.is_number_unsigned() && open.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      continue;
    KlineRow r{open.get<int64_t>(), num(row[2]), num(row[3]), num(row[4])};
    if (!(r.close > 0)) continue;
    out.push_back(r);
  }
  return out;
}

Coin& Flush::coin(std::string_view symbol) {
  auto it = coins.find(symbol);
  if (it == coins.end()) it = coins.emplace(std::string(symbol), Coin{}).first;
  return it->second;
}

std::vector<nlohmann::json> Flush::on_second(int64_t now_ms, const std::vector<PriceRec>& prices) {
  const int64_t cur_min = base::floor_div(now_ms, kMinuteMs);
  const int64_t now_sec = base::floor_div(now_ms, 1000);
  std::vector<nlohmann::json> events;
  // A gap of more than kGapResetS seconds since the previous call throws away bars, RSI, seeding
  // and flush state, because the gap's minutes were never recorded. A running flush ends without
  // an end event, and the missed minute is not evaluated.
  if (last_sec != 0 && base::sat_sub(now_sec, last_sec) > kGapResetS) {
    for (auto& [symbol, c] : coins) {
      c.bars.clear();
      c.rsi.reset();
      c.seeded = false;
      c.retry_at = 0;
    }
    market.reset();
    counted = 0;
    running.reset();
    last_sec = now_sec;
  } else {
    last_sec = now_sec;
    // The finished minute is evaluated before this second's prices are folded in, so its bars end
    // at last_min; the first call (last_min 0) evaluates nothing.
    if (last_min != 0 && cur_min > last_min) events = evaluate(last_min, prices);
  }
  last_min = cur_min;

  for (const PriceRec& p : prices) {
    if (!(p.price > 0)) continue;
    Coin& c = coin(p.symbol);
    if (!c.bars.empty() && c.bars.back().minute == cur_min) {
      Bar& b = c.bars.back();
      b.low = std::min(b.low, p.price);
      b.high = std::max(b.high, p.price);
      b.close = p.price;
    } else if (c.bars.empty() || c.bars.back().minute < cur_min) {
      c.bars.push_back({cur_min, p.price, p.price, p.price});
    }
    // (A clock that stepped back gives a minute before the last bar: not recorded, the bars stay in order.)
    while (!c.bars.empty() && c.bars.front().minute < cur_min - kBarSpanMin) c.bars.pop_front();
  }
  return events;
}

void Flush::advance_rsi(int64_t m, int64_t ts) {
  for (auto& [symbol, c] : coins) {
    if (!c.rsi || c.rsi->ts >= ts) continue;
    // Wilder smoothing with period 14 needs every hourly close. It advances only when the RSI was
    // last stamped exactly one hour earlier and a bar exists for minute m, the last minute of the
    // hour. Example: an avg_gain of 0.5 and a rise of 1.9 give (0.5 × 13 + 1.9) / 14 = 0.6.
    if (c.rsi->ts == ts - kHourMs && !c.bars.empty() && c.bars.back().minute == m) {
      const double close = c.bars.back().close;
      const double d = close - c.rsi->last_close;
      c.rsi->avg_gain = (c.rsi->avg_gain * 13 + std::max(d, 0.0)) / 14;
      c.rsi->avg_loss = (c.rsi->avg_loss * 13 + std::max(-d, 0.0)) / 14;
      c.rsi->last_close = close;
      c.rsi->ts = ts;
    } else {
      c.rsi.reset();  // the hourly close is missing: fetch the klines again
      c.seeded = false;
    }
  }
}

std::vector<nlohmann::json> Flush::evaluate(int64_t m, const std::vector<PriceRec>& prices) {
  std::vector<nlohmann::json> out;
  // ts is the end of minute m in ms; (m + 1) % 60 == 0 holds for the last minute of each hour,
  // when the hourly close exists.
  const int64_t ts = base::sat_mul(m + 1, kMinuteMs);
  if ((m + 1) % 60 == 0) advance_rsi(m, ts);

  std::vector<double> changes;
  for (const auto& [symbol, c] : coins)
    if (auto ch = change_60m(c, m)) changes.push_back(*ch);
  counted = changes.size();
  // With too few coins having a usable 60-minute change, the median and any running flush are
  // cleared with no end event.
  if (changes.size() < kMinCoins) {
    market.reset();
    running.reset();
    return out;
  }
  const double median = median_of(std::move(changes));
  market = median;

  if (running) {
    if (median <= limits_.drop_pct) {
      depth = std::min(depth, median);
      seek_signals(m, ts, median, prices, out);
    } else {
      out.push_back({{"id", "fe-" + std::to_string(ts)},
                     {"ts", ts},
                     {"type", "end"},
                     {"started", *running},
                     {"minutes", (ts - *running) / kMinuteMs},
                     {"depth_pct", fin(depth)},
                     {"signals", signals}});
      last_flush = nlohmann::json{{"start", *running}, {"end", ts}, {"depth_pct", fin(depth)}, {"signals", signals}};
      running.reset();
    }
  } else if (median <= limits_.drop_pct) {
    running = ts;
    depth = median;
    signals = 0;
    out.push_back({{"id", "fs-" + std::to_string(ts)},
                   {"ts", ts},
                   {"type", "start"},
                   {"market_pct", fin(median)},
                   {"coins", counted}});
    seek_signals(m, ts, median, prices, out);
  }
  return out;
}

void Flush::seek_signals(int64_t m, int64_t ts, double median, const std::vector<PriceRec>& prices,
                         std::vector<nlohmann::json>& out) {
  if (prices.empty()) return;
  std::vector<double> volumes;
  volumes.reserve(prices.size());
  for (const PriceRec& p : prices) volumes.push_back(p.volume_usd);
  std::sort(volumes.begin(), volumes.end(), [](double a, double b) { return key(a) > key(b); });
  // k = ceil(n x 8 %) in whole numbers, so 700 coins skip 56, not the 57 a rounded product would.
  const size_t k = (prices.size() * 8 + 99) / 100;
  // prices is not empty, so k is at least 1 and volumes[k - 1] exists. It is the k-th largest
  // volume, and coins at or above it form the skipped most-traded share. A NaN volume fails both
  // comparisons below.
  const double bar = volumes[k - 1];

  for (const PriceRec& p : prices) {
    if (!(p.volume_usd >= kMinVolumeUsd) || !(p.volume_usd < bar)) continue;
    auto it = coins.find(p.symbol);
    if (it == coins.end()) continue;
    Coin& c = it->second;
    // A coin must be out of its cool-down, have a bar for minute m itself and have an RSI; the RSI
    // used is provisional on the current close.
    if (c.cooldown_until > ts || c.bars.empty() || c.bars.back().minute != m || !c.rsi) continue;
    const double close = c.bars.back().close;
    const double rsi = c.rsi->provisional(close);
    if (!(rsi <= limits_.rsi_max)) continue;

    Candidate best;
    for (const Trigger& t : kTriggers) {
      // A trigger counts only when the bars reach back to the window's first minute, m + 1 -
      // window_min; the window is the window_min minutes ending at m.
      if (c.bars.front().minute > m + 1 - t.window_min) continue;
      double low = std::numeric_limits<double>::infinity();
      double high = 0;
      for (auto b = c.bars.rbegin(); b != c.bars.rend() && b->minute > m - t.window_min; ++b) {
        low = std::min(low, b->low);
        high = std::max(high, b->high);
      }
      // up measures the close against the window's low, down against its high. Example: low 100,
      // high 108 and close 105 give +5 % up and -2.78 % down.
      const double up = (close / low - 1) * 100;
      const double down = (close / high - 1) * 100;
      for (const auto& [pump, move] : {std::pair{true, up}, std::pair{false, down}}) {
        // A bar with an unreadable (zero) low or high would make an infinite move: never a signal.
        if (!std::isfinite(move) || std::fabs(move) < t.move_pct) continue;
        // The trigger with the largest move_pct wins; between equal move_pct values, the larger
        // absolute move wins, and its direction comes with it.
        if (!best.trigger || t.move_pct > best.trigger->move_pct ||
            (t.move_pct == best.trigger->move_pct && std::fabs(move) > std::fabs(best.move)))
          best = {&t, pump, move};
      }
    }
    if (!best.trigger) continue;
    // The coin cools down until the planned exit time, so it gives at most one signal per holding
    // period.
    c.cooldown_until = base::sat_add(ts, kHoldMs);
    ++signals;
    out.push_back({{"id", "fg-" + std::to_string(ts) + "-" + p.symbol},
                   {"ts", ts},
                   {"type", "signal"},
                   {"symbol", p.symbol},
                   {"price", fin(close)},
                   {"trigger", best.pump ? "pump" : "dump"},
                   {"move_pct", fin(best.move)},
                   {"window_min", best.trigger->window_min},
                   {"rsi", fin(rsi)},
                   {"market_pct", fin(median)},
                   {"volume_usd", fin(p.volume_usd)},
                   {"stop", fin(close * kStopFactor)},
                   {"exit_at", base::sat_add(ts, kHoldMs)}});
  }
}

std::vector<std::string> Flush::unfilled(const std::vector<PriceRec>& prices, int64_t now_ms, size_t n) const {
  std::vector<const PriceRec*> due;
  for (const PriceRec& p : prices) {
    auto it = coins.find(p.symbol);
    if (it == coins.end() || (!it->second.seeded && it->second.retry_at <= now_ms)) due.push_back(&p);
  }
  // Highest volume first; stable_sort keeps equal volumes in the order of prices, and at most n
  // symbols are returned.
  std::stable_sort(due.begin(), due.end(),
                   [](const PriceRec* a, const PriceRec* b) { return key(a->volume_usd) > key(b->volume_usd); });
  std::vector<std::string> out;
  for (size_t i = 0; i < due.size() && i < n; ++i) out.push_back(due[i]->symbol);
  return out;
}

void Flush::seed(std::string_view symbol, const std::vector<KlineRow>& rows, int64_t now_ms) {
  Coin& c = coin(symbol);
  // Set even when rows hold no hourly close. Such a coin stays seeded without an RSI, so unfilled
  // skips it until a gap reset.
  c.seeded = true;
  constexpr int64_t kKlineMs = 900'000;

  std::vector<double> closes;
  int64_t last_end = 0;
  for (const KlineRow& r : rows) {
    const int64_t end = base::sat_add(r.open_ms, kKlineMs);
    // Only closed 15-minute klines that end on an hour boundary give hourly closes. Example: the
    // kline opening at 12:45 ends at 13:00, and its close is that hour's close.
    if (end <= now_ms && base::floor_mod(end, kHourMs) == 0) {
      closes.push_back(r.close);
      last_end = end;
    }
  }
  c.rsi = closes.empty() ? std::nullopt : Rsi::from_closes(closes, last_end);

  const int64_t cur_min = base::floor_div(now_ms, kMinuteMs);
  std::vector<Bar> front;
  for (const KlineRow& r : rows) {
    // Each kline becomes one bar at its last minute, capped at the minute before now, so an
    // unfinished kline never sits in the current minute that on_second fills.
    const int64_t minute = std::min(base::floor_div(base::sat_add(r.open_ms, kKlineMs), kMinuteMs) - 1, cur_min - 1);
    // Only minutes before the earliest existing bar are taken, so seeded bars never overlap live
    // ones.
    if (!c.bars.empty() && minute >= c.bars.front().minute) continue;
    if (!(r.close > 0) || minute < cur_min - kBarSpanMin) continue;
    front.push_back({minute, r.low, r.high, r.close});
  }
  // Binance answers oldest first; sorted all the same, so the queue stays in ascending order.
  std::stable_sort(front.begin(), front.end(), [](const Bar& a, const Bar& b) { return a.minute < b.minute; });
  // unique keeps the first bar of each minute, so several klines capped at cur_min - 1 collapse
  // into one.
  auto last = std::unique(front.begin(), front.end(), [](const Bar& a, const Bar& b) { return a.minute == b.minute; });
  front.erase(last, front.end());
  c.bars.insert(c.bars.begin(), front.begin(), front.end());
}

void Flush::retry_later(std::string_view symbol, int64_t now_ms) { coin(symbol).retry_at = base::sat_add(now_ms, kMinuteMs); }

nlohmann::json Flush::state(int64_t now_ms) const {
  size_t ready = 0;
  for (const auto& [symbol, c] : coins) ready += c.seeded ? 1 : 0;
  auto opt = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  // market_pct is null while warming up; since, depth_pct and signals_now are null unless a flush
  // is running.
  return {{"ts", now_ms},
          {"market_pct", market ? fin(*market) : nlohmann::json(nullptr)},
          {"threshold_pct", fin(limits_.drop_pct)},
          {"active", running.has_value()},
          {"since", opt(running)},
          {"depth_pct", running ? fin(depth) : nlohmann::json(nullptr)},
          {"signals_now", running ? nlohmann::json(signals) : nlohmann::json(nullptr)},
          {"coins", counted},
          {"ready", ready},
          {"total", coins.size()},
          {"warming_up", !market.has_value()},
          {"last_flush", last_flush ? *last_flush : nlohmann::json(nullptr)},
          {"rule", rule()}};
}

}  // namespace tw::feeds::flush
