/*
 * Serves generated Binance history on a FakeServer: klines of both markets and funding rates,
 * plus, on a server of its own, the recorded futures statistics and exchangeInfo, mark, index and
 * premium-index klines, two generated ratios and aggregate trades. Every handler captures one
 * shared State behind a mutex, which tests fill through set_minutes, set_funding and
 * set_price_path. Handlers read or copy what they need under the lock. Kline requests are also
 * counted and their startTime logged, so script_kline can swap in a reply for a chosen request and
 * kline_requests_before can show how far back a client paged. Most routes step from the first step
 * boundary at or after startTime and stop at endTime inclusive, the listed span's end exclusive,
 * or the capped limit.
 */
#include "fakes/binance_history_fake.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "json/json.h"

namespace tw::fakes {

// Held through a shared_ptr and captured by each route, so handlers reach it without a pointer to
// the fake; the mutex guards every member.
struct BinanceHistoryFake::State {
  std::mutex mutex;
  // market -> symbol -> [from, to)
  std::map<std::string, std::map<std::string, std::pair<int64_t, int64_t>>> minutes;
  // Symbol to the [from, to) range of funding times; funding has no market key because only the
  // futures route serves it.
  std::map<std::string, std::pair<int64_t, int64_t>> funding;
  // Counts kline requests of both markets, including scripted and rejected ones; script_kline keys
  // its replies on this count.
  int kline_calls = 0;
  std::vector<int64_t> kline_starts;  // INT64_MIN for a request without startTime
  // Keyed by the kline_calls value of the request to answer; a used entry stays in the map.
  std::map<int, HttpReply> scripted;
  std::chrono::milliseconds delay{0};
  // A symbol's close by minute open time; klines use it in place of the generated bars, and
  // close() uses it for mark, index and aggregate-trade prices.
  std::map<std::string, std::function<double(int64_t)>> paths;

  // The close of one minute of a symbol: its price path, else the generated one.
  double close(const std::string& symbol, int64_t minute) {
    auto it = paths.find(symbol);
    return it != paths.end() ? it->second(minute) : close_of(minute);
  }
};

namespace {

int64_t query_i64(const RecordedRequest& r, std::string_view key, int64_t fallback) {
  const std::string v = r.query_param(key);
  if (v.empty()) return fallback;
  try {
    return std::stoll(v);
  } catch (...) {
    return fallback;
  }
}

// Any other interval gives 0, which the kline route answers with the invalid-symbol reply.
int64_t interval_ms(const std::string& interval) {
  if (interval == "1m") return 60'000;
  if (interval == "5m") return 300'000;
  if (interval == "15m") return 900'000;
  if (interval == "1h") return 3'600'000;
  if (interval == "4h") return 14'400'000;
  if (interval == "1d") return 86'400'000;
  return 0;
}

// The text "%.2f" gives, without printf's cost: a page of 1,000 minutes formats 7,000 of these.
std::string money(double v) {
  // Fixed notation of the largest double needs 309 digits plus a sign and ".xx", well under 400.
  char buf[400];  // room for any double in fixed notation
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf, end);
}

HttpReply invalid_symbol() { return HttpReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400); }

// Floors toward negative infinity, unlike integer division: floor_to(-1, 60000) is -60000 and
// floor_to(125000, 60000) is 120000.
int64_t floor_to(int64_t t, int64_t len) {
  int64_t q = t / len;
  if (t % len != 0 && t < 0) --q;
  return q * len;
}

}  // namespace

