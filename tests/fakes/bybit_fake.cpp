/*
 * Runs a fake Bybit on a FakeServer. The v5 market REST paths answer with recorded fixtures, and
 * each stream path acknowledges subscribes, answers pings, then plays the frames set by stream().
 * Trades from make_trades are kept on a MarketTapes shared with the recent-trade handler and
 * broadcast to subscribers of their publicTrade topic. The first trade made installs that
 * tape-backed recent-trade handler. list_symbol adds per-symbol instruments-info routes on top of
 * the general answer.
 */
#include "fakes/bybit_fake.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "json/json.h"

namespace tw::fakes {

namespace {

// Reparsing and dumping drops the fixture's layout whitespace, so the stored ack and pong are
// single-line texts.
std::string compact(std::string_view fixture_path) { return nlohmann::json::parse(fixture(fixture_path)).dump(); }

// The linear fixture answers every request on the path. A spot fixture, when given, adds a route
// for requests carrying category=spot. With an empty spot_fixture, spot requests get the linear
// answer.
void route_category(FakeServer& server, const std::string& path, const std::string& linear_fixture,
                    const std::string& spot_fixture) {
  server.route("GET", path, HttpReply::json(fixture(linear_fixture)));
  if (!spot_fixture.empty()) {
    server.route("GET", path, HttpReply::json(fixture(spot_fixture)), RouteMatch{{"category=spot"}});
  }
}

// Bybit's execution ids are UUID texts; a made trade's is built from its number.
std::string exec_id(int64_t id) {
  // The number is zero-padded to 12 digits at the end: id 42 gives
  // 00000000-0000-5000-8000-000000000042.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-5000-8000-%012lld", static_cast<long long>(id));
  return text;
}

// The latest trades of one market from the tape, in the recorded answer's shape.
HttpHandler recent_trades(std::shared_ptr<MarketTapes> tapes) {
  return [tapes](const RecordedRequest& req) {
    const bool spot = req.query_param("category") == "spot";
    // Ordered JSON keeps the recorded key order in the answer. Spot answers are built from the
    // linear recording too, with only "category" rewritten.
    auto answer = nlohmann::ordered_json::parse(fixture("bybit/rest_trades_linear.json"));
    const auto templ = answer["result"]["list"].at(0);
    answer["result"]["category"] = spot ? "spot" : "linear";
    answer["result"]["list"] = nlohmann::ordered_json::array();
    // The caps are 60 for spot and 1000 for linear; an asked limit can only lower them.
    size_t limit = spot ? 60 : 1000;
    if (const std::string asked = req.query_param("limit"); !asked.empty()) limit = std::min(limit, std::stoul(asked));
    const std::string symbol = req.query_param("symbol");
    {
      for (const MadeTrade& t : tapes->of(spot, symbol).newest(limit)) {
        auto row = templ;
        row["execId"] = exec_id(t.id);
        row["symbol"] = symbol;
        row["price"] = t.price;
        row["size"] = t.size;
        row["side"] = t.taker_sells ? "Sell" : "Buy";
        row["time"] = std::to_string(t.ts_ms);
        answer["result"]["list"].push_back(std::move(row));
      }
    }
    return HttpReply::json(answer.dump());
  };
}

}  // namespace

BybitFake::BybitFake() {
  route_category(server_, "/v5/market/instruments-info", "bybit/docs_rest_instruments_info_linear.json",
                 "bybit/docs_rest_instruments_info_spot.json");
  route_category(server_, "/v5/market/recent-trade", "bybit/rest_trades_linear.json", "");
  route_category(server_, "/v5/market/kline", "bybit/rest_ohlcv_linear.json", "");
  route_category(server_, "/v5/market/tickers", "bybit/rest_ticker_linear.json", "");
  route_category(server_, "/v5/market/funding/history", "bybit/docs_rest_funding_history_linear.json", "");
  route_category(server_, "/v5/market/open-interest", "bybit/docs_rest_open_interest_history_inverse.json", "");
  stream({});
}

size_t BybitFake::make_trade(bool spot, MadeTrade trade) { return make_trades(spot, {std::move(trade)}); }

size_t BybitFake::make_trades(bool spot, std::vector<MadeTrade> trades) {
  if (trades.empty()) return 0;
  static const auto recorded_push = nlohmann::ordered_json::parse(fixture("bybit/ws_publicTrade_linear.json"));
  const std::string symbol = trades.front().symbol;
  // Checked before this call's trades are added, so only the very first trade made, on either
  // market, installs the tape-backed route.
  const bool first = tapes_->all_empty();
  TradeTape& tape = tapes_->of(spot, symbol);
  if (first) server_.route("GET", "/v5/market/recent-trade", recent_trades(tapes_));
  // The recording is parsed once into the static; each call edits a copy.
  auto frame = recorded_push;
  const auto templ = frame["data"].at(0);
  frame["data"] = nlohmann::ordered_json::array();
  // One push carries the trades of one symbol, oldest first, stamped with the newest one's time.
  for (MadeTrade& t : trades) {
    const MadeTrade kept = tape.add(std::move(t));
    auto row = templ;
    row["T"] = kept.ts_ms;
    row["S"] = kept.taker_sells ? "Sell" : "Buy";
    row["v"] = kept.size;
    row["p"] = kept.price;
    row["i"] = exec_id(kept.id);
    row["s"] = kept.symbol;
    // Each row overwrites the frame's ts, so it ends as the last trade's time, which is also the
    // time handed to the broadcast.
    frame["ts"] = kept.ts_ms;
    frame["data"].push_back(std::move(row));
  }
  frame["topic"] = "publicTrade." + symbol;
  // The topic with its quotes is the match text, so "publicTrade.BTCUSDT" does not match inside a
  // subscription to a longer name.
  return server_.broadcast_text_to_subscribers(spot ? "/v5/public/spot" : "/v5/public/linear",
                                               "\"publicTrade." + symbol + "\"", frame.dump(), frame["ts"].get<int64_t>());
}

void BybitFake::list_symbol(const std::string& symbol) {
  // Adds one route per market, matched on both category and symbol. It answers a one-row list with
  // "symbol" and "baseCoin" rewritten; requests for other symbols keep the constructor's answer.
  for (bool spot : {false, true}) {
    auto answer = nlohmann::ordered_json::parse(
        fixture(spot ? "bybit/docs_rest_instruments_info_spot.json" : "bybit/docs_rest_instruments_info_linear.json"));
    auto row = answer["result"]["list"].at(0);
    row["symbol"] = symbol;
    row["baseCoin"] = base_of(symbol);
    answer["result"]["list"] = nlohmann::ordered_json::array({std::move(row)});
    server_.route("GET", "/v5/market/instruments-info", HttpReply::json(answer.dump()),
                  RouteMatch{{std::string("category=") + (spot ? "spot" : "linear"), "symbol=" + symbol}});
  }
}

void BybitFake::stream(std::vector<std::string> frames, bool drop_after) {
  for (const char* market : {"linear", "spot"}) {
    const std::string name = market;
    WsRoute route;
    // The venue acknowledges every subscribe message and answers every ping, however many come.
    route.answer = [ack = compact("bybit/ws_subscribe_ack_" + name + ".json")](const std::string& text) {
      return text.find(R"("op":"subscribe")") != std::string::npos ? std::optional<std::string>(ack) : std::nullopt;
    };
    route.answer_keep_alive = [pong = compact("bybit/ws_pong_" + name + ".json")](const std::string& text) {
      return text.find(R"("op":"ping")") != std::string::npos ? std::optional<std::string>(pong) : std::nullopt;
    };
    // The script waits for one subscribe and one ping before sending the frames, so a client that
    // never pings never receives them. The answer and keep-alive handlers still answer every later
    // subscribe and ping.
    route.script = {WsAction::expect_text(R"("op":"subscribe")"), WsAction::expect_text(R"("op":"ping")")};
    for (const auto& frame : frames) route.script.push_back(WsAction::send_text(frame));
    route.script.push_back(drop_after ? WsAction::drop() : WsAction::hold());
    server_.ws_route("/v5/public/" + name, std::move(route));
  }
}

std::string BybitFake::trade_frame(std::string_view rows_json, std::string_view symbol) {
  auto frame = nlohmann::ordered_json::parse(fixture("bybit/ws_publicTrade_linear.json"));
  frame["topic"] = "publicTrade." + std::string(symbol);
  // Parsing throws when rows_json is not JSON; the rows are not checked against the recorded
  // shape.
  frame["data"] = nlohmann::ordered_json::parse(rows_json);
  return frame.dump();
}

std::string BybitFake::envelope(std::string_view list_json) {
  auto answer = nlohmann::ordered_json::parse(fixture("bybit/rest_trades_linear.json"));
  answer["result"]["list"] = nlohmann::ordered_json::parse(list_json);
  return answer.dump();
}

}  // namespace tw::fakes
