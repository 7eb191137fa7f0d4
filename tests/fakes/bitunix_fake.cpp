/*
 * Serves fake Bitunix klines and trading pairs from a shared State. The setters fill it under a
 * mutex, and the route handlers read it on each request. Candle prices are not stored: every
 * figure is computed from the candle's open time through close_of, so the same candle always has
 * the same price.
 */
#include "fakes/bitunix_fake.h"

#include <map>
#include <mutex>
#include <tuple>

#include "json/json.h"

namespace tw::fakes {

struct BitunixFake::State {
  std::mutex mutex;
  // The bar is the candle length in milliseconds, and the span is the range [from, to) of candle
  // open times.
  std::map<std::pair<std::string, int64_t>, std::pair<int64_t, int64_t>> candles;  // (symbol, bar) -> span
  nlohmann::json pairs = nlohmann::json::array();
};

namespace {

// Maps interval text to bar length in milliseconds. An unlisted interval gives 0, which matches no
// candles set for a real length, so the request gets the not-found answer.
int64_t bar_of(const std::string& interval) {
  if (interval == "1m") return 60'000;
  if (interval == "5m") return 300'000;
  if (interval == "15m") return 900'000;
  if (interval == "1h") return 3'600'000;
  if (interval == "4h") return 14'400'000;
  if (interval == "1d") return 86'400'000;
  return 0;
}

std::string text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

HttpReply envelope(nlohmann::json data) {
  return HttpReply::json(nlohmann::json{{"code", 0}, {"msg", "Success"}, {"data", std::move(data)}}.dump());
}

}  // namespace

// For non-negative times this cycles every 101 minutes between 0.5 and 0.6. An open time of
// 3,600,000 ms is minute 60, so the close is 0.5 + 60/1000 = 0.56.
double BitunixFake::close_of(int64_t open_time) { return 0.5 + static_cast<double>((open_time / 60'000) % 101) / 1000; }

BitunixFake::BitunixFake() : state_(std::make_shared<State>()) {
  server_.route("GET", "/api/v1/futures/market/kline", [state = state_](const RecordedRequest& r) -> HttpReply {
    const std::string symbol = r.query_param("symbol");
    const int64_t bar = bar_of(r.query_param("interval"));
    std::pair<int64_t, int64_t> span;
    {
      // The span is copied under the lock and used after the lock is released.
      std::lock_guard lock(state->mutex);
      auto it = state->candles.find({symbol, bar});
      if (it == state->candles.end()) return HttpReply::json(R"({"code":2,"msg":"symbol not found","data":null})");
      span = it->second;
    }
    // By default this is the last candle that opens before `to`; a parseable endTime can only move
    // it earlier.
    int64_t end = span.second - bar;
    // A missing or unparseable endTime or limit keeps the default.
    try {
      end = std::min<int64_t>(end, std::stoll(r.query_param("endTime")));
    } catch (...) {
    }
    int64_t limit = 100;
    try {
      limit = std::stoll(r.query_param("limit"));
    } catch (...) {
    }
    // The newest candle opening at or before `end`, then backward.
    int64_t t = end - ((end % bar) + bar) % bar;
    nlohmann::json rows = nlohmann::json::array();
    // Alignment is to whole bars counted from time zero, and the double modulo keeps it right for
    // negative end. With a one-hour bar and end 10,000,000, t starts at 7,200,000. The loop stops
    // below `from` or after `limit` rows, so a limit of 0 answers no rows.
    for (; t >= span.first && static_cast<int64_t>(rows.size()) < limit; t -= bar) {
      const double c = close_of(t);
      // High and low sit 0.002 either side of the close, and open is 0.001 below it; base volume
      // is a fixed 1000.
      rows.push_back({{"open", text(c - 0.001)},
                      {"high", text(c + 0.002)},
                      {"low", text(c - 0.002)},
                      {"close", text(c)},
                      {"baseVol", "1000"},
                      {"quoteVol", text(1000 * c)},
                      {"time", std::to_string(t)},
                      {"type", "LAST_PRICE"}});
    }
    return envelope(std::move(rows));
  });
  server_.route("GET", "/api/v1/futures/market/trading_pairs", [state = state_](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return envelope(state->pairs);
  });
}

void BitunixFake::set_candles(const std::string& symbol, int64_t bar_ms, int64_t from, int64_t to) {
  std::lock_guard lock(state_->mutex);
  // Setting the same symbol and length again replaces the span.
  state_->candles[{symbol, bar_ms}] = {from, to};
}

void BitunixFake::add_pair(const std::string& symbol, const std::string& base, const std::string& status,
                           const std::string& launch_json) {
  std::lock_guard lock(state_->mutex);
  // json::parse throws when launch_json is not JSON.
  state_->pairs.push_back({{"symbol", symbol},
                           {"base", base},
                           {"quote", "USDT"},
                           {"symbolStatus", status},
                           {"launchTime", nlohmann::json::parse(launch_json)},
                           {"basePrecision", 0},
                           {"quotePrecision", 4}});
}

}  // namespace tw::fakes
