// A loopback Bitget: the public v2 REST paths the adapter reads and the public WebSocket, answering from
// the recorded Bitget payloads (symbols rewritten to what was asked). Symbols are known only once
// listed; any other symbol gets an empty "data" answer.
#pragma once

#include "fakes/fake_server.h"
#include "fakes/trade_tape.h"

#include <memory>
#include <string>
#include <vector>

namespace tw::fakes {

class BitgetFake {
 public:
  // Lists BTCUSDT on both markets; the stream acknowledges the first subscribe message, then sends the
  // recorded futures trade push as a "snapshot" and once more as an "update", then holds, answering
  // "ping" with "pong".
  BitgetFake();
  ~BitgetFake();

  FakeServer& server() { return server_; }
  std::string rest_base() const { return server_.base_url(); }
  std::string ws_url() const { return server_.ws_url() + "/v2/ws/public"; }

  void list(std::string symbol);
  // Lists a canonical symbol ("ETHUSDT") on both markets (Bitget names them so itself).
  void list_symbol(const std::string& symbol) { list(symbol); }
  void stream_script(std::vector<WsAction> script);

  // Makes one trade of the trade's symbol on the USDT-FUTURES (spot: SPOT) market: pushed as the recorded
  // trade push to the sockets subscribed to it, and kept for the market's "fills" path, which from the
  // first trade made on answers each symbol's latest trades from its tape (newest first, at most `limit`
  // and 100). Answers the
  // number of sockets it reached.
  size_t make_trade(bool spot, MadeTrade trade);
  // Makes several trades of one symbol at once (all of `trades` name the same one), pushed as one
  // "update" whose "data" lists them oldest first (only the snapshot's order was recorded: newest first).
  size_t make_trades(bool spot, std::vector<MadeTrade> trades);
  const TradeTape& tape(bool spot, std::string_view symbol = kDefaultSymbol) const { return tapes_->of(spot, symbol); }
  // The stream pushes only the trades made: every subscription is acknowledged (naming what was asked)
  // and "ping" answered.
  void stream_made_trades_only();

  // The recorded frames: the futures trade push with the given action, and the subscribe acknowledgement.
  static std::string trade_push(const std::string& action, const std::string& symbol = "BTCUSDT");
  static std::string subscribe_ack();

 private:
  struct Listing;
  std::shared_ptr<Listing> listing_;
  std::shared_ptr<MarketTapes> tapes_ = std::make_shared<MarketTapes>();
  FakeServer server_;
};

}  // namespace tw::fakes
