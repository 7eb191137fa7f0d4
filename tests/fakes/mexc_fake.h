// A loopback MEXC contract venue: the public contract REST paths the adapter reads and the contract
// WebSocket, answering from the recorded MEXC payloads (contract names rewritten to what was asked).
// Contracts are known once listed; the detail answer keeps the recorded shape, a list of contracts
// under "data" (the documented example), holding the one asked for.
//
//   tw::fakes::MexcFake mexc;
//   mexc.list_contract("ETH_USDT", "0.01");
//   adapter config: rest_base = mexc.rest_base(), ws_url = mexc.ws_url()
#pragma once

#include "fakes/fake_server.h"
#include "fakes/trade_tape.h"

#include <memory>
#include <string>
#include <vector>

namespace tw::fakes {

class MexcFake {
 public:
  // Lists BTC_USDT with the recorded contract size (0.0001). The stream waits for a "sub.deal", sends
  // the recorded acknowledgement and the recorded single-deal push for BTC_USDT, then holds.
  MexcFake();
  ~MexcFake();

  FakeServer& server() { return server_; }
  std::string rest_base() const { return server_.base_url(); }
  std::string ws_url() const { return server_.ws_url() + "/edge"; }

  // Lists a contract; `contract_size` is the JSON text of its "contractSize" ("0.0001", "0", "\"x\""),
  // or empty to leave the key out of the detail answer.
  void list_contract(const std::string& name, std::string contract_size);
  // Lists a canonical symbol ("ETHUSDT") as its contract (contractSize 0.0001, as BTC_USDT's).
  void list_symbol(const std::string& symbol);
  // Replaces the WebSocket script.
  void stream_script(std::vector<WsAction> script);

  // Makes one deal of the trade's symbol as its contract (BTC_USDT), `size` in contracts (`spot` must be
  // false: MEXC has no spot stream here). It is pushed in the live array form (with its "i") to the
  // sockets subscribed to the contract, and kept for "/api/v1/contract/deals/<contract>" (of a listed
  // contract), which from the first deal made on answers the contract's latest deals from its tape in
  // the recorded shape, without "i" (newest first, at most `limit` and 100). Answers the
  // number of sockets it reached.
  size_t make_trade(bool spot, MadeTrade trade);
  // Makes several deals of one contract at once (all of `trades` name the same symbol), pushed as one
  // live array push listing them oldest first.
  size_t make_trades(bool spot, std::vector<MadeTrade> trades);
  const TradeTape& tape(std::string_view symbol = kDefaultSymbol) const { return tape_->of(false, symbol); }
  // The stream pushes only the deals made: every "sub.deal" is acknowledged and the pings answered.
  void stream_made_trades_only();

  // The recorded frames with the contract name rewritten: the documented push (one deal object under
  // "data"), the live form (an array of the recorded REST deals), the acknowledgement, the error.
  static std::string deal_push(const std::string& contract);
  static std::string deal_push_array(const std::string& contract);
  static std::string subscribe_ack();
  static std::string subscribe_error();
  static std::string pong();

 private:
  std::chrono::milliseconds keep_alive_within_{60'000};
  struct Listing;
  std::shared_ptr<Listing> listing_;
  std::shared_ptr<MarketTapes> tape_ = std::make_shared<MarketTapes>();
  FakeServer server_;
};

}  // namespace tw::fakes
