// A fake Binance on loopback: the REST paths and combined streams the Binance adapter uses, answering
// with the recorded payloads under fixtures/binance (or, where nothing is recorded, rows of the same
// shape). Every REST answer carries the "x-mbx-used-weight-1m" header. Routes can be replaced through
// server() to script 429/418 with Retry-After, 5xx, non-JSON or silence.
//
// Aggregate trades come from a ledger of consecutive trades (ids first_id.., one every step_ms from
// t0) and are served as Binance pages them: fromId= gives the trades from that id, startTime= those at
// or after that time, at most `limit` rows.
#pragma once

#include "fakes/fake_server.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace tw::fakes {

struct AggLedger {
  int64_t first_id = 1;
  int64_t count = 0;
  int64_t t0 = 1'700'000'000'000;
  int64_t step_ms = 1;
  // Binance stops at endTime; a fake that ignores it shows whether the client stops by itself.
  bool honour_end_time = true;
};

class BinanceFake {
 public:
  BinanceFake();

  FakeServer& server() { return server_; }
  const FakeServer& server() const { return server_; }
  std::string rest_base() const { return server_.base_url(); }
  std::string ws_base() const { return server_.ws_url(); }

  // Both markets' aggTrades answer from this ledger.
  void set_ledger(AggLedger ledger);

  // One combined-stream frame {"stream":..,"data":<aggTrade event>}, the event shaped after the
  // recorded aggTrade payload.
  static std::string agg_trade_frame(const std::string& symbol, int64_t id, const std::string& price,
                                     const std::string& qty, int64_t time_ms, bool buyer_maker);

  // One element of the all-symbols 24-hour ticker list "/fapi/v1/ticker/24hr". Nothing of the
  // futures list was recorded; the recorded spot ticker of one symbol (same fields) stands in, with
  // its symbol and quote volume replaced. The route answers [ticker_24hr("BTCUSDT", <recorded>)].
  static nlohmann::json ticker_24hr(const std::string& symbol, const std::string& quote_volume);

  // Streams: the perpetual "/market/stream" and spot "/stream" routes run `route`.
  void set_streams(WsRoute route);

 private:
  FakeServer server_;
};

}  // namespace tw::fakes
