#include "fakes/binance_history_fake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <vector>
#include <mutex>

namespace tw::fakes {

struct BinanceHistoryFake::State {
  std::mutex mutex;
  // market -> symbol -> [from, to)
  std::map<std::string, std::map<std::string, std::pair<int64_t, int64_t>>> minutes;
  std::map<std::string, std::pair<int64_t, int64_t>> funding;
  int kline_calls = 0;
  std::vector<int64_t> kline_starts;  // INT64_MIN for a request without startTime
  std::map<int, HttpReply> scripted;
  std::chrono::milliseconds delay{0};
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

int64_t interval_ms(const std::string& interval) {
  if (interval == "1m") return 60'000;
  if (interval == "5m") return 300'000;
  if (interval == "15m") return 900'000;
  if (interval == "1h") return 3'600'000;
  if (interval == "4h") return 14'400'000;
  if (interval == "1d") return 86'400'000;
  return 0;
}

std::string money(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

HttpReply invalid_symbol() { return HttpReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400); }

int64_t floor_to(int64_t t, int64_t len) {
  int64_t q = t / len;
  if (t % len != 0 && t < 0) --q;
  return q * len;
}

}  // namespace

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
      std::chrono::milliseconds delay{0};
      {
        std::lock_guard lock(state->mutex);
        delay = state->delay;
        state->kline_starts.push_back(query_i64(r, "startTime", INT64_MIN));
        auto scripted = state->scripted.find(++state->kline_calls);
        if (scripted != state->scripted.end()) return HttpReply(scripted->second).with_delay(delay);
        auto& by_symbol = state->minutes[market];
        auto it = by_symbol.find(symbol);
        if (it == by_symbol.end() || len == 0) return invalid_symbol();
        span = it->second;
      }
      const int64_t end = query_i64(r, "endTime", span.second);
      const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 500), 1500);
      // Without startTime Binance answers the newest `limit` bars up to endTime (or now).
      const int64_t last_open = floor_to(std::min(end, span.second - 1), len);
      const int64_t start = query_i64(r, "startTime", last_open - (limit - 1) * len);
      nlohmann::json rows = nlohmann::json::array();
      int64_t t = floor_to(std::max(start, span.first), len);
      if (t < start) t += len;
      for (; t <= end && t < span.second && static_cast<int64_t>(rows.size()) < limit; t += len) {
        if (t + len <= span.first) continue;
        const double c = close_of(t);
        const double o = c - 0.5;
        rows.push_back({t, money(o), money(c + 1), money(o - 1), money(c), "2.000", t + len - 1, money(2 * c),
                        len / 60'000, "1.250", money(1.25 * c), "0"});
      }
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
    const int64_t period = 8 * 3'600'000;
    const int64_t start = std::max(query_i64(r, "startTime", span.first), span.first);
    const int64_t end = query_i64(r, "endTime", span.second);
    const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 100), 1000);
    nlohmann::json rows = nlohmann::json::array();
    int64_t t = floor_to(start, period);
    if (t < start) t += period;
    for (; t <= end && t < span.second && static_cast<int64_t>(rows.size()) < limit; t += period) {
      nlohmann::json row = funding_row;
      row["symbol"] = symbol;
      row["fundingTime"] = t;
      row["fundingRate"] = "0.00010000";
      rows.push_back(row);
    }
    return HttpReply::json(rows.dump());
  });

  if (!with_reference_data) return;
  for (const char* kind : {"openInterestHist", "globalLongShortAccountRatio", "topLongShortAccountRatio"})
    server_->route("GET", std::string("/futures/data/") + kind,
                  HttpReply::json(fixture(std::string("binance/docs_rest_usdm_") + kind + ".json")));
  server_->route("GET", "/fapi/v1/exchangeInfo", HttpReply::json(fixture("binance/docs_rest_usdm_exchangeInfo.json")));
  add_market_context_routes();
}

// Mark, index and premium-index minutes were not recorded: their rows follow Binance's documented
// layout (open time, open, high, low, close, then fields that carry no volume) over the futures
// minutes of the symbol. The position and taker ratios were not recorded either: they are shaped
// after the recorded account-ratio rows (text values, "timestamp" in ms), with the member names
// Binance documents for them.
void BinanceHistoryFake::add_market_context_routes() {
  auto price_klines = [state = state_](std::string symbol_key, double shift, bool premium) {
    return [state, symbol_key, shift, premium](const RecordedRequest& r) -> HttpReply {
      const std::string symbol = r.query_param(symbol_key);
      std::pair<int64_t, int64_t> span;
      {
        std::lock_guard lock(state->mutex);
        auto& by_symbol = state->minutes["fapi"];
        auto it = by_symbol.find(symbol);
        if (it == by_symbol.end() || r.query_param("interval") != "1m") return invalid_symbol();
        span = it->second;
      }
      const int64_t start = query_i64(r, "startTime", span.first);
      const int64_t end = query_i64(r, "endTime", span.second);
      const int64_t limit = std::min<int64_t>(query_i64(r, "limit", 500), 1500);
      nlohmann::json rows = nlohmann::json::array();
      int64_t t = floor_to(std::max(start, span.first), 60'000);
      if (t < start) t += 60'000;
      for (; t <= end && t < span.second && static_cast<int64_t>(rows.size()) < limit; t += 60'000) {
        const std::string c = premium ? "0.00012000" : money(close_of(t) + shift);
        rows.push_back({t, c, c, c, c, "0", t + 59'999, "0", 60, "0", "0", "0"});
      }
      return HttpReply::json(rows.dump());
    };
  };
  server_->route("GET", "/fapi/v1/markPriceKlines", price_klines("symbol", 0, false));
  server_->route("GET", "/fapi/v1/indexPriceKlines", price_klines("pair", -0.05, false));
  server_->route("GET", "/fapi/v1/premiumIndexKlines", price_klines("symbol", 0, true));

  nlohmann::json account = nlohmann::json::parse(fixture("binance/docs_rest_usdm_topLongShortAccountRatio.json"));
  nlohmann::json position = account;
  for (auto& row : position) row["longShortRatio"] = "1.4000";
  nlohmann::json taker = nlohmann::json::array();
  for (const auto& row : account)
    taker.push_back({{"buySellRatio", "1.1500"}, {"sellVol", "200.0000"}, {"buyVol", "230.0000"},
                     {"timestamp", row.at("timestamp")}});
  server_->route("GET", "/futures/data/topLongShortPositionRatio", HttpReply::json(position.dump()));
  server_->route("GET", "/futures/data/takerlongshortRatio", HttpReply::json(taker.dump()));
}

void BinanceHistoryFake::set_minutes(const std::string& market, const std::string& symbol, int64_t from, int64_t to) {
  std::lock_guard lock(state_->mutex);
  state_->minutes[market][symbol] = {from, to};
}

void BinanceHistoryFake::script_kline(int nth, HttpReply reply) {
  std::lock_guard lock(state_->mutex);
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
  return static_cast<int>(std::count_if(state_->kline_starts.begin(), state_->kline_starts.end(),
                                        [before_ms](int64_t t) { return t < before_ms; }));
}

void BinanceHistoryFake::set_funding(const std::string& symbol, int64_t from, int64_t to) {
  std::lock_guard lock(state_->mutex);
  state_->funding[symbol] = {from, to};
}

}  // namespace tw::fakes
