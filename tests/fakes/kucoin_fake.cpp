#include "fakes/kucoin_fake.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <utility>

namespace tw::fakes {

namespace {

using nlohmann::json;

json recorded(std::string_view path) { return json::parse(fixture(path)); }

std::vector<WsAction> default_script(std::string match) {
  return {WsAction::send_text(KucoinFake::welcome()), WsAction::expect_text(R"("type":"subscribe")"),
          WsAction::send_text(KucoinFake::ack()), WsAction::send_text(std::move(match)), WsAction::hold()};
}

}  // namespace

struct KucoinFake::Listing {
  std::mutex mutex;
  std::set<std::string> pairs;
};

KucoinFake::KucoinFake() : listing_(std::make_shared<Listing>()) {
  list_pair("BTC-USDT");
  describe_contract("XBTUSDTM", "0.001");
  auto listing = listing_;

  spot_.route("GET", "/api/v2/symbols", HttpHandler([listing](const RecordedRequest&) {
    json answer = recorded("kucoin/docs_rest_spot_v2_symbols.json");
    const json model = answer["data"][1];
    std::lock_guard lock(listing->mutex);
    for (const std::string& name : listing->pairs) {
      json pair = model;
      pair["symbol"] = pair["name"] = name;
      answer["data"].push_back(std::move(pair));
    }
    return HttpReply::json(answer.dump());
  }));
  spot_.route("GET", "/api/v1/market/histories",
              HttpReply::json(recorded("kucoin/rest_trade_histories_spot.json").dump()));
  futures_.route("GET", "/api/v1/trade/history",
                 HttpReply::json(recorded("kucoin/rest_trade_history_perp.json").dump()));
  spot_.route("POST", "/api/v1/bullet-public", HttpReply::json(token_answer(true, spot_ws_endpoint())));
  futures_.route("POST", "/api/v1/bullet-public", HttpReply::json(token_answer(false, futures_ws_endpoint())));

  spot_stream(default_script(spot_match("BTC-USDT")));
  futures_stream(default_script(futures_match("XBTUSDTM")));
}

KucoinFake::~KucoinFake() = default;

void KucoinFake::describe_contract(const std::string& name, std::string multiplier) {
  const json funding = recorded("kucoin/rest_funding_rate_current_perp.json")["data"];
  const json prices = recorded("kucoin/ws_perp_instrument_mark_index_price.json")["data"];
  json contract = {
      {"symbol", name},
      {"tickSize", 0.1},
      {"lotSize", 1},
      {"openInterest", "8724443"},
      {"fundingFeeRate", funding["value"]},
      {"predictedFundingFeeRate", funding["predictedValue"]},
      {"fundingRateGranularity", funding["granularity"]},
      {"nextFundingRateTime", 14'400'000},
      {"markPrice", prices["markPrice"]},
      {"indexPrice", prices["indexPrice"]},
  };
  if (!multiplier.empty()) contract["multiplier"] = json::parse(multiplier);
  json answer = {{"code", "200000"}, {"data", std::move(contract)}};
  futures_.route("GET", "/api/v1/contracts/" + name, HttpReply::json(answer.dump()));
}

void KucoinFake::list_pair(const std::string& name) {
  std::lock_guard lock(listing_->mutex);
  listing_->pairs.insert(name);
}

namespace {

// {"id":..,"type":"ping"} is answered with a pong of the same id; a client silent for longer than the
// announced interval and time-out together is dropped.
std::optional<std::string> kucoin_pong(const std::string& text) {
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (!frame.is_object() || frame.value("type", "") != "ping") return std::nullopt;
  nlohmann::json pong = nlohmann::json::parse(tw::fakes::fixture("kucoin/ws_spot_pong.json"));
  pong["id"] = frame.contains("id") ? frame["id"] : nlohmann::json("");
  return pong.dump();
}

}  // namespace

void KucoinFake::spot_stream(std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  route.answer_keep_alive = kucoin_pong;
  route.keep_alive_within = std::chrono::milliseconds(18'000 + 10'000);  // the recorded spot answer's
  spot_.ws_route("/", std::move(route));
}

void KucoinFake::futures_stream(std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  route.answer_keep_alive = kucoin_pong;
  route.keep_alive_within = std::chrono::milliseconds(50'000 + 10'000);  // the recorded futures answer's
  futures_.ws_route("/endpoint", std::move(route));
}

std::string KucoinFake::spot_match(const std::string& name) {
  json frame = recorded("kucoin/ws_spot_match_message.json");
  frame["topic"] = "/market/match:" + name;
  frame["data"]["symbol"] = name;
  return frame.dump();
}

std::string KucoinFake::futures_match(const std::string& name) {
  const json legacy = recorded("kucoin/ws_perp_execution_message.json");
  const json& d = legacy["data"];
  json data = {{"symbol", name},
               {"sequence", d["sequence"]},
               {"side", d["side"]},
               {"size", d["size"]},
               {"price", d["price"].dump()},
               {"takerOrderId", d["takerOrderId"]},
               {"makerOrderId", d["makerOrderId"]},
               {"tradeId", d["tradeId"]},
               {"ts", d["time"]}};
  json frame = {{"topic", "/contractMarket/execution:" + name},
                {"type", "message"},
                {"subject", legacy["subject"]},
                {"sn", d["sequence"]},
                {"data", std::move(data)}};
  return frame.dump();
}

std::string KucoinFake::welcome() { return recorded("kucoin/ws_spot_welcome.json").dump(); }
std::string KucoinFake::ack() { return recorded("kucoin/ws_spot_subscribe_ack.json").dump(); }
std::string KucoinFake::pong() { return recorded("kucoin/ws_spot_pong.json").dump(); }

std::string KucoinFake::token_answer(bool spot, const std::string& endpoint) {
  json answer = recorded(spot ? "kucoin/ws_spot_bullet_public_response.json" : "kucoin/ws_perp_bullet_public_response.json");
  answer["data"]["instanceServers"][0]["endpoint"] = endpoint;
  return answer.dump();
}

}  // namespace tw::fakes
