/*
 * Serves a fake MEXC contract venue on one FakeServer. The detail route reads a mutex-guarded map
 * of listed contracts shared by shared_ptr, while funding-rate and deals get one route per listed
 * contract. make_trades appends deals to the shared tapes and broadcasts one array push to "/edge"
 * subscribers, and the deals routes read the same tapes. stream_script and stream_made_trades_only
 * each install the whole "/edge" route, answering {"method":"ping"} with the recorded pong.
 */
#include "fakes/mexc_fake.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <mutex>
#include <utility>

#include "json/json.h"

namespace tw::fakes {

namespace {

using nlohmann::json;

json recorded(std::string_view path) { return json::parse(fixture(path)); }

// The recorded answer whose "data" object names `contract`.
std::string with_contract(std::string_view path, const std::string& contract) {
  json answer = recorded(path);
  // Only an object "data" is renamed; an answer whose "data" is a list goes out as recorded.
  if (answer["data"].is_object()) answer["data"]["symbol"] = contract;
  return answer.dump();
}

constexpr size_t kDealsPage = 100;  // the most the deals path answers

// One deal in the row shape of `row` (the recorded REST deal or pushed deal).
json deal_row(json row, const MadeTrade& t) {
  // Price and size text become JSON numbers ("65000.5" gives 65000.5; text that is not JSON
  // throws); "T" is 2 for a taker sell and 1 for a buy; "t" is in ms.
  row["p"] = json::parse(t.price);
  row["v"] = json::parse(t.size);
  row["T"] = t.taker_sells ? 2 : 1;
  row["t"] = t.ts_ms;
  return row;
}

}  // namespace

struct MexcFake::Listing {
  std::mutex mutex;
  // Relisting a name overwrites its size.
  std::map<std::string, std::string> contracts;  // name -> "contractSize" JSON text ("" leaves it out)
};

MexcFake::MexcFake() : listing_(std::make_shared<Listing>()) {
  list_contract("BTC_USDT", "0.0001");
  auto listing = listing_;

  server_.route("GET", "/api/v1/contract/detail", HttpHandler([listing](const RecordedRequest& req) {
    const std::string name = req.query_param("symbol");
    std::string size;
    {
      std::lock_guard lock(listing->mutex);
      auto it = listing->contracts.find(name);
      // An unlisted contract gets a successful answer with an empty "data" list.
      if (it == listing->contracts.end()) return HttpReply::json(R"({"success":true,"code":0,"data":[]})");
      // The size is copied out so the answer is built after the lock is released.
      size = it->second;
    }
    json answer = recorded("mexc/docs_rest_contract_detail.json");
    json& row = answer["data"][0];
    row["symbol"] = name;
    // "ETH_USDT" gives baseCoin "ETH"; a name without '_' keeps the whole name.
    if (row.contains("baseCoin")) row["baseCoin"] = name.substr(0, name.find('_'));
    if (size.empty()) {
      row.erase("contractSize");
    } else {
      row["contractSize"] = json::parse(size);
    }
    return HttpReply::json(answer.dump());
  }));
  // The ticker answers any name, listed or not.
  server_.route("GET", "/api/v1/contract/ticker", HttpHandler([](const RecordedRequest& req) {
    return HttpReply::json(with_contract("mexc/docs_rest_contract_ticker.json", req.query_param("symbol")));
  }));

  stream_script({WsAction::expect_text(R"("method":"sub.deal")"), WsAction::send_text(subscribe_ack()),
                 WsAction::send_text(deal_push("BTC_USDT")), WsAction::hold()});
}

MexcFake::~MexcFake() = default;

void MexcFake::list_contract(const std::string& name, std::string contract_size) {
  {
    std::lock_guard lock(listing_->mutex);
    listing_->contracts[name] = std::move(contract_size);
  }
  // The contract name is the last path segment of these two.
  server_.route("GET", "/api/v1/contract/funding_rate/" + name,
                HttpReply::json(with_contract("mexc/docs_rest_contract_funding_rate.json", name)));
  auto tape = tape_;
  std::string symbol = name;
  // "ETH_USDT" gives "ETHUSDT", the key the deals are filed under.
  std::erase(symbol, '_');
  server_.route("GET", "/api/v1/contract/deals/" + name, HttpHandler([tape, symbol](const RecordedRequest& req) {
    json answer = recorded("mexc/docs_rest_contract_deals.json");
    // The check covers every perpetual deal, not this contract alone: once any contract has a
    // deal, the others answer an empty list instead of the recorded one.
    if (tape->market_empty(false)) return HttpReply::json(answer.dump());
    const json templ = answer["data"].at(0);
    answer["data"] = json::array();
    size_t limit = kDealsPage;
    // The limit is capped at 100: limit=20 gives 20 rows, limit=500 gives 100; non-numeric text
    // makes std::stoul throw.
    if (const std::string asked = req.query_param("limit"); !asked.empty()) limit = std::min(limit, std::stoul(asked));
    // Rows are copied from the recorded REST deal, so they carry no "i".
    for (const MadeTrade& t : tape->of(false, symbol).newest(limit)) answer["data"].push_back(deal_row(templ, t));
    return HttpReply::json(answer.dump());
  }));
}

void MexcFake::list_symbol(const std::string& symbol) { list_contract(base_of(symbol) + "_USDT", "0.0001"); }

void MexcFake::stream_script(std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  // {"method":"ping"} is answered with the recorded pong; a client silent for a minute is dropped.
  route.answer_keep_alive = [](const std::string& text) -> std::optional<std::string> {
    const json frame = json::parse(text, nullptr, false);
    if (!frame.is_object() || frame.value("method", "") != "ping") return std::nullopt;
    return pong();
  };
  route.keep_alive_within = keep_alive_within_;
  server_.ws_route("/edge", std::move(route));
}

size_t MexcFake::make_trade(bool spot, MadeTrade trade) { return make_trades(spot, {std::move(trade)}); }

size_t MexcFake::make_trades(bool spot, std::vector<MadeTrade> trades) {
  // Spot is refused before anything is recorded or sent.
  if (spot) throw std::invalid_argument("the MEXC fake makes perpetual deals only");
  if (trades.empty()) return 0;
  // Parsed once per process and copied for each call.
  static const json recorded_push = recorded("mexc/ws_contract_push_deal.json");
  const std::string contract = base_of(trades.front().symbol) + "_USDT";
  TradeTape& tape = tape_->of(false, trades.front().symbol);
  json frame = recorded_push;
  // The recorded single deal is the template for every deal in the array.
  const json templ = frame["data"];
  frame["symbol"] = contract;
  frame["data"] = json::array();
  for (MadeTrade& t : trades) {
    const MadeTrade kept = tape.add(std::move(t));
    json deal = deal_row(templ, kept);
    // Pushed deals carry their id as text under "i".
    deal["i"] = std::to_string(kept.id);
    frame["data"].push_back(std::move(deal));
    // After the loop "ts" is the last deal's time, which is also the time handed to the broadcast.
    frame["ts"] = kept.ts_ms;
  }
  // Sockets whose subscription carries "symbol":"<contract>" receive the push.
  return server_.broadcast_text_to_subscribers("/edge", "\"symbol\":\"" + contract + "\"", frame.dump(),
                                               frame["ts"].get<int64_t>());
}

void MexcFake::stream_made_trades_only() {
  WsRoute route;
  route.answer_keep_alive = [](const std::string& text) -> std::optional<std::string> {
    const json frame = json::parse(text, nullptr, false);
    if (!frame.is_object() || frame.value("method", "") != "ping") return std::nullopt;
    return pong();
  };
  route.keep_alive_within = keep_alive_within_;
  // Every "sub.deal" is acknowledged, whatever contract it names.
  route.answer = [](const std::string& text) -> std::optional<std::string> {
    const json frame = json::parse(text, nullptr, false);
    if (!frame.is_object() || frame.value("method", "") != "sub.deal") return std::nullopt;
    return subscribe_ack();
  };
  server_.ws_route("/edge", std::move(route));
}

std::string MexcFake::deal_push(const std::string& contract) {
  json frame = recorded("mexc/ws_contract_push_deal.json");
  frame["symbol"] = contract;
  return frame.dump();
}

std::string MexcFake::deal_push_array(const std::string& contract) {
  json frame = recorded("mexc/ws_contract_push_deal.json");
  frame["symbol"] = contract;
  // Live array pushes carry a trade id "i" per deal (as text); the recorded deals do not, so each gets one.
  json deals = recorded("mexc/docs_rest_contract_deals.json")["data"];
  // Consecutive text ids from a fixed start, one per recorded deal.
  int64_t id = 27'890'001;
  for (auto& deal : deals) deal["i"] = std::to_string(id++);
  frame["data"] = std::move(deals);
  return frame.dump();
}

std::string MexcFake::subscribe_ack() { return recorded("mexc/ws_contract_sub_deal_ack.json").dump(); }
std::string MexcFake::subscribe_error() { return recorded("mexc/ws_contract_sub_error.json").dump(); }
std::string MexcFake::pong() { return recorded("mexc/ws_contract_pong.json").dump(); }

}  // namespace tw::fakes
