// A loopback OKX: the public REST paths the adapter reads and the public WebSocket, answering from the
// recorded OKX payloads (instrument ids rewritten to what was asked). Instruments are known only once
// listed; any other instrument id gets OKX's empty "data" answer.
//
//   tw::fakes::OkxFake okx;
//   okx.list_swap("BTC-USDT-SWAP", "0.01");
//   adapter config: rest_base = okx.rest_base(), ws_url = okx.ws_url()
#pragma once

#include "fakes/fake_server.h"
#include "fakes/trade_tape.h"

#include <memory>
#include <string>
#include <vector>

namespace tw::fakes {

class OkxFake {
 public:
  // Lists BTC-USDT-SWAP (ctVal "0.01") and BTC-USDT; the stream sends an acknowledgement and one trades
  // push for BTC-USDT-SWAP after the first subscribe message, then holds, answering "ping" with "pong".
  OkxFake();
  ~OkxFake();

  FakeServer& server() { return server_; }
  std::string rest_base() const { return server_.base_url(); }
  std::string ws_url() const { return server_.ws_url() + "/ws/v5/public"; }

  // Instruments the metadata path knows: a swap with its "ctVal" text (may be "" or "0"), or a spot pair.
  void list_swap(std::string inst_id, std::string ct_val);
  void list_spot(std::string inst_id);
  // Lists a canonical symbol ("ETHUSDT") as its swap (ctVal "0.01", as BTC-USDT-SWAP's) and its pair.
  void list_symbol(const std::string& symbol);
  // The swap tickers "/api/v5/market/tickers?instType=SWAP" answer with the recorded rows
  // (LTC-USD-SWAP, BTC-USD-SWAP) followed by one copy of the recorded first row per listed id.
  void list_ticker(std::string inst_id);
  // Replaces the WebSocket script (the text ping answer stays on).
  void stream_script(std::vector<WsAction> script);

  // Makes one trade of the trade's symbol as the swap (BTC-USDT-SWAP) or, spot, the pair (BTC-USDT),
  // `size` in contracts for the swap: pushed as the recorded trades push to the sockets subscribed to
  // it, and kept for "/api/v5/market/trades", which from the first trade made on answers each
  // instrument's latest trades from its tape (newest first, at most `limit` and 500, as OKX pages them). Answers the number of sockets it reached.
  size_t make_trade(bool spot, MadeTrade trade);
  // Makes several trades of one symbol at once (all of `trades` name the same one), pushed as one
  // trades push whose "data" lists them oldest first.
  size_t make_trades(bool spot, std::vector<MadeTrade> trades);
  const TradeTape& tape(bool spot, std::string_view symbol = kDefaultSymbol) const { return tapes_->of(spot, symbol); }
  // The stream pushes only the trades made: every subscription is acknowledged (naming what was asked)
  // and "ping" answered.
  void stream_made_trades_only();
  // The instrument id of a canonical symbol: "BTC-USDT-SWAP", spot "BTC-USDT".
  static std::string inst_of(bool spot, std::string_view symbol = kDefaultSymbol) {
    return base_of(symbol) + (spot ? "-USDT" : "-USDT-SWAP");
  }

  // The recorded frames with the instrument id rewritten.
  static std::string trades_push(const std::string& inst_id);
  static std::string subscribe_ack(const std::string& inst_id);
  static std::string error_event();

 private:
  struct Listing;
  std::shared_ptr<Listing> listing_;
  std::shared_ptr<MarketTapes> tapes_ = std::make_shared<MarketTapes>();
  FakeServer server_;
};

}  // namespace tw::fakes
