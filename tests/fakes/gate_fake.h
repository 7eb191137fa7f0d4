// A loopback Gate: the v4 REST paths the adapter reads and both trade WebSockets, answering from the
// recorded Gate payloads (names rewritten to what was asked). Contracts and spot pairs are known only
// once listed (the paths carry the name); any other name is not routed and gets a 404.
//
//   tw::fakes::GateFake gate;
//   adapter config: rest_base = gate.rest_base(), spot_ws_url = gate.spot_ws_url(), ...
#pragma once

#include "fakes/fake_server.h"
#include "fakes/trade_tape.h"

#include <memory>
#include <string>
#include <vector>

namespace tw::fakes {

class GateFake {
 public:
  // Lists the contract BTC_USDT (quanto_multiplier "10" as recorded) and the spot pair BTC_USDT. Each
  // stream acknowledges the subscription, pushes the recorded trade update once and holds.
  GateFake();
  ~GateFake();

  FakeServer& server() { return server_; }
  std::string rest_base() const { return server_.base_url(); }
  std::string spot_ws_url() const { return server_.ws_url() + "/ws/v4/"; }
  std::string futures_ws_url() const { return server_.ws_url() + "/v4/ws/usdt"; }

  // A contract whose document carries this "quanto_multiplier" text.
  void list_contract(const std::string& name, std::string quanto_multiplier);
  void list_pair(const std::string& name);
  // Lists a canonical symbol ("ETHUSDT") as its contract (quanto_multiplier "10", as BTC_USDT's) and pair.
  void list_symbol(const std::string& symbol);
  // Replaces the script of one WebSocket ("/ws/v4/" or "/v4/ws/usdt").
  void stream_script(const std::string& path, std::vector<WsAction> script);

  // Makes one trade of the trade's symbol as the contract (BTC_USDT) or, spot, the pair, `size` in
  // contracts for the contract (the side is the sign Gate gives it): pushed as the recorded trades update
  // to the sockets subscribed to it, and kept for the market's trades path, which from the first trade
  // made on answers each name's latest trades from its tape (newest first, at most `limit` and 1000; the
  // recorded futures rows carry the time in whole seconds only). Answers the number of sockets it reached.
  size_t make_trade(bool spot, MadeTrade trade);
  // Makes several trades of one symbol at once (all of `trades` name the same one): the contract's go
  // out as one update whose "result" lists them oldest first, the pair's one update each (its recorded
  // "result" is a single trade).
  size_t make_trades(bool spot, std::vector<MadeTrade> trades);
  const TradeTape& tape(bool spot, std::string_view symbol = kDefaultSymbol) const { return tapes_->of(spot, symbol); }
  // Both streams push only the trades made: every subscription is acknowledged and the pings answered.
  void stream_made_trades_only();

  // The contract document: the recorded USDT contract with the funding and position members of the
  // recorded full contract object.
  static std::string contract_document(const std::string& name, const std::string& quanto_multiplier);
  // The recorded frames with the name rewritten.
  static std::string trades_update(bool spot, const std::string& name);
  static std::string subscribe_ack(bool spot);

 private:
  std::chrono::milliseconds keep_alive_within_{60'000};
  std::shared_ptr<MarketTapes> tapes_ = std::make_shared<MarketTapes>();
  FakeServer server_;
};

}  // namespace tw::fakes
