/*
 * Serves a loopback HTX on a FakeServer from recorded fixtures. It keeps two pieces of state
 * shared with the route handlers through shared pointers. The first is a Listing of known swap
 * codes (with contract sizes) and spot symbols, guarded by its mutex. The second is the
 * MarketTapes that make_trades fills. Symbol and contract-info lookups answer an empty "ok"
 * document for unlisted names. The history trade paths answer the recording until their market has
 * a made trade, and then one batch per taped trade. Every WebSocket route runs a script and,
 * besides it, sends the venue's own ping at a fixed period.
 */
#include "fakes/htx_fake.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "json/json.h"

namespace tw::fakes {

namespace {

using nlohmann::json;

// Parses the fixture on every call; a fixture that is not JSON throws.
json recorded(std::string_view path) { return json::parse(fixture(path)); }

// The trade channel of a code: "btcusdt" gives "market.btcusdt.trade.detail".
std::string channel(const std::string& code) { return "market." + code + ".trade.detail"; }

// The answer for unlisted names: status "ok" with an empty data list.
std::string unknown_code() {
  return R"({"status":"ok","data":[],"ts":1638517765776})";
}

// A "size" query can only lower this: size=10 gives 10, size=5000 still gives 2000.
constexpr size_t kHistoryPage = 2000;  // the most the history trade paths answer

std::string swap_code(std::string_view symbol) { return base_of(symbol) + "-USDT"; }
std::string spot_code(std::string_view symbol) {
  std::string code(symbol);
  // Lowercases ASCII letters only: "BTCUSDT" becomes "btcusdt".
  for (char& c : code) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return code;
}
// The canonical symbol of a code: BTC-USDT or btcusdt -> BTCUSDT.
std::string canonical_of(std::string code) {
  // Removing dashes and uppercasing maps both venue forms onto one tape key, so "BTC-USDT" and
  // "btcusdt" both give "BTCUSDT".
  std::erase(code, '-');
  for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return code;
}

// The contract's size in base units per contract: "quantity" is amount x this.
double contract_size_of(const std::map<std::string, std::string>& swaps, const std::string& code) {
  // An unlisted code, or a size text that is not a JSON number, gives 0.0, which makes every
  // quantity and turnover 0.
  auto it = swaps.find(code);
  const json size = it == swaps.end() ? json() : json::parse(it->second, nullptr, false);
  return size.is_number() ? size.get<double>() : 0.0;
}

// One trade in the row shape of `row` (a recorded history row or pushed row).
json trade_row(json row, bool spot, const MadeTrade& t, double contract_size) {
  // Price and size text are parsed as JSON, so they must be JSON number text or json::parse
  // throws.
  row["direction"] = t.taker_sells ? "sell" : "buy";
  row["price"] = json::parse(t.price);
  row["amount"] = json::parse(t.size);
  // Keeps the template's type for "ts": text stays text.
  row["ts"] = row["ts"].is_string() ? json(std::to_string(t.ts_ms)) : json(t.ts_ms);
  if (spot) {
    // The history rows carry "trade-id" and a long order-book id; the pushes "tradeId" and a float id.
    if (row.contains("trade-id")) {
      row["trade-id"] = std::to_string(t.id);
      row["id"] = std::to_string(t.id) + "1020960550923522";
      // The history spot rows carry price and amount as text, so the numbers written above are
      // replaced by the original strings.
      row["price"] = t.price;
      row["amount"] = t.size;
    } else {
      row["tradeId"] = t.id;
      row["id"] = static_cast<double>(t.id) * 1e16;
    }
  } else {
    row["id"] = t.id;
    // With size "3" and contract size 0.001, quantity is 0.003. At price "50000", trade_turnover
    // is 150.
    row["quantity"] = json::parse(t.size).get<double>() * contract_size;
    row["trade_turnover"] = row["quantity"].get<double>() * json::parse(t.price).get<double>();
  }
  return row;
}

}  // namespace

// Shared between the route handlers and the list_ calls; each access to either set takes the
// mutex.
struct HtxFake::Listing {
  std::mutex mutex;
  std::map<std::string, std::string> swaps;  // contract code -> contract_size as JSON text
  std::set<std::string> spots;
};

// Starts with BTC-USDT listed at contract size 0.001 and btcusdt listed as a spot symbol.
HtxFake::HtxFake(std::chrono::milliseconds ping_every)
    : ping_every_(ping_every), listing_(std::make_shared<Listing>()) {
  list_swap("BTC-USDT", "0.001");
  list_spot("btcusdt");
  auto listing = listing_;

  // No answer of this path was recorded; the row carries the documented members the adapter reads.
  server_.route("GET", "/v1/settings/common/symbols", HttpHandler([listing](const RecordedRequest& req) {
    const std::string symbol = req.query_param("symbols");
    std::lock_guard lock(listing->mutex);
    if (!listing->spots.contains(symbol)) return HttpReply::json(unknown_code());
    json row = {{"symbol", symbol}, {"tpp", 2}, {"tap", 6}, {"minov", "5"}, {"state", "online"}};
    return HttpReply::json(json{{"status", "ok"}, {"data", json::array({row})}}.dump());
  }));
  // The recorded list holds the weekly and quarterly futures too; the venue answers only the code asked.
  server_.route("GET", "/linear-swap-api/v1/swap_contract_info", HttpHandler([listing](const RecordedRequest& req) {
    const std::string code = req.query_param("contract_code");
    std::lock_guard lock(listing->mutex);
    auto it = listing->swaps.find(code);
    if (it == listing->swaps.end()) return HttpReply::json(unknown_code());
    json answer = recorded("htx/docs_rest_linear_swap_contract_info.json");
    json rows = json::array();
    for (auto& row : answer["data"]) {
      // Only the BTC-USDT rows of the recording are kept. They are renamed to the asked code and
      // given its listed contract size.
      if (row["contract_code"] != "BTC-USDT") continue;
      row["contract_code"] = code;
      row["pair"] = code;
      row["contract_size"] = json::parse(it->second);
      rows.push_back(row);
    }
    answer["data"] = rows;
    return HttpReply::json(answer.dump());
  }));
  server_.route("GET", "/linear-swap-api/v1/swap_funding_rate", HttpHandler([](const RecordedRequest& req) {
    json answer = recorded("htx/docs_rest_linear_swap_funding_rate.json");
    // Unlike contract info, funding rate and open interest answer any code, listed or not.
    answer["data"]["contract_code"] = req.query_param("contract_code");
    return HttpReply::json(answer.dump());
  }));
  server_.route("GET", "/linear-swap-api/v1/swap_open_interest", HttpHandler([](const RecordedRequest& req) {
    json answer = recorded("htx/docs_rest_linear_swap_open_interest.json");
    json rows = json::array();
    for (auto& row : answer["data"]) {
      if (row["contract_code"] != "BTC-USDT") continue;
      row["contract_code"] = req.query_param("contract_code");
      rows.push_back(row);
    }
    answer["data"] = rows;
    return HttpReply::json(answer.dump());
  }));
  auto tapes = tapes_;
  for (bool spot : {true, false}) {
    const std::string path = spot ? "/market/history/trade" : "/linear-swap-ex/market/history/trade";
    // Each route captures `spot` by value, so the two handlers differ only in their path, fixtures
    // and query parameter.
    server_.route("GET", path, HttpHandler([tapes, listing, spot](const RecordedRequest& req) {
      const std::string code = req.query_param(spot ? "symbol" : "contract_code");
      json answer = recorded(spot ? "htx/rest_history_trade_spot.json" : "htx/docs_rest_linear_market_history_trade.json");
      answer["ch"] = channel(code);
      if (tapes->market_empty(spot)) return HttpReply::json(answer.dump());
      const json batch_templ = answer["data"].at(0);
      const json row_templ = batch_templ["data"].at(0);
      double contract_size;
      {
        std::lock_guard lock(listing->mutex);
        // The lock is held only while reading the size, not while the answer is built.
        contract_size = contract_size_of(listing->swaps, code);
      }
      answer["data"] = json::array();
      size_t limit = kHistoryPage;
      if (const std::string asked = req.query_param("size"); !asked.empty()) limit = std::min(limit, std::stoul(asked));
      const std::string symbol = canonical_of(code);
      // Trades are answered only when the code is written the way this market names it. A spot
      // request for "BTCUSDT" maps to the tape "BTCUSDT", but spot_code gives "btcusdt", so its
      // data stays empty.
      if (code == (spot ? spot_code(symbol) : swap_code(symbol))) {
        for (const MadeTrade& t : tapes->of(spot, symbol).newest(limit)) {
          // Each taped trade, newest first, becomes its own batch holding one row. The batch
          // copies the trade's id and time in the template's types.
          json batch = batch_templ;
          batch["id"] = batch["id"].is_string() ? json(std::to_string(t.id)) : json(t.id);
          batch["ts"] = batch["ts"].is_string() ? json(std::to_string(t.ts_ms)) : json(t.ts_ms);
          batch["data"] = json::array({trade_row(row_templ, spot, t, contract_size)});
          answer["data"].push_back(std::move(batch));
        }
      }
      return HttpReply::json(answer.dump());
    }));
  }

  stream_script("/ws", default_script(true));
  stream_script("/linear-swap-ws", default_script(false));
}

HtxFake::~HtxFake() = default;

// Listing a code again replaces its contract size.
void HtxFake::list_swap(std::string contract_code, std::string contract_size_json) {
  std::lock_guard lock(listing_->mutex);
  listing_->swaps[std::move(contract_code)] = std::move(contract_size_json);
}

void HtxFake::list_spot(std::string symbol) {
  std::lock_guard lock(listing_->mutex);
  listing_->spots.insert(std::move(symbol));
}

void HtxFake::list_symbol(const std::string& symbol) {
  list_swap(swap_code(symbol), "0.001");
  list_spot(spot_code(symbol));
}

void HtxFake::stream_script(const std::string& path, std::vector<WsAction> script) {
  WsRoute route;
  route.script = std::move(script);
  // Besides the recorded ping of the script, the venue pings every client on its own, with its clock.
  route.venue_ping_every = ping_every_;
  // The pushed venue ping carries the server's clock in milliseconds at that moment.
  route.venue_ping = [](int64_t now_ms) { return WsAction::send_binary(json{{"ping", now_ms}}.dump(), true); };
  server_.ws_route(path, std::move(route));
}

std::vector<WsAction> HtxFake::default_script(bool spot) {
  const std::string code = spot ? "btcusdt" : "BTC-USDT";
  // The expected pong echoes the value of the recorded ping, so a client must answer with that
  // exact value before the trade push is sent.
  const std::string pong = json{{"pong", recorded(spot ? "htx/ws_spot_ping.json" : "htx/ws_linear_market_ping.json")["ping"]}}.dump();
  return {WsAction::expect_text("\"sub\":\"market."),
          WsAction::send_binary(subscribe_ack(spot, code), true),
          WsAction::send_binary(ping(spot), true),
          WsAction::expect_text(pong),
          WsAction::send_binary(trade_push(spot, code), true),
          WsAction::hold()};
}

size_t HtxFake::make_trade(bool spot, MadeTrade trade) { return make_trades(spot, {std::move(trade)}); }

size_t HtxFake::make_trades(bool spot, std::vector<MadeTrade> trades) {
  if (trades.empty()) return 0;
  // The code, tape and contract size all come from the first trade's symbol.
  const std::string code = spot ? spot_code(trades.front().symbol) : swap_code(trades.front().symbol);
  TradeTape& tape = tapes_->of(spot, trades.front().symbol);
  double contract_size;
  {
    std::lock_guard lock(listing_->mutex);
    contract_size = contract_size_of(listing_->swaps, code);
  }
  static const json recorded_spot = json::parse(trade_push(true, "btcusdt"));
  static const json recorded_swap = json::parse(trade_push(false, "BTC-USDT"));
  // The recorded push's first row is the template for every made row.
  json frame = spot ? recorded_spot : recorded_swap;
  const json templ = frame["tick"]["data"].at(0);
  frame["ch"] = channel(code);
  frame["tick"]["data"] = json::array();
  // One tick lists the trades of the moment oldest first, under the newest one's number and time.
  for (MadeTrade& t : trades) {
    const MadeTrade kept = tape.add(std::move(t));
    // Overwritten on each pass, so the frame ends with the last trade's time and id.
    frame["ts"] = kept.ts_ms;
    frame["tick"]["id"] = kept.id;
    frame["tick"]["ts"] = kept.ts_ms;
    frame["tick"]["data"].push_back(trade_row(templ, spot, kept, contract_size));
  }
  return server_.broadcast_binary_to_subscribers(spot ? "/ws" : "/linear-swap-ws", channel(code), frame.dump(), true,
                                                 frame["ts"].get<int64_t>());
}

void HtxFake::stream_made_trades_only() {
  for (bool spot : {true, false}) {
    std::vector<WsAction> script = default_script(spot);
    // The default script has six actions ending with the trade push and the hold. Erasing the
    // second-to-last removes the push and keeps the hold.
    script.erase(script.end() - 2);  // the recorded trade push before the hold
    stream_script(spot ? "/ws" : "/linear-swap-ws", std::move(script));
  }
}

std::string HtxFake::trade_push(bool spot, const std::string& code) {
  json frame = recorded(spot ? "htx/ws_spot_trade_detail_push.json" : "htx/ws_linear_trade_detail_push.json");
  frame["ch"] = channel(code);
  return frame.dump();
}

std::string HtxFake::subscribe_ack(bool spot, const std::string& code) {
  json frame = recorded(spot ? "htx/ws_spot_sub_trade_detail_ack.json" : "htx/ws_linear_sub_trade_detail_ack.json");
  // The ack's "id" is set to the code itself, whatever id the client sent.
  frame["id"] = code;
  frame["subbed"] = channel(code);
  return frame.dump();
}

std::string HtxFake::ping(bool spot) {
  return recorded(spot ? "htx/ws_spot_ping.json" : "htx/ws_linear_market_ping.json").dump();
}

}  // namespace tw::fakes
