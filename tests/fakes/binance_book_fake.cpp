/*
 * Builds Binance USD-M order-book and liquidation payloads from recorded fixtures and routes them
 * on a FakeServer. Each answer or frame starts from the recorded JSON and overwrites only the
 * fields a test controls, so every other field keeps its recorded shape. The set_ methods register
 * the REST answer or WebSocket route for each endpoint.
 */
#include "fakes/binance_book_fake.h"
#include "json/json.h"

namespace tw::fakes {

namespace {

nlohmann::json levels_json(const DepthLevels& levels) {
  nlohmann::json out = nlohmann::json::array();
  // Each level becomes a two-text array: {{"100.0","1"}} yields [["100.0","1"]].
  for (const auto& [price, qty] : levels) out.push_back({price, qty});
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Only ASCII capitals change; the stream name uses the lowercase symbol, so BTCUSDT gives
  // btcusdt@depth@100ms.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

BinanceBookFake::BinanceBookFake() {
  // A one-level book, so tests that never set a snapshot still get a usable answer.
  set_snapshot(HttpReply::json(depth_snapshot(100, {{"100.0", "1"}}, {{"101.0", "1"}})));
}

std::string BinanceBookFake::depth_snapshot(int64_t last_update_id, const DepthLevels& bids, const DepthLevels& asks) {
  // Parsed again on every call, unlike the stream templates, which are parsed once and copied.
  nlohmann::json book = nlohmann::json::parse(fixture("binance/rest_orderbook_usdm.json"));
  book["lastUpdateId"] = last_update_id;
  book["bids"] = levels_json(bids);
  book["asks"] = levels_json(asks);
  return book.dump();
}

std::string BinanceBookFake::depth_frame(std::string_view symbol, int64_t first_id, int64_t final_id,
                                         int64_t prev_final_id, const DepthLevels& bids, const DepthLevels& asks) {
  static const nlohmann::json templ = nlohmann::json::parse(fixture("binance/ws_usdm_depthUpdate.json"));
  nlohmann::json event = templ;
  event["s"] = std::string(symbol);
  event["U"] = first_id;
  event["u"] = final_id;
  event["pu"] = prev_final_id;
  event["b"] = levels_json(bids);
  event["a"] = levels_json(asks);
  return nlohmann::json{{"stream", lower(symbol) + "@depth@100ms"}, {"data", std::move(event)}}.dump();
}

std::string BinanceBookFake::force_order_frame(std::string_view order_json) {
  static const nlohmann::json templ = nlohmann::json::parse(fixture("binance/ws_usdm_forceOrder_arr.json"));
  nlohmann::json event = templ;
  const nlohmann::json overrides = nlohmann::json::parse(order_json);
  for (const auto& [key, value] : overrides.items()) {
    // A null value removes that member from the order; any other value replaces or adds it.
    if (value.is_null()) event["o"].erase(key);
    else event["o"][key] = value;
  }
  return nlohmann::json{{"stream", "!forceOrder@arr"}, {"data", std::move(event)}}.dump();
}

void BinanceBookFake::set_snapshot(HttpReply reply) { server_.route("GET", "/fapi/v1/depth", std::move(reply)); }

void BinanceBookFake::set_depth_stream(WsRoute route) { server_.ws_route("/public/stream", std::move(route)); }

void BinanceBookFake::set_force_stream(WsRoute route) { server_.ws_route("/market/stream", std::move(route)); }

}  // namespace tw::fakes
