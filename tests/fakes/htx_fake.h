// A loopback HTX: the spot and linear-swap REST paths the adapter reads and both market WebSockets,
// answering from the recorded HTX payloads (codes rewritten to what was asked). Contracts and spot pairs
// are known only once listed; any other code gets HTX's empty "data" answer.
//
// Like the venue, the WebSockets send every frame as a gzip member in a binary frame and drive the
// keep-alive: after the subscription the fake sends the recorded {"ping":n} and waits for {"pong":n}
// before it pushes the recorded trade, and it sends {"ping":<its clock in ms>} every 5 s.
//
//   tw::fakes::HtxFake htx;
//   adapter config: spot_rest_base = swap_rest_base = htx.rest_base(), spot_ws_url = htx.spot_ws_url(), ...
#pragma once

#include "fakes/fake_server.h"
#include "fakes/trade_tape.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tw::fakes {

class HtxFake {
 public:
  static constexpr std::chrono::milliseconds kPingEvery{5'000};

  // Lists the contract BTC-USDT (contract_size 0.001 as recorded) and the spot pair btcusdt. The streams
  // ping every `ping_every` (the venue's 5 s; tests may shorten it).
  explicit HtxFake(std::chrono::milliseconds ping_every = kPingEvery);
  ~HtxFake();

  FakeServer& server() { return server_; }
  std::string rest_base() const { return server_.base_url(); }
  std::string spot_ws_url() const { return server_.ws_url() + "/ws"; }
  std::string swap_ws_url() const { return server_.ws_url() + "/linear-swap-ws"; }

  // A contract with its "contract_size" as a JSON text ("0.001", "0", "\"0.5\"", "null").
  void list_swap(std::string contract_code, std::string contract_size_json);
  void list_spot(std::string symbol);
  // Lists a canonical symbol ("ETHUSDT") as its contract (contract_size 0.001, as BTC-USDT's) and pair.
  void list_symbol(const std::string& symbol);
  // Replaces the script of one WebSocket ("/ws" or "/linear-swap-ws").
  void stream_script(const std::string& path, std::vector<WsAction> script);
  // The default script: subscription answer, ping, wait for the pong, one trade push, hold.
  static std::vector<WsAction> default_script(bool spot);

  // Makes one trade of the trade's symbol as the contract (BTC-USDT) or, spot, the pair (btcusdt), `size`
  // in contracts for the contract: pushed as the recorded trade detail (gzip, binary) to the sockets
  // subscribed to it, and kept for the market's history trade path, which from the first trade made on
  // answers each code's latest trades from its tape in the recorded shape (newest first, one batch per trade, at most `size` and 2000; the spot
  // rows name the trade id "trade-id" as recorded). Answers the number of sockets it reached.
  size_t make_trade(bool spot, MadeTrade trade);
  // Makes several trades of one symbol at once (all of `trades` name the same one), pushed as one trade
  // detail whose "tick"."data" lists them oldest first.
  size_t make_trades(bool spot, std::vector<MadeTrade> trades);
  const TradeTape& tape(bool spot, std::string_view symbol = kDefaultSymbol) const { return tapes_->of(spot, symbol); }
  // Both streams push only the trades made: the default script without its recorded trade.
  void stream_made_trades_only();

  // The recorded frames (decompressed), with the code rewritten.
  static std::string trade_push(bool spot, const std::string& code);
  static std::string subscribe_ack(bool spot, const std::string& code);
  static std::string ping(bool spot);

 private:
  struct Listing;
  std::chrono::milliseconds ping_every_;
  std::shared_ptr<Listing> listing_;
  std::shared_ptr<MarketTapes> tapes_ = std::make_shared<MarketTapes>();
  FakeServer server_;
};

}  // namespace tw::fakes
