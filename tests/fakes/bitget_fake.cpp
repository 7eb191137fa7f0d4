/*
 * Serves a loopback Bitget from the recorded payloads. The symbols and contracts paths answer only
 * for listed symbols, and the ticker answers for any symbol. Each fills path answers the recorded
 * rows until a trade is made on its market, then the rows of each symbol's tape. Made trades go
 * onto the shared MarketTapes and, as a rewritten recorded push, to the sockets whose subscription
 * names that symbol and market. The route handlers capture the listing and the tapes by shared
 * pointer, and a mutex guards the listing, which handlers read while list() adds to it.
 */
#include "fakes/bitget_fake.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "json/json.h"

namespace tw::fakes {

namespace {

using nlohmann::json;

json recorded(std::string_view path) { return json::parse(fixture(path)); }

// The recorded answer with every row's "symbol" set to the one asked for.
std::string with_symbol(std::string_view path, const std::string& symbol) {
  json answer = recorded(path);
  for (auto& row : answer["data"]) {
    // Only object rows that already carry "symbol" are rewritten; other rows keep their recorded
    // shape.
    if (row.is_object() && row.contains("symbol")) row["symbol"] = symbol;
  }
  return answer.dump();
}

// The answer for an unlisted symbol: the recorded envelope with an empty "data" array.
std::string no_rows() { return R"({"code":"00000","data":[],"msg":"success","requestTime":1695793701269})"; }

constexpr size_t kFillsPage = 100;  // the most the "fills" paths answer

// One trade in the row shape of `row` (a recorded fills row or push row); the recorded spot fills
// write the side capitalised ("Buy"), the pushes and the futures fills in lower case.
json trade_row(json row, const MadeTrade& t, bool capital_side) {
  row["tradeId"] = std::to_string(t.id);
  row["price"] = t.price;
  row["size"] = t.size;
  row["side"] = capital_side ? (t.taker_sells ? "Sell" : "Buy") : (t.taker_sells ? "sell" : "buy");
  row["ts"] = std::to_string(t.ts_ms);
  return row;
}

// The latest trades of the tape in the recorded answer's shape.
HttpHandler fills(std::shared_ptr<MarketTapes> tapes, bool spot, std::string recorded_path) {
  return [tapes, spot, recorded_path](const RecordedRequest& req) {
    // The switch is per market, not per symbol: once any futures trade was made, every futures
    // symbol is answered from its own tape rather than from the recording.
    const std::string symbol = req.query_param("symbol");
    if (tapes->market_empty(spot)) return HttpReply::json(with_symbol(recorded_path, symbol));
    json answer = recorded(recorded_path);
    // The first recorded row is the template for every answered row, so the recording must hold at
    // least one row or at() throws.
    const json templ = answer["data"].at(0);
    // The template's casing decides the casing written: a recorded "Buy" makes rows say
    // "Buy"/"Sell", and anything else makes them lower case.
    const bool capital = templ.value("side", "").starts_with('B') || templ.value("side", "").starts_with('S');
    answer["data"] = json::array();
    size_t limit = kFillsPage;
    // An asked limit can only lower the page: limit=500 still answers at most 100 rows, and
    // limit=20 at most 20.
    if (const std::string asked = req.query_param("limit"); !asked.empty()) limit = std::min(limit, std::stoul(asked));
    for (const MadeTrade& t : tapes->of(spot, symbol).newest(limit)) {
      json row = trade_row(templ, t, capital);
      // Rows whose template carries "symbol" get the asked name; rows without the key stay without
      // it.
      if (row.contains("symbol")) row["symbol"] = symbol;
      answer["data"].push_back(std::move(row));
    }
    return HttpReply::json(answer.dump());
  };
}

}  // namespace

// The symbols known to the metadata paths; the mutex is needed because handlers read the set while
// list() writes it.
struct BitgetFake::Listing {
  std::mutex mutex;
  std::set<std::string> symbols;
};

// BTCUSDT is listed from the start, the same symbol that the default stream's recorded pushes
// name.
BitgetFake::BitgetFake() : listing_(std::make_shared<Listing>()) {
  list("BTCUSDT");
  // The handlers capture a copy of the shared listing, not this object, so symbols listed later
  // are seen by them.
  auto listing = listing_;
  auto listed = [listing](const std::string& symbol) {
    std::lock_guard lock(listing->mutex);
    return listing->symbols.contains(symbol);
  };
  // Builds one metadata handler per recorded path: unlisted symbols get no_rows(), and listed ones
  // get the recording under their own name.
  auto metadata = [listed](std::string_view path) {
    return HttpHandler([listed, path](const RecordedRequest& req) {
      const std::string symbol = req.query_param("symbol");
      if (!listed(symbol)) return HttpReply::json(no_rows());
      return HttpReply::json(with_symbol(path, symbol));
    });
  };
  server_.route("GET", "/api/v2/spot/public/symbols", metadata("bitget/docs_rest_spot_public_symbols.json"));
  server_.route("GET", "/api/v2/mix/market/contracts", metadata("bitget/docs_rest_mix_contracts_linear.json"));
  server_.route("GET", "/api/v2/spot/market/fills", fills(tapes_, true, "bitget/rest_trades_spot.json"));
  server_.route("GET", "/api/v2/mix/market/fills", fills(tapes_, false, "bitget/docs_rest_mix_fills_linear.json"));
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

size_t BitgetFake::make_trade(bool spot, MadeTrade trade) { return make_trades(spot, {std::move(trade)}); }

size_t BitgetFake::make_trades(bool spot, std::vector<MadeTrade> trades) {
  // An empty batch reaches no socket and leaves the tapes as they were.
  if (trades.empty()) return 0;
  // The two recorded pushes are parsed once; each call edits a copy.
  static const json recorded_spot = recorded("bitget/ws_spot_trade_push.json");
  static const json recorded_futures = recorded("bitget/ws_futures_trade_push.json");
  // Every trade goes to the first trade's symbol and tape; the symbols of later trades are not
  // read for routing.
  const std::string symbol = trades.front().symbol;
  TradeTape& tape = tapes_->of(spot, symbol);
  json frame = spot ? recorded_spot : recorded_futures;
  const json templ = frame["data"].at(0);
  frame["action"] = "update";
  frame["arg"]["instId"] = symbol;
  frame["data"] = json::array();
  // made_ms ends as the last kept trade's time, and that time goes with the broadcast.
  int64_t made_ms = 0;
  for (MadeTrade& t : trades) {
    const MadeTrade kept = tape.add(std::move(t));
    made_ms = kept.ts_ms;
    frame["data"].push_back(trade_row(templ, kept, false));
  }
  // Subscribers are picked by this text inside their subscription, for ETHUSDT on futures
  // "instId":"ETHUSDT","instType":"USDT-FUTURES". The closing quote keeps it from matching a
  // longer name that starts with ETHUSDT, and the keys must appear in this order.
  const std::string channel = "\"instId\":\"" + symbol + R"(","instType":")" + (spot ? "SPOT" : "USDT-FUTURES") + "\"";
  return server_.broadcast_text_to_subscribers("/v2/ws/public", channel, frame.dump(), made_ms);
}

void BitgetFake::stream_made_trades_only() {
  WsRoute route;
  route.answer_text_ping = true;
  route.answer = [](const std::string& text) -> std::optional<std::string> {
    // Parsed without exceptions, so a text that is not JSON becomes a discarded value and gets no
    // answer.
    const json asked = json::parse(text, nullptr, false);
    // Anything but a subscribe with at least one arg is left unanswered.
    if (!asked.is_object() || asked.value("op", "") != "subscribe" || !asked["args"].is_array() || asked["args"].empty())
      return std::nullopt;
    json ack = recorded("bitget/ws_futures_trade_subscribe_ack.json");
    // The ack names the first arg asked, whatever arg the recording named.
    ack["arg"] = asked["args"][0];
    return ack.dump();
  };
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
