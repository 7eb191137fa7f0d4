/*
 * Adds generated long-range futures history to a BinanceFake's server: daily and 4-hour klines,
 * funding rates and two 4-hour long/short ratios, each route registered with a query condition.
 * Prices follow the fake's current ticker prices, bent by two sine waves of the hour. Every route
 * stops at the time now_ms returns, so answers move with the clock the caller supplies.
 */
#include "fakes/binance_unlocks_fake.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "json/json.h"

namespace tw::fakes {

namespace {

constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;

// The JSON text of the double is its shortest round-trip form, so 0.5 becomes "0.5"; rows store it
// as a JSON string.
std::string decimal(double v) { return nlohmann::json(v).dump(); }

// Read at every request, so ticker changes show up in later answers; an unlisted symbol uses 1.0.
double base_price(const BinanceFake& binance, const std::string& symbol) {
  for (const FakeTicker& t : binance.tickers())
    if (t.symbol == symbol) return t.price;
  return 1.0;
}

// A slow wave and a faster one, in fractions, by the time in hours.
double wave(int64_t t_ms, double slow, double fast) {
  // Whole hours only, so every time within one hour gives the same value; the result's magnitude
  // is at most slow + fast.
  const double h = static_cast<double>(t_ms / kHour);
  return slow * std::sin(h / 97.0) + fast * std::cos(h / 23.0);
}

HttpReply reply(const nlohmann::json& rows) { return HttpReply::json(rows.dump()).header("x-mbx-used-weight-1m", "1"); }

HttpHandler candles(const BinanceFake& binance, int64_t step, int64_t (*now_ms)()) {
  return [&binance, step, now_ms](const RecordedRequest& request) {
    static const nlohmann::json recorded = nlohmann::json::parse(fixture("binance/rest_ohlcv_usdm.json"));
    const double base = base_price(binance, request.query_param("symbol"));
    const int64_t now = now_ms();
    const int64_t limit = std::clamp<int64_t>(request.query_int("limit", 500), 1, 1500);
    const int64_t start = request.query_int("startTime", now - (limit - 1) * step);
    nlohmann::json rows = nlohmann::json::array();
    // Starts at the first step multiple at or after start: with daily steps, limit 3 and now at
    // 2.5 days, the default start is 0.5 days and rows open at 1 and 2 days.
    for (int64_t t = (start + step - 1) / step * step; t <= now && static_cast<int64_t>(rows.size()) < limit; t += step) {
      const double open = base * (1 + wave(t, 0.08, 0.03));
      // The close uses the next bar's open time, so each close equals the next bar's open; prices
      // stay within 11% of base.
      const double close = base * (1 + wave(t + step, 0.08, 0.03));
      // Volume, trade count and the other fields not set below stay as recorded.
      nlohmann::json row = recorded.at(0);
      row[0] = t;
      row[1] = decimal(open);
      row[2] = decimal(std::max(open, close) * 1.01);
      row[3] = decimal(std::min(open, close) * 0.99);
      row[4] = decimal(close);
      row[6] = t + step - 1;
      rows.push_back(std::move(row));
    }
    return reply(rows);
  };
}

HttpHandler funding(int64_t (*now_ms)()) {
  return [now_ms](const RecordedRequest& request) {
    static const nlohmann::json recorded = nlohmann::json::parse(fixture("binance/docs_rest_usdm_fundingRate.json"));
    constexpr int64_t step = 8 * kHour;
    const int64_t now = now_ms();
    const int64_t limit = std::clamp<int64_t>(request.query_int("limit", 100), 1, 1000);
    // Defaults to 30 days back; rates stay within 0.0005 and are rounded to 8 places.
    const int64_t start = request.query_int("startTime", now - 30 * kDay);
    nlohmann::json rows = nlohmann::json::array();
    for (int64_t t = (start + step - 1) / step * step; t <= now && static_cast<int64_t>(rows.size()) < limit; t += step) {
      nlohmann::json row = recorded.at(0);
      row["symbol"] = request.query_param("symbol");
      row["fundingTime"] = t;
      row["fundingRate"] = decimal(std::round(wave(t, 0.0003, 0.0002) * 1e8) / 1e8);
      rows.push_back(std::move(row));
    }
    return reply(rows);
  };
}

// The last `limit` 4-hour rows up to now, written as the recorded rows are (times as texts).
HttpHandler ratios(double centre, int64_t (*now_ms)()) {
  return [centre, now_ms](const RecordedRequest& request) {
    static const nlohmann::json recorded =
        nlohmann::json::parse(fixture("binance/docs_rest_usdm_globalLongShortAccountRatio.json"));
    constexpr int64_t step = 4 * kHour;
    const int64_t limit = std::clamp<int64_t>(request.query_int("limit", 30), 1, 500);
    // startTime is ignored: exactly `limit` rows end at the last 4-hour boundary at or before now.
    const int64_t last = now_ms() / step * step;
    nlohmann::json rows = nlohmann::json::array();
    for (int64_t t = last - (limit - 1) * step; t <= last; t += step) {
      const double ratio = centre * (1 + wave(t, 0.25, 0.08));
      // A ratio of 1.4 gives longAccount 0.5833 and shortAccount 0.4167.
      const double longs = ratio / (1 + ratio);
      nlohmann::json row = recorded.at(0);
      row["symbol"] = request.query_param("symbol");
      row["longShortRatio"] = decimal(std::round(ratio * 1e4) / 1e4);
      row["longAccount"] = decimal(std::round(longs * 1e4) / 1e4);
      row["shortAccount"] = decimal(std::round((1 - longs) * 1e4) / 1e4);
      row["timestamp"] = std::to_string(t);
      rows.push_back(std::move(row));
    }
    return reply(rows);
  };
}

}  // namespace

void serve_unlock_history(BinanceFake& binance, int64_t (*now_ms)()) {
  FakeServer& server = binance.server();
  // The kline handlers hold `binance` by reference to read its tickers at each request.
  server.route("GET", "/fapi/v1/klines", candles(binance, kDay, now_ms), {.query = {"interval=1d"}});
  server.route("GET", "/fapi/v1/klines", candles(binance, 4 * kHour, now_ms), {.query = {"interval=4h"}});
  server.route("GET", "/fapi/v1/fundingRate", funding(now_ms), {.query = {"startTime"}});
  server.route("GET", "/futures/data/topLongShortPositionRatio", ratios(1.4, now_ms), {.query = {"period=4h"}});
  server.route("GET", "/futures/data/globalLongShortAccountRatio", ratios(0.9, now_ms), {.query = {"period=4h"}});
}

}  // namespace tw::fakes
