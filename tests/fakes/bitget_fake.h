// A loopback Bitget: the public v2 REST paths the adapter reads and the public WebSocket, answering from
// the recorded Bitget payloads (symbols rewritten to what was asked). Symbols are known only once
// listed; any other symbol gets an empty "data" answer.
#pragma once

#include "fakes/fake_server.h"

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
  void stream_script(std::vector<WsAction> script);

  // The recorded frames: the futures trade push with the given action, and the subscribe acknowledgement.
  static std::string trade_push(const std::string& action, const std::string& symbol = "BTCUSDT");
  static std::string subscribe_ack();

 private:
  struct Listing;
  std::shared_ptr<Listing> listing_;
  FakeServer server_;
};

}  // namespace tw::fakes
