#include "fakes/bybit_fake.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tw::fakes {

namespace {

std::string compact(std::string_view fixture_path) { return nlohmann::json::parse(fixture(fixture_path)).dump(); }

void route_category(FakeServer& server, const std::string& path, const std::string& linear_fixture,
                    const std::string& spot_fixture) {
  server.route("GET", path, HttpReply::json(fixture(linear_fixture)));
  if (!spot_fixture.empty()) {
    server.route("GET", path, HttpReply::json(fixture(spot_fixture)), RouteMatch{{"category=spot"}});
  }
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

void BybitFake::stream(std::vector<std::string> frames, bool drop_after) {
  for (const char* market : {"linear", "spot"}) {
    const std::string name = market;
    WsRoute route;
    route.script = {WsAction::expect_text(R"("op":"subscribe")"),
                    WsAction::send_text(compact("bybit/ws_subscribe_ack_" + name + ".json")),
                    WsAction::expect_text(R"("op":"ping")"),
                    WsAction::send_text(compact("bybit/ws_pong_" + name + ".json"))};
    for (const auto& frame : frames) route.script.push_back(WsAction::send_text(frame));
    route.script.push_back(drop_after ? WsAction::drop() : WsAction::hold());
    server_.ws_route("/v5/public/" + name, std::move(route));
  }
}

std::string BybitFake::trade_frame(std::string_view rows_json, std::string_view symbol) {
  auto frame = nlohmann::ordered_json::parse(fixture("bybit/ws_publicTrade_linear.json"));
  frame["topic"] = "publicTrade." + std::string(symbol);
  frame["data"] = nlohmann::ordered_json::parse(rows_json);
  return frame.dump();
}

std::string BybitFake::envelope(std::string_view list_json) {
  auto answer = nlohmann::ordered_json::parse(fixture("bybit/rest_trades_linear.json"));
  answer["result"]["list"] = nlohmann::ordered_json::parse(list_json);
  return answer.dump();
}

}  // namespace tw::fakes
