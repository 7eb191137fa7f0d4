/*
 * Serves a loopback Gate on a FakeServer, building every REST and WebSocket answer from recorded
 * JSON fixtures with names rewritten to the ones asked. The REST handlers capture the shared
 * MarketTapes pointer, so trades added later by make_trades show up in the trades paths. Until a
 * market has its first made trade, its trades path answers the recording. After that, it answers
 * rows cut from the recording's first row. make_trades adds each trade to its tape and pushes a
 * rewritten recorded update to the sockets whose subscription text names the pair or contract.
 * stream_script and stream_made_trades_only replace the WebSocket routes the constructor installs.
 */
#include "fakes/gate_fake.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "json/json.h"

namespace tw::fakes {

namespace {

using nlohmann::json;

// Reads and parses the fixture on every call; json::parse throws if the fixture is not valid JSON.
json recorded(std::string_view path) { return json::parse(fixture(path)); }

// A query "limit" can only lower this: limit=50 gives 50, limit=5000 still gives 1000.
constexpr size_t kTradesPage = 1000;  // the most the trades paths answer

// {"time":..,"channel":"futures.ping"} is answered with the recorded pong of its market.
std::optional<std::string> gate_pong(const std::string& text) {
  // Parsing without exceptions turns text that is not JSON into a discarded value, which is not an
  // object, so any non-JSON frame gets no answer.
  const json frame = json::parse(text, nullptr, false);
  if (!frame.is_object() || !frame.contains("channel")) return std::nullopt;
  if (frame["channel"] == "futures.ping") return recorded("gate/ws_futures_pong.json").dump();
  if (frame["channel"] == "spot.ping") return recorded("gate/ws_spot_pong.json").dump();
  return std::nullopt;
}

// Futures rows carry the side in the size's sign: a taker sell of "3" becomes "-3", a taker buy
// stays "3".
std::string signed_size(const MadeTrade& t) { return t.taker_sells ? "-" + t.size : t.size; }

// One trade in the row shape of `row` (a recorded REST row or stream result).
std::string gate_name(std::string_view symbol) { return base_of(symbol) + "_USDT"; }

// The canonical symbol of a Gate name: BTC_USDT -> BTCUSDT.
std::string canonical_of(std::string name) {
  // Removes every underscore, so it maps only names that differ from the symbol by underscores.
  std::erase(name, '_');
  return name;
}

// Keeps the template's type for "id" and "create_time", text or number. ts_ms 1234567 gives
// create_time 1234 and create_time_ms "1234567.000000".
json spot_row(json row, const MadeTrade& t) {
  row["id"] = row["id"].is_string() ? json(std::to_string(t.id)) : json(t.id);
  row["create_time"] = row["create_time"].is_string() ? json(std::to_string(t.ts_ms / 1000)) : json(t.ts_ms / 1000);
  row["create_time_ms"] = std::to_string(t.ts_ms) + ".000000";
  row["currency_pair"] = gate_name(t.symbol);
  row["side"] = t.taker_sells ? "sell" : "buy";
  row["amount"] = t.size;
  row["price"] = t.price;
  return row;
}

// Unlike spot rows, "id" and "create_time" are always written as numbers. "create_time_ms" is set
// only when the template row has it.
json futures_row(json row, const MadeTrade& t) {
  row["id"] = t.id;
  row["create_time"] = t.ts_ms / 1000;
  if (row.contains("create_time_ms")) row["create_time_ms"] = t.ts_ms;
  row["contract"] = gate_name(t.symbol);
  row["size"] = signed_size(t);
  row["price"] = t.price;
  return row;
}

}  // namespace

// The handlers capture a copy of the tapes pointer rather than this, so they keep the tapes alive
// however long the server holds them.
GateFake::GateFake() {
  list_contract("BTC_USDT", "10");
  list_pair("BTC_USDT");
  auto tapes = tapes_;
  server_.route("GET", "/api/v4/spot/trades", HttpHandler([tapes](const RecordedRequest& req) {
    json answer = recorded("gate/rest_trades_spot.json");
    const std::string pair = req.query_param("currency_pair");
    // market_empty covers the whole spot market, so one made trade of any pair switches every
    // pair's answer from the recording to its tape, which may be empty.
    if (!tapes->market_empty(true)) {
      const json templ = answer.at(0);
      answer = json::array();
      size_t limit = kTradesPage;
      if (const std::string asked = req.query_param("limit"); !asked.empty()) limit = std::min(limit, std::stoul(asked));
      // The asked name is mapped back to the canonical symbol the tape is keyed by, so "BTC_USDT"
      // reads the "BTCUSDT" tape.
      for (const MadeTrade& t : tapes->of(true, canonical_of(pair)).newest(limit)) answer.push_back(spot_row(templ, t));
    }
    // Also applies to the recorded rows, so an answer without made trades still names the pair
    // that was asked.
    for (auto& row : answer) row["currency_pair"] = pair;
    return HttpReply::json(answer.dump());
  }));
  server_.route("GET", "/api/v4/futures/usdt/trades", HttpHandler([tapes](const RecordedRequest& req) {
    json answer = recorded("gate/docs_rest_futures_trades_usdt.json");
    const std::string contract = req.query_param("contract");
    if (!tapes->market_empty(false)) {
      const json templ = answer.at(0);
      answer = json::array();
      size_t limit = kTradesPage;
      if (const std::string asked = req.query_param("limit"); !asked.empty()) limit = std::min(limit, std::stoul(asked));
      for (const MadeTrade& t : tapes->of(false, canonical_of(contract)).newest(limit))
        answer.push_back(futures_row(templ, t));
    }
    for (auto& row : answer) row["contract"] = contract;
    return HttpReply::json(answer.dump());
  }));

  // The default scripts wait for a subscribe frame, acknowledge it, push the recorded update once
  // for BTC_USDT and then keep the socket open.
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
  // The first recorded pair, with only its "id" rewritten, serves as the document for any listed
  // name.
  json pair = recorded("gate/docs_rest_spot_currency_pairs.json")[0];
  pair["id"] = name;
  server_.route("GET", "/api/v4/spot/currency_pairs/" + name, HttpReply::json(pair.dump()));
}

void GateFake::list_symbol(const std::string& symbol) {
  // Both names come from gate_name, which appends "_USDT" to base_of(symbol).
  list_contract(gate_name(symbol), "10");
  list_pair(gate_name(symbol));
}

void GateFake::stream_script(const std::string& path, std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  // A client silent for a minute is dropped.
  route.answer_keep_alive = gate_pong;
  route.keep_alive_within = keep_alive_within_;
  server_.ws_route(path, std::move(route));
}

size_t GateFake::make_trade(bool spot, MadeTrade trade) { return make_trades(spot, {std::move(trade)}); }

size_t GateFake::make_trades(bool spot, std::vector<MadeTrade> trades) {
  if (trades.empty()) return 0;
  // These are static, so each fixture is parsed once per process and shared by every GateFake.
  static const json recorded_spot = recorded("gate/ws_spot_trades_update.json");
  static const json recorded_futures = recorded("gate/ws_futures_trades_update.json");
  // The Gate name, tape and channel are all taken from the first trade, so trades naming another
  // symbol would still be filed and pushed under it.
  const std::string name = gate_name(trades.front().symbol);
  TradeTape& tape = tapes_->of(spot, trades.front().symbol);
  const std::string path = spot ? "/ws/v4/" : "/v4/ws/usdt";
  // Subscribers are matched on this text, which a subscribe frame holds when its payload names
  // exactly this one pair or contract.
  const std::string channel = "\"payload\":[\"" + name + "\"]";
  size_t reached = 0;
  if (spot) {
    // A spot update carries one trade.
    for (MadeTrade& t : trades) {
      const MadeTrade kept = tape.add(std::move(t));
      json frame = recorded_spot;
      frame["time"] = kept.ts_ms / 1000;
      frame["time_ms"] = kept.ts_ms;
      frame["result"] = spot_row(frame["result"], kept);
      // The pushed spot update writes create_time_ms with four zero decimals, where spot_row wrote
      // six.
      frame["result"]["create_time_ms"] = std::to_string(kept.ts_ms) + ".0000";
      // Only the count of the last push is answered, since every spot trade goes out as its own
      // frame.
      reached = server_.broadcast_text_to_subscribers(path, channel, frame.dump(), kept.ts_ms);
    }
    return reached;
  }
  json frame = recorded_futures;
  const json templ = frame["result"].at(0);
  frame["result"] = json::array();
  for (MadeTrade& t : trades) {
    const MadeTrade kept = tape.add(std::move(t));
    frame["time"] = kept.ts_ms / 1000;
    frame["time_ms"] = kept.ts_ms;
    frame["result"].push_back(futures_row(templ, kept));
  }
  // The frame's time is that of the last trade in `trades`, since each pass overwrites it.
  return server_.broadcast_text_to_subscribers(path, channel, frame.dump(), frame["time_ms"].get<int64_t>());
}

void GateFake::stream_made_trades_only() {
  // Replaces both routes with ones that have no script. They answer each subscribe frame with the
  // ack and stay silent otherwise, so only made trades are pushed.
  for (bool spot : {true, false}) {
    WsRoute route;
    route.answer_keep_alive = gate_pong;
    route.keep_alive_within = keep_alive_within_;
    route.answer = [spot](const std::string& text) -> std::optional<std::string> {
      const json frame = json::parse(text, nullptr, false);
      // value() falls back to an empty string when "event" is missing, so such frames get no
      // answer.
      if (!frame.is_object() || frame.value("event", "") != "subscribe") return std::nullopt;
      return subscribe_ack(spot);
    };
    server_.ws_route(spot ? "/ws/v4/" : "/v4/ws/usdt", std::move(route));
  }
}

std::string GateFake::contract_document(const std::string& name, const std::string& quanto_multiplier) {
  // Only the funding and position members come from the full contract. Everything else, including
  // the settle fields, stays as in the USDT recording.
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
    // The futures update lists several rows, and each one is renamed.
    for (auto& row : frame["result"]) row["contract"] = name;
  }
  return frame.dump();
}

std::string GateFake::subscribe_ack(bool spot) {
  if (!spot) return recorded("gate/ws_futures_trades_subscribe_ack.json").dump();
  // The spot ack is re-labelled as the trades channel.
  json frame = recorded("gate/ws_spot_subscribe_ack.json");  // recorded for another channel; all answer alike
  frame["channel"] = "spot.trades";
  return frame.dump();
}

}  // namespace tw::fakes
