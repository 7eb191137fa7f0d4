#include "fakes/binance_fake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace tw::fakes {

namespace {

constexpr const char* kWeightHeader = "x-mbx-used-weight-1m";

int64_t query_int(const RecordedRequest& request, std::string_view key, int64_t fallback) {
  const std::string v = request.query_param(key);
  if (v.empty()) return fallback;
  try {
    return std::stoll(v);
  } catch (...) {
    return fallback;
  }
}

// A ratio row not recorded for this kind, shaped after the recorded global account ratio.
std::string ratio_answer(bool taker) {
  nlohmann::json rows = nlohmann::json::parse(fixture("binance/docs_rest_usdm_globalLongShortAccountRatio.json"));
  if (!taker) return rows.dump();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : rows) {
    out.push_back({{"buySellRatio", r.value("longShortRatio", "1")},
                   {"buyVol", r.value("longAccount", "0")},
                   {"sellVol", r.value("shortAccount", "0")},
                   {"timestamp", r.value("timestamp", "0")}});
  }
  return out.dump();
}

}  // namespace

BinanceFake::BinanceFake() {
  auto weight = std::make_shared<std::atomic<int64_t>>(0);
  auto serve = [this, weight](std::string path, std::string body) {
    server_.route("GET", std::move(path), [weight, body = std::move(body)](const RecordedRequest&) {
      HttpReply r = HttpReply::json(body);
      r.header(kWeightHeader, std::to_string(++*weight));
      return r;
    });
  };
  serve("/fapi/v1/exchangeInfo", fixture("binance/docs_rest_usdm_exchangeInfo.json"));
  serve("/api/v3/exchangeInfo", fixture("binance/docs_rest_spot_exchangeInfo.json"));
  serve("/fapi/v1/klines", fixture("binance/rest_ohlcv_usdm.json"));
  serve("/api/v3/klines", fixture("binance/rest_ohlcv_spot.json"));
  serve("/fapi/v1/premiumIndex", fixture("binance/docs_rest_usdm_premiumIndex.json"));
  serve("/fapi/v1/openInterest", fixture("binance/docs_rest_usdm_openInterest.json"));
  serve("/fapi/v1/fundingRate", fixture("binance/docs_rest_usdm_fundingRate.json"));
  serve("/futures/data/openInterestHist", fixture("binance/docs_rest_usdm_openInterestHist.json"));
  serve("/futures/data/globalLongShortAccountRatio", fixture("binance/docs_rest_usdm_globalLongShortAccountRatio.json"));
  serve("/futures/data/topLongShortAccountRatio", fixture("binance/docs_rest_usdm_topLongShortAccountRatio.json"));
  serve("/futures/data/topLongShortPositionRatio", ratio_answer(false));
  serve("/futures/data/takerlongshortRatio", ratio_answer(true));
  serve("/fapi/v1/ticker/24hr", nlohmann::json::array({nlohmann::json::parse(fixture("binance/rest_ticker_24hr_spot.json"))}).dump());
  set_ledger(AggLedger{});
}

void BinanceFake::set_ledger(AggLedger ledger) {
  const nlohmann::json templ = nlohmann::json::parse(fixture("binance/docs_rest_usdm_aggTrades.json")).at(0);
  auto handler = [ledger, templ](const RecordedRequest& request) {
    const int64_t limit = std::clamp<int64_t>(query_int(request, "limit", 500), 1, 1000);
    const int64_t last_id = ledger.first_id + ledger.count - 1;
    int64_t id = ledger.first_id;
    if (int64_t from = query_int(request, "fromId", -1); from >= 0) {
      id = std::max(from, ledger.first_id);
    } else if (int64_t start = query_int(request, "startTime", -1); start >= 0) {
      const int64_t steps = start <= ledger.t0 ? 0 : (start - ledger.t0 + ledger.step_ms - 1) / ledger.step_ms;
      id = ledger.first_id + steps;
    }
    const int64_t end_time = ledger.honour_end_time ? query_int(request, "endTime", -1) : -1;
    nlohmann::json rows = nlohmann::json::array();
    for (; id <= last_id && static_cast<int64_t>(rows.size()) < limit; ++id) {
      const int64_t t = ledger.t0 + (id - ledger.first_id) * ledger.step_ms;
      if (end_time >= 0 && t > end_time) break;
      nlohmann::json row = templ;
      row["a"] = id;
      row["f"] = id * 2;
      row["l"] = id * 2 + 1;
      row["T"] = t;
      row["m"] = (id % 2) == 0;
      rows.push_back(std::move(row));
    }
    HttpReply r = HttpReply::json(rows.dump());
    r.header(kWeightHeader, "1");
    return r;
  };
  server_.route("GET", "/fapi/v1/aggTrades", handler);
  server_.route("GET", "/api/v3/aggTrades", handler);
}

std::string BinanceFake::agg_trade_frame(const std::string& symbol, int64_t id, const std::string& price,
                                         const std::string& qty, int64_t time_ms, bool buyer_maker) {
  static const nlohmann::json templ = nlohmann::json::parse(fixture("binance/ws_usdm_aggTrade.json"));
  nlohmann::json event = templ;
  event["s"] = symbol;
  event["a"] = id;
  event["p"] = price;
  event["q"] = qty;
  event["T"] = time_ms;
  event["E"] = time_ms;
  event["m"] = buyer_maker;
  std::string stream;
  for (char c : symbol) stream.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  nlohmann::json frame = {{"stream", stream + "@aggTrade"}, {"data", std::move(event)}};
  return frame.dump();
}

nlohmann::json BinanceFake::ticker_24hr(const std::string& symbol, const std::string& quote_volume) {
  nlohmann::json t = nlohmann::json::parse(fixture("binance/rest_ticker_24hr_spot.json"));
  t["symbol"] = symbol;
  t["quoteVolume"] = quote_volume;
  return t;
}

void BinanceFake::set_streams(WsRoute route) {
  server_.ws_route("/market/stream", route);
  server_.ws_route("/stream", route);
}

}  // namespace tw::fakes
