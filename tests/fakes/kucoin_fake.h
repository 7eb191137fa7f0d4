// A loopback KuCoin: the spot and the futures REST APIs as two servers (each with its own
// "/api/v1/bullet-public" connection-token answer pointing at its own WebSocket), answering from the
// recorded KuCoin payloads with names rewritten to what was asked.
//
// No contract description ("/api/v1/contracts/{name}") was recorded; the fake assembles one from the
// recorded futures ticker, current funding and mark/index price payloads, under the field names the
// adapter reads, with a multiplier, lot size, open interest and time to the next funding of its own.
//
//   tw::fakes::KucoinFake kucoin;
//   adapter config: spot_base = kucoin.spot_base(), futures_base = kucoin.futures_base()
#pragma once

#include "fakes/fake_server.h"
#include "fakes/trade_tape.h"

#include <memory>
#include <string>
#include <vector>

namespace tw::fakes {

class KucoinFake {
 public:
  // Spot lists the recorded pairs and BTC-USDT; futures describes XBTUSDTM with multiplier 0.001. Each
  // socket sends the recorded welcome, waits for a subscribe, sends the recorded ack and one match of
  // the subscribed market's recorded form for BTC (BTC-USDT / XBTUSDTM), then holds.
  KucoinFake();
  ~KucoinFake();

  FakeServer& spot() { return spot_; }
  FakeServer& futures() { return futures_; }
  std::string spot_base() const { return spot_.base_url(); }
  std::string futures_base() const { return futures_.base_url(); }
  // Where the token answers send the streams ("/" on spot, "/endpoint" on futures, as recorded).
  std::string spot_ws_endpoint() const { return spot_.ws_url() + "/"; }
  std::string futures_ws_endpoint() const { return futures_.ws_url() + "/endpoint"; }

  // A contract description; `multiplier` is a JSON text ("0.001", "0"), or empty to leave it out.
  void describe_contract(const std::string& name, std::string multiplier);
  void list_pair(const std::string& name);
  // Lists a canonical symbol ("ETHUSDT") as its contract (multiplier 0.001, as XBTUSDTM's) and pair.
  void list_symbol(const std::string& symbol);
  void spot_stream(std::vector<WsAction> script);
  void futures_stream(std::vector<WsAction> script);

  // Makes one trade of the trade's symbol as the contract (XBTUSDTM for BTCUSDT) or, spot, the pair
  // (BTC-USDT), `size` in contracts for the contract: pushed as the market's match message to the
  // sockets subscribed to it, and kept for the market's trade history path, which from the first trade
  // made on answers each name's latest 100 trades from its tape in the recorded shape (newest first; the recorded spot rows carry no trade id, the pushes do). Answers the number
  // of sockets it reached.
  size_t make_trade(bool spot, MadeTrade trade);
  // Makes several trades of one symbol at once (all of `trades` name the same one), one match message
  // each (a match carries a single trade).
  size_t make_trades(bool spot, std::vector<MadeTrade> trades);
  FakeServer& server_of(bool spot) { return spot ? spot_ : futures_; }
  const TradeTape& tape(bool spot, std::string_view symbol = kDefaultSymbol) const { return tapes_->of(spot, symbol); }
  // Both streams push only the trades made: the welcome, an acknowledgement of every subscription (with
  // the id asked), the pongs.
  void stream_made_trades_only();

  // Recorded frames, names rewritten. The futures match follows KuCoin's current message schema
  // ("type" "message", "ts" in ns, price as text) over the values of the recorded legacy example.
  static std::string spot_match(const std::string& name);
  static std::string futures_match(const std::string& name);
  static std::string welcome();
  static std::string ack();
  static std::string pong();
  // The recorded token answer of a market with its endpoint replaced.
  static std::string token_answer(bool spot, const std::string& endpoint);

 private:
  struct Listing;
  std::shared_ptr<Listing> listing_;
  std::shared_ptr<MarketTapes> tapes_ = std::make_shared<MarketTapes>();
  FakeServer spot_;
  FakeServer futures_;
};

}  // namespace tw::fakes
