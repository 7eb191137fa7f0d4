// A fake Bitunix futures public API on loopback: the kline history and the trading pairs, in the
// envelope {"code":0,"msg":"Success","data":...}. Nothing of Bitunix was recorded; the shapes are
// the documented ones (a kline row is an object of texts "open", "high", "low", "close", "baseVol",
// "quoteVol", "time"; a pair has "symbol", "base", "quote", "symbolStatus", "launchTime").
// Klines answer the `limit` newest candles opening at or before endTime, newest first.
#pragma once

#include "fakes/fake_server.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tw::fakes {

class BitunixFake {
 public:
  BitunixFake();

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // Candles of that length for the symbol over [from, to).
  void set_candles(const std::string& symbol, int64_t bar_ms, int64_t from, int64_t to);
  // One trading pair; launch_time is sent as given (a JSON text or number).
  void add_pair(const std::string& symbol, const std::string& base, const std::string& status, const std::string& launch_json);

  static double close_of(int64_t open_time);

  struct State;

 private:
  FakeServer server_;
  std::shared_ptr<State> state_;
};

}  // namespace tw::fakes
