/*
 * Runs a fake Binance REST and stream server from recorded fixtures. The constructor routes fixed
 * answers for the static endpoints, serves the all-market ticker and premium-index answers from a
 * mutex-guarded ticker list read at request time, and installs a synthetic aggregate-trade ledger.
 * set_tickers and put_ticker change that list, while the broadcast and make_trade methods push
 * stream frames to connected clients. The fixed routes and the ticker and premium-index answers
 * carry a used-weight header from one shared counter; aggTrades answers always carry 1. make_trade
 * keeps per-market tapes and, at a market's first trade, registers a tape-backed aggTrades route
 * on a path set_ledger also routes.
 */
#include "fakes/binance_fake.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "json/json.h"

namespace tw::fakes {

namespace {

constexpr const char* kWeightHeader = "x-mbx-used-weight-1m";

// A ratio row not recorded for this kind, shaped after the recorded global account ratio.
std::string ratio_answer(bool taker) {
  // For the taker form each recorded row is remapped: longShortRatio becomes buySellRatio,
  // longAccount buyVol and shortAccount sellVol, with "1", "0" and "0" when a member is missing.
  // The non-taker form returns the recorded rows unchanged.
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

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Binance writes its decimals as texts.
std::string decimal(double v) {
  // Dumps the double as JSON number text, which callers then store as a JSON string: 3500.5
  // becomes "3500.5".
  std::string out = nlohmann::json(v).dump();
  return out;
}

// The next funding time: the next 8-hour boundary of the UTC day.
int64_t next_funding(int64_t now_ms) {
  // Rounds up to the next multiple of 8 hours since the epoch, strictly after now: 30,000,000 ms
  // gives 57,600,000, and exactly 28,800,000 also gives 57,600,000.
  constexpr int64_t k8h = 8 * 3'600'000;
  return (now_ms / k8h + 1) * k8h;
}

nlohmann::json ticker_row(const FakeTicker& t, int64_t now_ms) {
  static const nlohmann::json templ = nlohmann::json::parse(fixture("binance/rest_ticker_24hr_spot.json"));
  nlohmann::json row = templ;
  row["symbol"] = t.symbol;
  row["lastPrice"] = decimal(t.price);
  row["priceChangePercent"] = decimal(t.change_pct);
  row["quoteVolume"] = decimal(t.quote_volume);
  // The 24-hour window ends at the request time.
  row["openTime"] = now_ms - 86'400'000;
  row["closeTime"] = now_ms;
  return row;
}

nlohmann::json premium_row(const FakeTicker& t, int64_t now_ms) {
  static const nlohmann::json templ = nlohmann::json::parse(fixture("binance/docs_rest_usdm_premiumIndex.json"));
  nlohmann::json row = templ;
  row["symbol"] = t.symbol;
  row["markPrice"] = decimal(t.price);
  row["indexPrice"] = decimal(t.price);
  row["lastFundingRate"] = decimal(t.funding_rate);
  row["nextFundingTime"] = next_funding(now_ms);
  row["time"] = now_ms;
  return row;
}

}  // namespace

BinanceFake::BinanceFake() {
  // Each counted answer increments this counter and sends the new value, so the first such answer
  // carries 1.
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
  // Premium-index bars have the kline layout; the recorded kline rows stand in for them.
  serve("/fapi/v1/premiumIndexKlines", fixture("binance/rest_ohlcv_usdm.json"));
  serve("/api/v3/klines", fixture("binance/rest_ohlcv_spot.json"));
  serve("/fapi/v1/fundingInfo", fixture("binance/docs_rest_usdm_fundingInfo.json"));
  serve("/fapi/v1/openInterest", fixture("binance/docs_rest_usdm_openInterest.json"));
  serve("/fapi/v1/fundingRate", fixture("binance/docs_rest_usdm_fundingRate.json"));
  serve("/futures/data/openInterestHist", fixture("binance/docs_rest_usdm_openInterestHist.json"));
  serve("/futures/data/globalLongShortAccountRatio", fixture("binance/docs_rest_usdm_globalLongShortAccountRatio.json"));
  serve("/futures/data/topLongShortAccountRatio", fixture("binance/docs_rest_usdm_topLongShortAccountRatio.json"));
  serve("/futures/data/topLongShortPositionRatio", ratio_answer(false));
  serve("/futures/data/takerlongshortRatio", ratio_answer(true));
  // A default ledger, so aggTrades answers exist before a test sets its own.
  set_ledger(AggLedger{});

  // The all-market answers read the perpetuals at request time.
  auto tickers = tickers_;
  server_.route("GET", "/fapi/v1/ticker/24hr", [tickers, weight](const RecordedRequest& request) {
    const std::string symbol = request.query_param("symbol");
    const int64_t now = wall_ms();
    nlohmann::json out = nlohmann::json::array();
    {
      std::lock_guard lock(tickers->mutex);
      for (const FakeTicker& t : tickers->list) {
        // With a symbol, a match replaces the array with that single row object. If none matches,
        // out stays an array and the request gets the invalid-symbol 400 without bumping the
        // weight counter.
        if (!symbol.empty() && t.symbol == symbol) out = ticker_row(t, now);
        else if (symbol.empty()) out.push_back(ticker_row(t, now));
      }
    }
    if (!symbol.empty() && out.is_array()) return HttpReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400);
    HttpReply r = HttpReply::json(out.dump());
    r.header(kWeightHeader, std::to_string(++*weight));
    return r;
  });
  server_.route("GET", "/fapi/v1/premiumIndex", [tickers, weight](const RecordedRequest& request) {
    static const std::string single = fixture("binance/docs_rest_usdm_premiumIndex.json");
    std::string body = single;
    // A symbol-specific request gets the recorded single-symbol answer whatever the symbol; only
    // the all-market form reflects the ticker list.
    if (request.query_param("symbol").empty()) {
      const int64_t now = wall_ms();
      nlohmann::json out = nlohmann::json::array();
      std::lock_guard lock(tickers->mutex);
      for (const FakeTicker& t : tickers->list) out.push_back(premium_row(t, now));
      body = out.dump();
    }
    HttpReply r = HttpReply::json(std::move(body));
    r.header(kWeightHeader, std::to_string(++*weight));
    return r;
  });
  set_tickers(default_tickers());
}

void BinanceFake::set_tickers(std::vector<FakeTicker> tickers) {
  std::lock_guard lock(tickers_->mutex);
  tickers_->list = std::move(tickers);
}

void BinanceFake::put_ticker(FakeTicker ticker) {
  std::lock_guard lock(tickers_->mutex);
  auto it = std::find_if(tickers_->list.begin(), tickers_->list.end(),
                         [&](const FakeTicker& t) { return t.symbol == ticker.symbol; });
  // An existing symbol is replaced in place, keeping its position; a new symbol goes to the end.
  if (it != tickers_->list.end()) *it = std::move(ticker);
  else tickers_->list.push_back(std::move(ticker));
}

std::vector<FakeTicker> BinanceFake::tickers() const {
  std::lock_guard lock(tickers_->mutex);
  // Returns a copy taken under the lock, so callers can iterate while handlers keep reading the
  // list.
  return tickers_->list;
}

std::vector<FakeTicker> BinanceFake::default_tickers() {
  return {
      {"BTCUSDT", 73369.84, 1.647, 5167027510.68728707, 0.00038246},
      {"ETHUSDT", 3500.5, -2.31, 1.8e9, 0.0001},
      {"1000PEPEUSDT", 0.01234, 12.5, 4.2e8, 0.0005},
      {"SOLUSDT", 180.25, 5.2, 9.5e8, -0.0002},
      {"DOGEUSDT", 0.165, -6.8, 3.1e8, 0.00005},
      {"XRPUSDT", 0.6123, 0.4, 2.2e8, -0.0008},
      {"LINKUSDT", 18.4, -1.1, 1.1e8, 0.0001},
  };
}

std::string BinanceFake::ticker_arr_frame(const std::vector<FakeTicker>& tickers, int64_t event_ms) {
  nlohmann::json data = nlohmann::json::array();
  for (const FakeTicker& t : tickers) {
    // Only event type, event time, symbol, last price, change percent and quote volume are filled
    // in.
    data.push_back({{"e", "24hrTicker"}, {"E", event_ms}, {"s", t.symbol}, {"c", decimal(t.price)},
                    {"P", decimal(t.change_pct)}, {"q", decimal(t.quote_volume)}});
  }
  return nlohmann::json{{"stream", "!ticker@arr"}, {"data", std::move(data)}}.dump();
}

std::string BinanceFake::mark_price_arr_frame(const std::vector<FakeTicker>& tickers, int64_t event_ms) {
  static const nlohmann::json templ = nlohmann::json::parse(fixture("binance/ws_usdm_markPrice.json"));
  nlohmann::json data = nlohmann::json::array();
  for (const FakeTicker& t : tickers) {
    // Mark and index price both take the ticker price, and T is the next 8-hour funding boundary
    // after event_ms.
    nlohmann::json ev = templ;
    ev["E"] = event_ms;
    ev["s"] = t.symbol;
    ev["p"] = decimal(t.price);
    ev["i"] = decimal(t.price);
    ev["r"] = decimal(t.funding_rate);
    ev["T"] = next_funding(event_ms);
    data.push_back(std::move(ev));
  }
  return nlohmann::json{{"stream", "!markPrice@arr@1s"}, {"data", std::move(data)}}.dump();
}

size_t BinanceFake::broadcast_all_market(int64_t event_ms) {
  const auto list = tickers();
  // Both frames go to the "!ticker@arr" subscribers; the count returned comes from the ticker
  // frame alone.
  const size_t n = server_.broadcast_text_to("!ticker@arr", ticker_arr_frame(list, event_ms));
  server_.broadcast_text_to("!ticker@arr", mark_price_arr_frame(list, event_ms));
  return n;
}

void BinanceFake::set_ledger(AggLedger ledger) {
  const nlohmann::json templ = nlohmann::json::parse(fixture("binance/docs_rest_usdm_aggTrades.json")).at(0);
  auto handler = [ledger, templ](const RecordedRequest& request) {
    // limit defaults to 500 and is clamped to 1..1000; fromId takes precedence over startTime.
    const int64_t limit = std::clamp<int64_t>(request.query_int("limit", 500), 1, 1000);
    // The ledger holds ids first_id through first_id+count-1, with id k traded at t0 +
    // (k-first_id)*step_ms.
    const int64_t last_id = ledger.first_id + ledger.count - 1;
    int64_t id = ledger.first_id;
    if (int64_t from = request.query_int("fromId", -1); from >= 0) {
      id = std::max(from, ledger.first_id);
    } else if (int64_t start = request.query_int("startTime", -1); start >= 0) {
      // startTime rounds up to the first trade at or after it: with t0 1000 and step 100, start
      // 1050 gives one step and the trade at 1100; a start at or before t0 gives the first trade.
      const int64_t steps = start <= ledger.t0 ? 0 : (start - ledger.t0 + ledger.step_ms - 1) / ledger.step_ms;
      id = ledger.first_id + steps;
    }
    // endTime is ignored unless the ledger says to honour it.
    const int64_t end_time = ledger.honour_end_time ? request.query_int("endTime", -1) : -1;
    nlohmann::json rows = nlohmann::json::array();
    for (; id <= last_id && static_cast<int64_t>(rows.size()) < limit; ++id) {
      const int64_t t = ledger.t0 + (id - ledger.first_id) * ledger.step_ms;
      if (end_time >= 0 && t > end_time) break;
      nlohmann::json row = templ;
      row["a"] = id;
      // Each aggregate spans two made-up trade ids, f = 2a and l = 2a+1; even ids are buyer-maker.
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
  // The same ledger answers both futures and spot requests.
  server_.route("GET", "/fapi/v1/aggTrades", handler);
  server_.route("GET", "/api/v3/aggTrades", handler);
}

size_t BinanceFake::make_trades(bool spot, std::vector<MadeTrade> trades) {
  size_t reached = 0;
  // An aggregate trade is one frame.
  for (MadeTrade& t : trades) reached = make_trade(spot, std::move(t));
  return reached;
}

size_t BinanceFake::make_trade(bool spot, MadeTrade trade) {
  // Read before add, so the route below is registered only at a market's first trade.
  const bool first = tapes_->market_empty(spot);
  // add returns the trade as kept on the tape, and the frame below is built from that copy's
  // fields.
  const MadeTrade kept = tapes_->of(spot, trade.symbol).add(std::move(trade));
  if (first) {
    const nlohmann::json templ = nlohmann::json::parse(fixture("binance/docs_rest_usdm_aggTrades.json")).at(0);
    auto tapes = tapes_;
    // The handler reads the delay through this shared value on each request, so
    // delay_trade_answers also affects a route registered before it is called.
    auto delay = trades_delay_ms_;
    server_.route("GET", spot ? "/api/v3/aggTrades" : "/fapi/v1/aggTrades",
                  [tapes, delay, spot, templ](const RecordedRequest& request) {
                    const int64_t from_id = request.query_int("fromId", -1);
                    const int64_t start = request.query_int("startTime", -1);
                    const int64_t end = request.query_int("endTime", -1);
                    const int64_t limit = std::clamp<int64_t>(request.query_int("limit", 500), 1, 1000);
                    nlohmann::json rows = nlohmann::json::array();
                    for (const MadeTrade& t : tapes->of(spot, request.query_param("symbol")).all()) {
                      // With fromId, trades with lower ids are skipped; otherwise trades before
                      // startTime are. Reading stops at the first trade past endTime or once limit
                      // rows are collected.
                      if (from_id >= 0 ? t.id < from_id : (start >= 0 && t.ts_ms < start)) continue;
                      if (end >= 0 && t.ts_ms > end) break;
                      if (static_cast<int64_t>(rows.size()) >= limit) break;
                      nlohmann::json row = templ;
                      row["a"] = t.id;
                      row["p"] = t.price;
                      row["q"] = t.size;
                      // Here each aggregate stands for one trade, so f and l both equal its id.
                      row["f"] = t.id;
                      row["l"] = t.id;
                      row["T"] = t.ts_ms;
                      row["m"] = t.taker_sells;
                      rows.push_back(std::move(row));
                    }
                    HttpReply r = HttpReply::json(rows.dump());
                    r.header(kWeightHeader, "1");
                    r.with_delay(std::chrono::milliseconds(delay->load()));
                    return r;
                  });
  }
  std::string channel;
  // Subscribers listen on the lowercase symbol's channel, such as "btcusdt@aggTrade", on /stream
  // for spot and /market/stream for futures; the server's broadcast result is returned.
  for (char c : kept.symbol) channel.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return server_.broadcast_text_to_subscribers(
      spot ? "/stream" : "/market/stream", channel + "@aggTrade",
      agg_trade_frame(kept.symbol, kept.id, kept.price, kept.size, kept.ts_ms, kept.taker_sells), kept.ts_ms);
}

void BinanceFake::delay_trade_answers(std::chrono::milliseconds delay) { trades_delay_ms_->store(delay.count()); }

std::string BinanceFake::agg_trade_frame(const std::string& symbol, int64_t id, const std::string& price,
                                         const std::string& qty, int64_t time_ms, bool buyer_maker) {
  static const nlohmann::json templ = nlohmann::json::parse(fixture("binance/ws_usdm_aggTrade.json"));
  nlohmann::json event = templ;
  event["s"] = symbol;
  event["a"] = id;
  event["p"] = price;
  event["q"] = qty;
  event["T"] = time_ms;
  // Event time and trade time are both set to time_ms.
  event["E"] = time_ms;
  event["m"] = buyer_maker;
  std::string stream;
  for (char c : symbol) stream.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  nlohmann::json frame = {{"stream", stream + "@aggTrade"}, {"data", std::move(event)}};
  return frame.dump();
}

nlohmann::json BinanceFake::ticker_24hr(const std::string& symbol, const std::string& quote_volume) {
  // Parsed afresh on every call; only symbol and quoteVolume are set over the recorded spot
  // ticker.
  nlohmann::json t = nlohmann::json::parse(fixture("binance/rest_ticker_24hr_spot.json"));
  t["symbol"] = symbol;
  t["quoteVolume"] = quote_volume;
  return t;
}

void BinanceFake::set_streams(WsRoute route) {
  // One route serves both the futures and the spot stream paths.
  server_.ws_route("/market/stream", route);
  server_.ws_route("/stream", route);
}

}  // namespace tw::fakes
