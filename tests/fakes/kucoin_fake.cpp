/*
 * Serves a fake KuCoin on two FakeServers, spot and futures, whose REST routes answer recorded
 * fixture payloads with names rewritten and whose WebSocket routes run scripts and answer pings.
 * Listed pairs live in a mutex-guarded set held by shared_ptr, so the symbols route sees pairs
 * listed after construction, while each described contract gets a fixed route of its own.
 * make_trades appends to the shared MarketTapes and broadcasts one match frame per trade, and the
 * history routes read those same tapes. The stream methods install a whole route for their path.
 */
#include "fakes/kucoin_fake.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "json/json.h"

namespace tw::fakes {

namespace {

using nlohmann::json;

// Parses the fixture anew on every call; malformed fixture text makes json::parse throw.
json recorded(std::string_view path) { return json::parse(fixture(path)); }

// Order matters: welcome, then wait for a text containing "type":"subscribe", then the ack, then
// `match`, then hold. The match is fixed when the script is built, so a client subscribing to
// another name still gets it.
std::vector<WsAction> default_script(std::string match) {
  return {WsAction::send_text(KucoinFake::welcome()), WsAction::expect_text(R"("type":"subscribe")"),
          WsAction::send_text(KucoinFake::ack()), WsAction::send_text(std::move(match)), WsAction::hold()};
}

constexpr size_t kHistoryPage = 100;  // the trade histories answer the latest 100

// Milliseconds to nanoseconds, e.g. 1'500 ms gives 1'500'000'000 ns; an int64 holds the result for
// ms values up to about 9.2e12.
int64_t ns_of(int64_t ms) { return ms * 1'000'000; }

// The KuCoin names of a canonical symbol: the pair BTC-USDT and the contract XBTUSDTM (BTC is XBT there).
std::string pair_name(std::string_view symbol) { return base_of(symbol) + "-USDT"; }
// Only a base of BTC is renamed to XBT; any other base keeps its name before "USDTM".
std::string contract_name(std::string_view symbol) {
  const std::string base = base_of(symbol);
  return (base == "BTC" ? "XBT" : base) + "USDTM";
}
std::string name_of(bool spot, std::string_view symbol) { return spot ? pair_name(symbol) : contract_name(symbol); }
// The canonical symbol of a pair or contract name: BTC-USDT, XBTUSDTM -> BTCUSDT.
std::string canonical_of(bool spot, std::string name) {
  // Spot drops every '-', so "BTC-USDT" gives "BTCUSDT".
  if (spot) {
    std::erase(name, '-');
    return name;
  }
  // Futures drops one trailing 'M' and then a leading XBT becomes BTC: "XBTUSDTM" gives "XBTUSDT"
  // and then "BTCUSDT".
  if (name.ends_with('M')) name.pop_back();
  return name.starts_with("XBT") ? "BTC" + name.substr(3) : name;
}

// KuCoin's spot trade ids are 24 hexadecimal digits; a made trade's is its number written so.
std::string spot_trade_id(int64_t id) {
  char text[32];
  // Zero-padded lowercase hex, e.g. 255 gives 22 zeros then "ff"; a non-negative int64 needs at
  // most 16 hex digits, so the text is always 24 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%024llx", static_cast<long long>(id));
  return text;
}

// The latest trades of one market from the tape, in the recorded history answer's shape.
HttpHandler histories(std::shared_ptr<MarketTapes> tapes, bool spot) {
  // The handler holds the shared tapes, so trades made after the route is installed show up in its
  // answers.
  return [tapes, spot](const RecordedRequest& req) {
    json answer = recorded(spot ? "kucoin/rest_trade_histories_spot.json" : "kucoin/rest_trade_history_perp.json");
    // Until the market has any trade, the recorded answer goes out unchanged whatever name was
    // asked.
    if (tapes->market_empty(spot)) return HttpReply::json(answer.dump());
    // The first recorded row is the template each tape row is copied from; at(0) throws if the
    // recorded "data" is empty.
    const json templ = answer["data"].at(0);
    answer["data"] = json::array();
    const std::string name = req.query_param("symbol");
    const std::string symbol = canonical_of(spot, name);
    // Only names that map back to themselves are answered: on futures "XBTUSDTM" round-trips, but
    // "BTCUSDTM" gives BTCUSDT and then XBTUSDTM, so it gets an empty "data".
    if (name == name_of(spot, symbol)) {
      for (const MadeTrade& t : tapes->of(spot, symbol).newest(kHistoryPage)) {
        json row = templ;
        row["price"] = t.price;
        row["side"] = t.taker_sells ? "sell" : "buy";
        // Spot rows keep sequence and size as text with "time" in ns; futures rows use a numeric
        // sequence, a text tradeId, size parsed into a JSON number and "ts" in ns.
        if (spot) {
          row["sequence"] = std::to_string(t.id);
          row["size"] = t.size;
          row["time"] = ns_of(t.ts_ms);
        } else {
          row["sequence"] = t.id;
          row["tradeId"] = std::to_string(t.id);
          row["size"] = json::parse(t.size);
          row["ts"] = ns_of(t.ts_ms);
        }
        answer["data"].push_back(std::move(row));
      }
    }
    return HttpReply::json(answer.dump());
  };
}

}  // namespace

// Shared between the fake and the symbols handler; the mutex guards the set against list_pair
// calls made while the handler reads it, and the set lists a duplicate name once.
struct KucoinFake::Listing {
  std::mutex mutex;
  std::set<std::string> pairs;
};

KucoinFake::KucoinFake() : listing_(std::make_shared<Listing>()) {
  list_pair("BTC-USDT");
  describe_contract("XBTUSDTM", "0.001");
  // The handler holds its own shared_ptr so the Listing stays alive as long as the route does.
  auto listing = listing_;

  spot_.route("GET", "/api/v2/symbols", HttpHandler([listing](const RecordedRequest&) {
    json answer = recorded("kucoin/docs_rest_spot_v2_symbols.json");
    // Recorded entry 1 is the model for every listed pair, appended after the recorded pairs with
    // "symbol" and "name" both set to the listed name.
    const json model = answer["data"][1];
    std::lock_guard lock(listing->mutex);
    for (const std::string& name : listing->pairs) {
      json pair = model;
      pair["symbol"] = pair["name"] = name;
      answer["data"].push_back(std::move(pair));
    }
    return HttpReply::json(answer.dump());
  }));
  spot_.route("GET", "/api/v1/market/histories", histories(tapes_, true));
  futures_.route("GET", "/api/v1/trade/history", histories(tapes_, false));
  // The token answers are built once here, with endpoints taken from the servers' URLs at
  // construction.
  spot_.route("POST", "/api/v1/bullet-public", HttpReply::json(token_answer(true, spot_ws_endpoint())));
  futures_.route("POST", "/api/v1/bullet-public", HttpReply::json(token_answer(false, futures_ws_endpoint())));

  spot_stream(default_script(spot_match("BTC-USDT")));
  futures_stream(default_script(futures_match("XBTUSDTM")));
}

KucoinFake::~KucoinFake() = default;

// The contract's tick size, lot size, open interest and next funding time are fixed values;
// funding and mark/index prices come from their recorded payloads.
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
  // "0.001" becomes a JSON number, an empty text leaves "multiplier" out, and text that is not
  // JSON makes json::parse throw.
  if (!multiplier.empty()) contract["multiplier"] = json::parse(multiplier);
  json answer = {{"code", "200000"}, {"data", std::move(contract)}};
  futures_.route("GET", "/api/v1/contracts/" + name, HttpReply::json(answer.dump()));
}

