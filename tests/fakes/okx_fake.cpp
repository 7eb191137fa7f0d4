/*
 * Serves a loopback OKX from recorded payloads: each REST route parses a recorded answer, rewrites
 * its instrument ids to the ones asked for, and for instruments answers OKX's empty error unless
 * the id is listed. The listing and the trade tapes sit behind shared pointers, and the route
 * lambdas capture copies of those pointers, so listings and trades added after construction reach
 * them. make_trades records trades on a tape and pushes them to subscribers. When
 * tapes->all_empty() is false, the trades route builds its answer from the tapes instead of the
 * recording. stream_script and stream_made_trades_only each replace the one WebSocket route.
 */
#include "fakes/okx_fake.h"

#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <utility>
#include <vector>

#include "json/json.h"

namespace tw::fakes {

namespace {

using nlohmann::json;

// The fixture text goes through nlohmann's throwing parse, so a fixture that is not JSON throws
// inside the handler that asked for it.
json recorded(std::string_view path) { return json::parse(fixture(path)); }

// Every "instId" of the recorded answer's rows becomes `inst_id`.
std::string with_inst(std::string_view path, const std::string& inst_id) {
  // Rows that are not objects, or that have no "instId", are left exactly as recorded.
  json answer = recorded(path);
  for (auto& row : answer["data"]) {
    if (row.is_object() && row.contains("instId")) row["instId"] = inst_id;
  }
  return answer.dump();
}

// Used for unlisted instruments: the "data" array is empty, and the code and message are OKX's
// answer for an unknown instrument id.
std::string empty_answer() { return R"({"code":"51001","data":[],"msg":"Instrument ID does not exist"})"; }

// One trade in the row shape of `templ` (a recorded REST or push row).
json trade_row(json row, const std::string& inst_id, const MadeTrade& t) {
  row["instId"] = inst_id;
  row["tradeId"] = std::to_string(t.id);
  row["px"] = t.price;
  row["sz"] = t.size;
  row["side"] = t.taker_sells ? "sell" : "buy";
  row["ts"] = std::to_string(t.ts_ms);
  return row;
}

constexpr size_t kTradesPage = 500;  // the most "/api/v5/market/trades" answers

}  // namespace

// The mutex guards all three containers, because tests list instruments while the server thread
// reads them. In spots only the presence of a key matters. tickers keeps duplicates and insertion
// order.
struct OkxFake::Listing {
  std::mutex mutex;
  std::map<std::string, std::string> swaps;  // inst id -> ctVal text
  std::map<std::string, bool> spots;
  std::vector<std::string> tickers;  // extra swap ticker ids
};

OkxFake::OkxFake() : listing_(std::make_shared<Listing>()) {
  list_swap("BTC-USDT-SWAP", "0.01");
  list_spot("BTC-USDT");
  // This copy of the pointer is what the instruments and tickers lambdas capture.
  auto listing = listing_;

  // The recorded instruments answer is a spot one; a swap answer is the same row with the contract
  // fields of a swap set.
  server_.route("GET", "/api/v5/public/instruments", HttpHandler([listing](const RecordedRequest& req) {
    const std::string inst_id = req.query_param("instId");
    const bool swap = req.query_param("instType") == "SWAP";
    std::lock_guard lock(listing->mutex);
    json answer = recorded("okx/docs_rest_instruments_spot.json");
    json& row = answer["data"][0];
    row["instId"] = inst_id;
    // The base currency is the text before the first '-': "ETH-USDT-SWAP" gives "ETH". An id with
    // no '-' is used whole.
    row["baseCcy"] = inst_id.substr(0, inst_id.find('-'));
    if (swap) {
      auto it = listing->swaps.find(inst_id);
      if (it == listing->swaps.end()) return HttpReply::json(empty_answer());
      row["instType"] = "SWAP";
      row["ctVal"] = it->second;
      row["ctType"] = "linear";
      row["lotSz"] = "0.01";
    } else if (!listing->spots.contains(inst_id)) {
      return HttpReply::json(empty_answer());
    }
    return HttpReply::json(answer.dump());
  }));
  auto tapes = tapes_;
  server_.route("GET", "/api/v5/market/trades", HttpHandler([tapes](const RecordedRequest& req) {
    const std::string inst_id = req.query_param("instId");
    // With no trades made yet, every instrument gets the recorded rows under its own id, and
    // "limit" is ignored.
    if (tapes->all_empty()) return HttpReply::json(with_inst("okx/rest_trades_spot.json", inst_id));
    json answer = recorded("okx/rest_trades_spot.json");
    const json templ = answer["data"].at(0);
    answer["data"] = json::array();
    // The symbol is rebuilt from the id: "ETH-USDT-SWAP" drops its 5-character "-SWAP" to give
    // "ETH-USDT", then loses its dashes to give "ETHUSDT". Only an id that inst_of gives back
    // unchanged from that symbol is served from a tape. Any other id gets an empty "data" array,
    // not the 51001 answer.
    const bool spot = !inst_id.ends_with("-SWAP");
    std::string symbol = inst_id.substr(0, spot ? inst_id.size() : inst_id.size() - 5);
    std::erase(symbol, '-');
    if (inst_id == inst_of(spot, symbol)) {
      size_t limit = kTradesPage;
      // The page is the smaller of 500 and the asked limit: limit=1000 gives 500, and limit=0
      // gives no rows. std::stoul throws on a limit that is not a number.
      if (const std::string asked = req.query_param("limit"); !asked.empty()) limit = std::min(limit, std::stoul(asked));
      for (const MadeTrade& t : tapes->of(spot, symbol).newest(limit)) answer["data"].push_back(trade_row(templ, inst_id, t));
    }
    return HttpReply::json(answer.dump());
  }));
  // The funding-rate, funding-history and open-interest routes skip the listing check and answer
  // any instId.
  server_.route("GET", "/api/v5/public/funding-rate", HttpHandler([](const RecordedRequest& req) {
    return HttpReply::json(with_inst("okx/docs_rest_funding_rate_swap.json", req.query_param("instId")));
  }));
  server_.route("GET", "/api/v5/public/funding-rate-history", HttpHandler([](const RecordedRequest& req) {
    return HttpReply::json(with_inst("okx/docs_rest_funding_rate_history_swap.json", req.query_param("instId")));
  }));
  server_.route("GET", "/api/v5/public/open-interest", HttpHandler([](const RecordedRequest& req) {
    return HttpReply::json(with_inst("okx/rest_open_interest_swap.json", req.query_param("instId")));
  }));
  // The query is not read, and every extra row is a copy of the recorded first row with only
  // "instId" changed.
  server_.route("GET", "/api/v5/market/tickers", HttpHandler([listing](const RecordedRequest&) {
    json answer = recorded("okx/docs_rest_tickers_swap.json");
    const json first = answer["data"].at(0);
    std::lock_guard lock(listing->mutex);
    for (const auto& id : listing->tickers) {
      json row = first;
      row["instId"] = id;
      answer["data"].push_back(std::move(row));
    }
    return HttpReply::json(answer.dump());
  }));
  // History candles, newest first, strictly older than "after", as OKX pages them.
  server_.route("GET", "/api/v5/market/history-candles", HttpHandler([](const RecordedRequest& req) {
    json answer = recorded("okx/rest_ohlcv_spot.json");
    const std::string after_text = req.query_param("after");
    // A missing "after" reads as 0 and keeps every recorded candle. Otherwise only candles whose
    // open time, the first element of each row, is below it survive. With after=300, rows at 100
    // and 200 are kept and a row at 300 is dropped. The same recorded candles serve every
    // instrument.
    const long long after = after_text.empty() ? 0 : std::stoll(after_text);
    json rows = json::array();
    for (const auto& row : answer["data"]) {
      if (after == 0 || std::stoll(row[0].get<std::string>()) < after) rows.push_back(row);
    }
    answer["data"] = rows;
    return HttpReply::json(answer.dump());
  }));

  stream_script({WsAction::expect_text("\"op\":\"subscribe\""), WsAction::send_text(subscribe_ack("BTC-USDT-SWAP")),
                 WsAction::send_text(trades_push("BTC-USDT-SWAP")), WsAction::hold()});
}

OkxFake::~OkxFake() = default;

void OkxFake::list_swap(std::string inst_id, std::string ct_val) {
  std::lock_guard lock(listing_->mutex);
  listing_->swaps[std::move(inst_id)] = std::move(ct_val);
}

void OkxFake::list_spot(std::string inst_id) {
  std::lock_guard lock(listing_->mutex);
  listing_->spots[std::move(inst_id)] = true;
}

void OkxFake::list_symbol(const std::string& symbol) {
  list_swap(inst_of(false, symbol), "0.01");
  list_spot(inst_of(true, symbol));
}

void OkxFake::list_ticker(std::string inst_id) {
  std::lock_guard lock(listing_->mutex);
  listing_->tickers.push_back(std::move(inst_id));
}

void OkxFake::stream_script(std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  route.answer_text_ping = true;
  server_.ws_route("/ws/v5/public", std::move(route));
}

size_t OkxFake::make_trade(bool spot, MadeTrade trade) { return make_trades(spot, {std::move(trade)}); }

size_t OkxFake::make_trades(bool spot, std::vector<MadeTrade> trades) {
  if (trades.empty()) return 0;
  // Parsed once, on the first call, and then copied for each frame.
  static const json recorded_push = recorded("okx/ws_trades_push.json");
  const std::string inst_id = inst_of(spot, trades.front().symbol);
  // Every trade goes to the tape and instrument of the first trade's symbol, whatever symbol the
  // later trades carry.
  TradeTape& tape = tapes_->of(spot, trades.front().symbol);
  json frame = recorded_push;
  const json templ = frame["data"].at(0);
  frame["arg"]["instId"] = inst_id;
  frame["data"] = json::array();
  int64_t made_ms = 0;
  for (MadeTrade& t : trades) {
    // The row is built from what the tape gives back from add, not from the trade as passed in.
    // made_ms ends as the last trade's timestamp.
    const MadeTrade kept = tape.add(std::move(t));
    made_ms = kept.ts_ms;
    json row = trade_row(templ, inst_id, kept);
    row["count"] = "1";  // a made trade is one fill (the recorded row aggregates three)
    frame["data"].push_back(std::move(row));
  }
  // The push goes only to sockets whose subscription text contains this exact "instId" pair.
  return server_.broadcast_text_to_subscribers("/ws/v5/public", "\"instId\":\"" + inst_id + "\"", frame.dump(), made_ms);
}

void OkxFake::stream_made_trades_only() {
  WsRoute route;
  route.answer_text_ping = true;
  route.answer = [](const std::string& text) -> std::optional<std::string> {
    // Parsing with exceptions off turns bad JSON into a discarded value that fails is_object. Any
    // message that is not a subscribe with a non-empty args array gets no reply.
    const json asked = json::parse(text, nullptr, false);
    if (!asked.is_object() || asked.value("op", "") != "subscribe" || !asked["args"].is_array() || asked["args"].empty())
      return std::nullopt;
    json ack = recorded("okx/ws_subscribe_trades_ack.json");
    // Only the first subscription argument is echoed back, even when several were asked for.
    ack["arg"] = asked["args"][0];
    return ack.dump();
  };
  server_.ws_route("/ws/v5/public", std::move(route));
}

std::string OkxFake::trades_push(const std::string& inst_id) {
  json frame = recorded("okx/ws_trades_push.json");
  frame["arg"]["instId"] = inst_id;
  for (auto& row : frame["data"]) row["instId"] = inst_id;
  return frame.dump();
}

std::string OkxFake::subscribe_ack(const std::string& inst_id) {
  json frame = recorded("okx/ws_subscribe_trades_ack.json");
  frame["arg"]["instId"] = inst_id;
  return frame.dump();
}

std::string OkxFake::error_event() { return recorded("okx/ws_subscribe_error.json").dump(); }

}  // namespace tw::fakes
