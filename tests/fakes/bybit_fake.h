// A fake Bybit on a FakeServer: the v5 market REST paths the adapter reads and the public linear and
// spot WebSocket streams, answering with the recorded payloads under fixtures/bybit.
//
//   tw::fakes::BybitFake bybit;
//   bybit.stream({tw::fakes::BybitFake::trade_frame(R"([{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"2","i":"a"}])")});
//   adapter config: rest_base = bybit.rest_base(), ws_base = bybit.ws_base()
#pragma once

#include "fakes/fake_server.h"
#include "fakes/trade_tape.h"

#include <memory>

#include <string>
#include <string_view>
#include <vector>

namespace tw::fakes {

class BybitFake {
 public:
  // REST routes answer with the recorded linear (or, for category=spot, spot) payloads; both stream
  // paths acknowledge every subscribe message and answer every ping with the recorded answers, and
  // hold the connection.
  BybitFake();

  FakeServer& server() { return server_; }
  const FakeServer& server() const { return server_; }
  std::string rest_base() const { return server_.base_url(); }
  std::string ws_base() const { return server_.ws_url(); }

  // Every new stream connection (linear and spot): once the first subscribe message and the first ping
  // have come (each answered as always), sends `frames` in order and holds the connection, or drops it
  // when `drop_after` is set.
  void stream(std::vector<std::string> frames, bool drop_after = false);

  // Lists `symbol` (canonical, "ETHUSDT") on both markets: instruments-info asked for it answers the
  // recorded instrument under that name. Unlisted symbols get the recorded answer as it is.
  void list_symbol(const std::string& symbol);

  // Makes one trade of the trade's symbol on the linear (spot: spot) market: pushed as the recorded
  // "publicTrade" push to the sockets subscribed to it (every stream holds after its acknowledgement and
  // pong unless stream() scripted frames), and kept for "/v5/market/recent-trade", which from the first
  // trade made on answers the symbol's latest trades from its tape (newest first, at most `limit` and
  // 1000, 60 for spot). The execution id of both is the same text. Answers the number of sockets it reached.
  size_t make_trade(bool spot, MadeTrade trade);
  // Makes several trades of one symbol at once (all of `trades` name the same one), pushed as one
  // "publicTrade" push whose "data" lists them oldest first, as Bybit batches the trades of a moment.
  size_t make_trades(bool spot, std::vector<MadeTrade> trades);
  const TradeTape& tape(bool spot, std::string_view symbol = kDefaultSymbol) const { return tapes_->of(spot, symbol); }

  // A "publicTrade" push shaped like the recorded one, carrying `rows_json` (a JSON array text) as "data".
  static std::string trade_frame(std::string_view rows_json, std::string_view symbol = "BTCUSDT");
  // The recorded envelope of a REST answer around `list_json` as "result"."list".
  static std::string envelope(std::string_view list_json);

 private:
  std::shared_ptr<MarketTapes> tapes_ = std::make_shared<MarketTapes>();
  FakeServer server_;
};

}  // namespace tw::fakes