void KucoinFake::list_pair(const std::string& name) {
  std::lock_guard lock(listing_->mutex);
  listing_->pairs.insert(name);
}

// Lists both markets of one symbol: for BTCUSDT the contract XBTUSDTM with multiplier 0.001 and
// the pair BTC-USDT.
void KucoinFake::list_symbol(const std::string& symbol) {
  describe_contract(contract_name(symbol), "0.001");
  list_pair(pair_name(symbol));
}

namespace {

// {"id":..,"type":"ping"} is answered with a pong of the same id; a client silent for longer than the
// announced interval and time-out together is dropped.
std::optional<std::string> kucoin_pong(const std::string& text) {
  // Parsing without exceptions turns bad text into a discarded value, which is not an object and
  // so gets no pong.
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (!frame.is_object() || frame.value("type", "") != "ping") return std::nullopt;
  nlohmann::json pong = nlohmann::json::parse(tw::fakes::fixture("kucoin/ws_spot_pong.json"));
  // The pong echoes the ping's id, or an empty string when the ping has none.
  pong["id"] = frame.contains("id") ? frame["id"] : nlohmann::json("");
  return pong.dump();
}

}  // namespace

void KucoinFake::spot_stream(std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  route.answer_keep_alive = kucoin_pong;
  // 28 s in all before a silent client is dropped.
  route.keep_alive_within = std::chrono::milliseconds(18'000 + 10'000);  // the recorded spot answer's
  spot_.ws_route("/", std::move(route));
}

