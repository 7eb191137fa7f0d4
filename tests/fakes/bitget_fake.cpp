#include "fakes/bitget_fake.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <utility>

namespace tw::fakes {

namespace {

using nlohmann::json;

json recorded(std::string_view path) { return json::parse(fixture(path)); }

// The recorded answer with every row's "symbol" set to the one asked for.
std::string with_symbol(std::string_view path, const std::string& symbol) {
  json answer = recorded(path);
  for (auto& row : answer["data"]) {
    if (row.is_object() && row.contains("symbol")) row["symbol"] = symbol;
  }
  return answer.dump();
}

std::string no_rows() { return R"({"code":"00000","data":[],"msg":"success","requestTime":1695793701269})"; }

}  // namespace

struct BitgetFake::Listing {
  std::mutex mutex;
  std::set<std::string> symbols;
};

BitgetFake::BitgetFake() : listing_(std::make_shared<Listing>()) {
  list("BTCUSDT");
  auto listing = listing_;
  auto listed = [listing](const std::string& symbol) {
    std::lock_guard lock(listing->mutex);
    return listing->symbols.contains(symbol);
  };
  auto metadata = [listed](std::string_view path) {
    return HttpHandler([listed, path](const RecordedRequest& req) {
      const std::string symbol = req.query_param("symbol");
      if (!listed(symbol)) return HttpReply::json(no_rows());
      return HttpReply::json(with_symbol(path, symbol));
    });
  };
  server_.route("GET", "/api/v2/spot/public/symbols", metadata("bitget/docs_rest_spot_public_symbols.json"));
  server_.route("GET", "/api/v2/mix/market/contracts", metadata("bitget/docs_rest_mix_contracts_linear.json"));
  server_.route("GET", "/api/v2/spot/market/fills", HttpHandler([](const RecordedRequest& req) {
    return HttpReply::json(with_symbol("bitget/rest_trades_spot.json", req.query_param("symbol")));
  }));
  server_.route("GET", "/api/v2/mix/market/fills", HttpHandler([](const RecordedRequest& req) {
    return HttpReply::json(with_symbol("bitget/docs_rest_mix_fills_linear.json", req.query_param("symbol")));
  }));
  // The recorded ticker is of a coin-margined contract; the USDT-FUTURES answer has the same shape.
  server_.route("GET", "/api/v2/mix/market/ticker", HttpHandler([](const RecordedRequest& req) {
    return HttpReply::json(with_symbol("bitget/docs_rest_mix_ticker_inverse.json", req.query_param("symbol")));
  }));

  stream_script({WsAction::expect_text("\"op\":\"subscribe\""), WsAction::send_text(subscribe_ack()),
                 WsAction::send_text(trade_push("snapshot")), WsAction::send_text(trade_push("update")),
                 WsAction::hold()});
}

BitgetFake::~BitgetFake() = default;

void BitgetFake::list(std::string symbol) {
  std::lock_guard lock(listing_->mutex);
  listing_->symbols.insert(std::move(symbol));
}

void BitgetFake::stream_script(std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  route.answer_text_ping = true;
  server_.ws_route("/v2/ws/public", std::move(route));
}

std::string BitgetFake::trade_push(const std::string& action, const std::string& symbol) {
  json frame = recorded("bitget/ws_futures_trade_push.json");
  frame["action"] = action;
  frame["arg"]["instId"] = symbol;
  return frame.dump();
}

std::string BitgetFake::subscribe_ack() { return recorded("bitget/ws_futures_trade_subscribe_ack.json").dump(); }

}  // namespace tw::fakes
