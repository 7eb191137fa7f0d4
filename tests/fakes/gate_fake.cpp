#include "fakes/gate_fake.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tw::fakes {

namespace {

using nlohmann::json;

json recorded(std::string_view path) { return json::parse(fixture(path)); }

}  // namespace

GateFake::GateFake() {
  list_contract("BTC_USDT", "10");
  list_pair("BTC_USDT");
  server_.route("GET", "/api/v4/spot/trades", HttpHandler([](const RecordedRequest& req) {
    json answer = recorded("gate/rest_trades_spot.json");
    for (auto& row : answer) row["currency_pair"] = req.query_param("currency_pair");
    return HttpReply::json(answer.dump());
  }));
  server_.route("GET", "/api/v4/futures/usdt/trades", HttpHandler([](const RecordedRequest& req) {
    json answer = recorded("gate/docs_rest_futures_trades_usdt.json");
    for (auto& row : answer) row["contract"] = req.query_param("contract");
    return HttpReply::json(answer.dump());
  }));

  stream_script("/ws/v4/", {WsAction::expect_text("\"event\":\"subscribe\""), WsAction::send_text(subscribe_ack(true)),
                            WsAction::send_text(trades_update(true, "BTC_USDT")), WsAction::hold()});
  stream_script("/v4/ws/usdt", {WsAction::expect_text("\"event\":\"subscribe\""),
                                WsAction::send_text(subscribe_ack(false)),
                                WsAction::send_text(trades_update(false, "BTC_USDT")), WsAction::hold()});
}

GateFake::~GateFake() = default;

void GateFake::list_contract(const std::string& name, std::string quanto_multiplier) {
  server_.route("GET", "/api/v4/futures/usdt/contracts/" + name,
                HttpReply::json(contract_document(name, quanto_multiplier)));
}

void GateFake::list_pair(const std::string& name) {
  json pair = recorded("gate/docs_rest_spot_currency_pairs.json")[0];
  pair["id"] = name;
  server_.route("GET", "/api/v4/spot/currency_pairs/" + name, HttpReply::json(pair.dump()));
}

void GateFake::stream_script(const std::string& path, std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  // {"time":..,"channel":"futures.ping"} is answered with the recorded pong of its market; a client
  // silent for a minute is dropped.
  route.answer_keep_alive = [](const std::string& text) -> std::optional<std::string> {
    const json frame = json::parse(text, nullptr, false);
    if (!frame.is_object() || !frame.contains("channel")) return std::nullopt;
    if (frame["channel"] == "futures.ping") return recorded("gate/ws_futures_pong.json").dump();
    if (frame["channel"] == "spot.ping") return recorded("gate/ws_spot_pong.json").dump();
    return std::nullopt;
  };
  route.keep_alive_within = keep_alive_within_;
  server_.ws_route(path, std::move(route));
}

std::string GateFake::contract_document(const std::string& name, const std::string& quanto_multiplier) {
  json doc = recorded("gate/rest_contracts_usdt_perp.json")[0];
  const json full = recorded("gate/rest_contracts_btc_inverse_perp.json")[0];
  for (const char* key : {"funding_rate", "funding_rate_indicative", "funding_next_apply", "funding_interval",
                          "index_price", "position_size"}) {
    doc[key] = full[key];
  }
  doc["name"] = name;
  doc["quanto_multiplier"] = quanto_multiplier;
  return doc.dump();
}

std::string GateFake::trades_update(bool spot, const std::string& name) {
  json frame = recorded(spot ? "gate/ws_spot_trades_update.json" : "gate/ws_futures_trades_update.json");
  if (spot) {
    frame["result"]["currency_pair"] = name;
  } else {
    for (auto& row : frame["result"]) row["contract"] = name;
  }
  return frame.dump();
}

std::string GateFake::subscribe_ack(bool spot) {
  if (!spot) return recorded("gate/ws_futures_trades_subscribe_ack.json").dump();
  json frame = recorded("gate/ws_spot_subscribe_ack.json");  // recorded for another channel; all answer alike
  frame["channel"] = "spot.trades";
  return frame.dump();
}

}  // namespace tw::fakes