void KucoinFake::futures_stream(std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  route.answer_keep_alive = kucoin_pong;
  // 60 s in all before a silent client is dropped.
  route.keep_alive_within = std::chrono::milliseconds(50'000 + 10'000);  // the recorded futures answer's
  futures_.ws_route("/endpoint", std::move(route));
}

size_t KucoinFake::make_trade(bool spot, MadeTrade trade) { return make_trades(spot, {std::move(trade)}); }

size_t KucoinFake::make_trades(bool spot, std::vector<MadeTrade> trades) {
  // An empty batch reaches nobody and leaves the tape untouched.
  if (trades.empty()) return 0;
  // The name and tape come from the first trade only, so every trade is filed under that symbol.
  const std::string name = name_of(spot, trades.front().symbol);
  TradeTape& tape = tapes_->of(spot, trades.front().symbol);
  // The recorded message of each name, read once: a flood makes thousands a second.
  static std::mutex templates_mutex;
  // Shared by every KucoinFake and keyed by market and name; a copy is taken under the lock so
  // frames are built after it is released.
  static std::map<std::pair<bool, std::string>, json> templates;
  json templ;
  {
    std::lock_guard lock(templates_mutex);
    auto [it, added] = templates.try_emplace({spot, name});
    if (added) it->second = json::parse(spot ? spot_match(name) : futures_match(name));
    templ = it->second;
  }
  // The subscription text a socket must carry to be sent this frame, ending with the name's
  // closing quote.
  const std::string topic = std::string(spot ? R"("topic":"/market/match:)" : R"("topic":"/contractMarket/execution:)") + name + "\"";
  size_t reached = 0;
  // A match message carries one trade.
  for (MadeTrade& t : trades) {
    // Frames are built from what the tape returns, so pushes and history rows carry the same
    // values.
    const MadeTrade kept = tape.add(std::move(t));
    json frame = templ;
    json& data = frame["data"];
    data["side"] = kept.taker_sells ? "sell" : "buy";
    data["price"] = kept.price;
    if (spot) {
      data["sequence"] = std::to_string(kept.id);
      data["size"] = kept.size;
      data["tradeId"] = spot_trade_id(kept.id);
      data["time"] = std::to_string(ns_of(kept.ts_ms));
    } else {
      data["sequence"] = kept.id;
      // Futures frames also carry "sn" equal to the trade's id.
      frame["sn"] = kept.id;
      data["size"] = json::parse(kept.size);
      data["tradeId"] = std::to_string(kept.id);
      data["ts"] = ns_of(kept.ts_ms);
    }
    // Each trade is its own frame at its own ts_ms; `reached` is overwritten, so the answer is the
    // count of the last broadcast.
    reached = server_of(spot).broadcast_text_to_subscribers(spot ? "/" : "/endpoint", topic, frame.dump(), kept.ts_ms);
  }
  return reached;
}

void KucoinFake::stream_made_trades_only() {
  for (bool spot : {true, false}) {
    WsRoute route;
    // Only the welcome is scripted; subscriptions are answered by `route.answer` below, pings by
    // kucoin_pong.
    route.script = {WsAction::send_text(welcome()), WsAction::hold()};
    route.answer_keep_alive = kucoin_pong;
    route.keep_alive_within = std::chrono::milliseconds(spot ? 18'000 + 10'000 : 50'000 + 10'000);
    route.answer = [](const std::string& text) -> std::optional<std::string> {
      const json asked = json::parse(text, nullptr, false);
      if (!asked.is_object() || asked.value("type", "") != "subscribe") return std::nullopt;
      // The recorded spot ack serves both markets, with the subscription's id echoed or an empty
      // string.
      json ack = recorded("kucoin/ws_spot_subscribe_ack.json");
      ack["id"] = asked.contains("id") ? asked["id"] : json("");
      return ack.dump();
    };
    server_of(spot).ws_route(spot ? "/" : "/endpoint", std::move(route));
  }
}

std::string KucoinFake::spot_match(const std::string& name) {
  // Only the topic and data.symbol are rewritten; every other value stays as recorded.
  json frame = recorded("kucoin/ws_spot_match_message.json");
  frame["topic"] = "/market/match:" + name;
  frame["data"]["symbol"] = name;
  return frame.dump();
}

std::string KucoinFake::futures_match(const std::string& name) {
  // The frame is assembled from the legacy example's values; d["price"].dump() turns a numeric
  // recorded price such as 1234.5 into the text "1234.5", and "ts" takes the legacy "time".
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
  // Only the first instance server's endpoint is replaced; the rest of the recorded answer is
  // kept.
  answer["data"]["instanceServers"][0]["endpoint"] = endpoint;
  return answer.dump();
}

}  // namespace tw::fakes