// Cycles through 997 steps of 0.25 by minute: open time 120000 is minute 2 and closes at 100.5;
// non-negative times close between 100 and 349.
double BinanceHistoryFake::close_of(int64_t open_time) { return 100.0 + static_cast<double>((open_time / 60'000) % 997) / 4; }

BinanceHistoryFake::BinanceHistoryFake()
    : owned_(std::make_unique<FakeServer>()), server_(owned_.get()), state_(std::make_shared<State>()) {
  add_routes(true);
}

BinanceHistoryFake::BinanceHistoryFake(FakeServer& attach_to) : server_(&attach_to), state_(std::make_shared<State>()) {
  add_routes(false);
}

void BinanceHistoryFake::add_routes(bool with_reference_data) {
  // The row layout of the recorded klines: open time, open, high, low, close, volume, close time,
  // quote volume, trades, taker buy base, taker buy quote, ignore.
  auto klines = [state = state_](std::string market) {
    return [state, market](const RecordedRequest& r) -> HttpReply {
      const std::string symbol = r.query_param("symbol");
      const int64_t len = interval_ms(r.query_param("interval"));
      std::pair<int64_t, int64_t> span;
      std::function<double(int64_t)> path;
      std::chrono::milliseconds delay{0};
      {
        std::lock_guard lock(state->mutex);
        if (auto p = state->paths.find(symbol); p != state->paths.end()) path = p->second;
        delay = state->delay;
        // Logged and counted before the scripted and symbol checks, so scripted and rejected
        // requests are counted too.
        state->kline_starts.push_back(query_i64(r, "startTime", INT64_MIN));
        auto scripted = state->scripted.find(++state->kline_calls);
        // A scripted reply wins even for an unknown symbol or interval, and it also waits the
        // kline delay.
        if (scripted != state->scripted.end()) return HttpReply(scripted->second).with_delay(delay);
        auto& by_symbol = state->minutes[market];
        auto it = by_symbol.find(symbol);
        if (it == by_symbol.end() || len == 0) return invalid_symbol();
        // The span and path are copied so the rows, and the path calls, run outside the lock.
        span = it->second;
      }
      const int64_t end = query_i64(r, "endTime", span.second);
      const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 500), 1500);
      // Without startTime Binance answers the newest `limit` bars up to endTime (or now).
      const int64_t last_open = floor_to(std::min(end, span.second - 1), len);
      const int64_t start = query_i64(r, "startTime", last_open - (limit - 1) * len);
      nlohmann::json rows = nlohmann::json::array();
      // The first bar opens at or after startTime, unless startTime lies before the span; then it
      // is the bar holding the span's first minute, which may open earlier.
      int64_t t = floor_to(std::max(start, span.first), len);
      if (t < start) t += len;
      for (; t <= end && t < span.second && static_cast<int64_t>(rows.size()) < limit; t += len) {
        if (t + len <= span.first) continue;
        if (path) {
          // Over the candle's minutes: open at the close before, high and low the extremes of the closes.
          double o = path(t - 60'000), hi = o, lo = o, c = o;
          for (int64_t m = t; m < t + len; m += 60'000) {
            c = path(m);
            hi = std::max(hi, c);
            lo = std::min(lo, c);
          }
          // The trade count is the minutes per bar, so a 5m bar reports 5.
          rows.push_back({t, money(o), money(hi), money(lo), money(c), "2.000", t + len - 1, money(2 * c), len / 60'000,
                          "1.250", money(1.25 * c), "0"});
          continue;
        }
        // For t = 120000: close 100.50, open 100.00, high 101.50, low 99.00.
        const double c = close_of(t);
        const double o = c - 0.5;
        rows.push_back({t, money(o), money(c + 1), money(o - 1), money(c), "2.000", t + len - 1, money(2 * c),
                        len / 60'000, "1.250", money(1.25 * c), "0"});
      }
      // Only kline answers carry the weight header and the configurable delay.
      return HttpReply::json(rows.dump()).header("x-mbx-used-weight-1m", "5").with_delay(delay);
    };
  };
  server_->route("GET", "/fapi/v1/klines", klines("fapi"));
  server_->route("GET", "/api/v3/klines", klines("spot"));

  // Funding rows shaped after the recorded documentation example.
  const nlohmann::json funding_row = nlohmann::json::parse(fixture("binance/docs_rest_usdm_fundingRate.json")).at(0);
  server_->route("GET", "/fapi/v1/fundingRate", [state = state_, funding_row](const RecordedRequest& r) -> HttpReply {
    const std::string symbol = r.query_param("symbol");
    std::pair<int64_t, int64_t> span;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->funding.find(symbol);
      if (it == state->funding.end()) return invalid_symbol();
      span = it->second;
    }
    // Multiples of 8 hours from the epoch fall at 00:00, 08:00 and 16:00 UTC; start is never
    // earlier than the listed funding start.
    const int64_t period = 8 * 3'600'000;
    const int64_t start = std::max(query_i64(r, "startTime", span.first), span.first);
    const int64_t end = query_i64(r, "endTime", span.second);
    const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 100), 1000);
    nlohmann::json rows = nlohmann::json::array();
    int64_t t = floor_to(start, period);
    if (t < start) t += period;
    for (; t <= end && t < span.second && static_cast<int64_t>(rows.size()) < limit; t += period) {
      // Fields other than symbol, time and a constant rate stay as in the recorded row.
      nlohmann::json row = funding_row;
      row["symbol"] = symbol;
      row["fundingTime"] = t;
      row["fundingRate"] = "0.00010000";
      rows.push_back(row);
    }
    return HttpReply::json(rows.dump());
  });

  // An attached fake stops here, keeping the host server's exchangeInfo and other routes.
  if (!with_reference_data) return;
  // These answer the recorded payloads whatever the query asks.
  for (const char* kind : {"openInterestHist", "globalLongShortAccountRatio", "topLongShortAccountRatio"})
    server_->route("GET", std::string("/futures/data/") + kind,
                  HttpReply::json(fixture(std::string("binance/docs_rest_usdm_") + kind + ".json")));
  server_->route("GET", "/fapi/v1/exchangeInfo", HttpReply::json(fixture("binance/docs_rest_usdm_exchangeInfo.json")));

  // The futures minutes of a symbol, or nothing for a symbol the fake does not list.
  const auto futures_span = [](State& st, const std::string& symbol) -> std::optional<std::pair<int64_t, int64_t>> {
    std::lock_guard lock(st.mutex);
    // operator[] inserts an empty "fapi" map when none exists, so an unlisted symbol still gives
    // nullopt.
    auto& by_symbol = st.minutes["fapi"];
    auto it = by_symbol.find(symbol);
    if (it == by_symbol.end()) return std::nullopt;
    return it->second;
  };

  // Mark and index price klines: the layout of a kline with the volumes left 0.
  for (const char* kind : {"markPriceKlines", "indexPriceKlines"}) {
    // Mark-price klines name the instrument by symbol=, index-price klines by pair=.
    const std::string key = std::string(kind) == "markPriceKlines" ? "symbol" : "pair";
    server_->route("GET", std::string("/fapi/v1/") + kind, [state = state_, key, futures_span](const RecordedRequest& r) -> HttpReply {
      // The interval is ignored here: rows are always one minute.
      const std::string symbol = r.query_param(key);
      auto span = futures_span(*state, symbol);
      if (!span) return invalid_symbol();
      const int64_t start = query_i64(r, "startTime", span->first);
      const int64_t end = query_i64(r, "endTime", span->second);
      const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 500), 1500);
      nlohmann::json rows = nlohmann::json::array();
      int64_t t = floor_to(std::max(start, span->first), 60'000);
      if (t < start) t += 60'000;
      // Locked only after futures_span returns, since it takes the same non-recursive mutex; held
      // because close() reads the price paths.
      std::lock_guard lock(state->mutex);
      for (; t <= end && t < span->second && static_cast<int64_t>(rows.size()) < limit; t += 60'000) {
        const double c = state->close(symbol, t);
        const double o = state->close(symbol, t - 60'000);
        // Open is the previous minute's close; high and low bracket open and close.
        rows.push_back({t, money(o), money(std::max(o, c)), money(std::min(o, c)), money(c), "0", t + 59'999, "0", 60, "0",
                        "0", "0"});
      }
      return HttpReply::json(rows.dump());
    });
  }

  // Premium-index minutes: a steady premium, the layout of a kline with the volumes left 0.
  server_->route("GET", "/fapi/v1/premiumIndexKlines", [state = state_, futures_span](const RecordedRequest& r) -> HttpReply {
    auto span = futures_span(*state, r.query_param("symbol"));
    // Any interval but 1m gets the invalid-symbol reply, even for a listed symbol.
    if (!span || r.query_param("interval") != "1m") return invalid_symbol();
    const int64_t start = query_i64(r, "startTime", span->first);
    const int64_t end = query_i64(r, "endTime", span->second);
    const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 500), 1500);
    nlohmann::json rows = nlohmann::json::array();
    int64_t t = floor_to(std::max(start, span->first), 60'000);
    if (t < start) t += 60'000;
    for (; t <= end && t < span->second && static_cast<int64_t>(rows.size()) < limit; t += 60'000)
      rows.push_back({t, "0.00012000", "0.00012000", "0.00012000", "0.00012000", "0", t + 59'999, "0", 60, "0", "0", "0"});
    return HttpReply::json(rows.dump());
  });

  // The two ratios that were not recorded, one row per 5 minutes of the asked range (at most the limit).
  const auto ratio_route = [state = state_, futures_span](std::function<nlohmann::json(int64_t)> row) {
    return [state, futures_span, row](const RecordedRequest& r) -> HttpReply {
      const std::string symbol = r.query_param("symbol");
      if (!futures_span(*state, symbol)) return invalid_symbol();
      // Without startTime, start and end are both 0, giving one row at time 0; the listed minutes
      // do not bound these rows. With start 100000 and end 700000 the rows are 300000 and 600000.
      const int64_t start = query_i64(r, "startTime", 0);
      const int64_t end = query_i64(r, "endTime", start);
      const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 30), 500);
      nlohmann::json rows = nlohmann::json::array();
      int64_t t = floor_to(start, 300'000);
      if (t < start) t += 300'000;
      for (; t <= end && static_cast<int64_t>(rows.size()) < limit; t += 300'000) {
        nlohmann::json one = row(t);
        one["symbol"] = symbol;
        rows.push_back(one);
      }
      return HttpReply::json(rows.dump());
    };
  };
  server_->route("GET", "/futures/data/topLongShortPositionRatio", ratio_route([](int64_t t) {
    // The timestamp is text here but a number in the taker ratio rows.
    return nlohmann::json{{"longShortRatio", "1.2500"}, {"longAccount", "0.5556"}, {"shortAccount", "0.4444"},
                          {"timestamp", std::to_string(t)}};
  }));
  server_->route("GET", "/futures/data/takerlongshortRatio", ratio_route([](int64_t t) {
    return nlohmann::json{{"buySellRatio", "1.1000"}, {"buyVol", "1100.0"}, {"sellVol", "1000.0"}, {"timestamp", t}};
  }));

  // Aggregated trades: six a minute, at 0, 10 ... 50 s, trade id = the trade's time / 10 s.
  const nlohmann::json trade_row = nlohmann::json::parse(fixture("binance/docs_rest_usdm_aggTrades.json")).at(0);
  server_->route("GET", "/fapi/v1/aggTrades", [state = state_, futures_span, trade_row](const RecordedRequest& r) -> HttpReply {
    const std::string symbol = r.query_param("symbol");
    auto span = futures_span(*state, symbol);
    if (!span) return invalid_symbol();
    constexpr int64_t every = 10'000;
    const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 500), 1000);
    int64_t t = 0;
    int64_t end = 0;
    const int64_t from_id = query_i64(r, "fromId", -1);
    if (from_id >= 0) {
      // fromId 7 starts at 70000 and runs to the end of the listed minutes.
      t = from_id * every;
      end = span->second - 1;
    } else {
      t = query_i64(r, "startTime", span->first);
      end = query_i64(r, "endTime", t + 3'600'000 - 1);
      // A window over one hour is refused with -1127; the default endTime, start plus one hour
      // minus 1 ms, just fits.
      if (end - t >= 3'600'000) return HttpReply::json(R"({"code":-1127,"msg":"More than 1 hours between startTime and endTime."})", 400);
    }
    // Rounded up to a 10-second mark and not before the first mark inside the span: start 125000
    // with span start 0 gives 130000.
    t = std::max(floor_to(t + every - 1, every), floor_to(span->first + every - 1, every));
    nlohmann::json rows = nlohmann::json::array();
    std::lock_guard lock(state->mutex);
    for (; t <= end && t < span->second && static_cast<int64_t>(rows.size()) < limit; t += every) {
      nlohmann::json row = trade_row;
      const int64_t id = t / every;
      row["a"] = id;
      // Each aggregate covers three ids, so id 5 covers 15 to 17 and id 6 begins at 18.
      row["f"] = id * 3;
      row["l"] = id * 3 + 2;
      row["T"] = t;
      // The price is the close of the minute holding the trade.
      row["p"] = money(state->close(symbol, floor_to(t, 60'000)));
      row["q"] = "0.500";
      row["m"] = id % 3 == 0;
      rows.push_back(row);
    }
    return HttpReply::json(rows.dump());
  });
}

void BinanceHistoryFake::set_price_path(const std::string& symbol, std::function<double(int64_t minute)> close) {
  std::lock_guard lock(state_->mutex);
  state_->paths[symbol] = std::move(close);
}

void BinanceHistoryFake::set_minutes(const std::string& market, const std::string& symbol, int64_t from, int64_t to) {
  std::lock_guard lock(state_->mutex);
  state_->minutes[market][symbol] = {from, to};
}

void BinanceHistoryFake::script_kline(int nth, HttpReply reply) {
  std::lock_guard lock(state_->mutex);
  // nth counts from the requests made so far: after four requests, nth 1 keys the fifth; scripting
  // the same key again replaces the reply.
  state_->scripted[state_->kline_calls + nth] = std::move(reply);
}

void BinanceHistoryFake::set_kline_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

int BinanceHistoryFake::kline_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->kline_calls;
}

int BinanceHistoryFake::kline_requests_before(int64_t before_ms) const {
  std::lock_guard lock(state_->mutex);
  // INT64_MIN, logged for a request without startTime, counts as before any larger before_ms.
  return static_cast<int>(std::count_if(state_->kline_starts.begin(), state_->kline_starts.end(),
                                        [before_ms](int64_t t) { return t < before_ms; }));
}

void BinanceHistoryFake::set_funding(const std::string& symbol, int64_t from, int64_t to) {
  std::lock_guard lock(state_->mutex);
  state_->funding[symbol] = {from, to};
}

}  // namespace tw::fakes
