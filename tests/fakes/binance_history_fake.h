// A fake of the Binance history the trainer downloads: one-minute and longer klines of the USDT-M
// futures and spot markets, funding-rate history, the futures data statistics and exchangeInfo.
// Klines are generated for the minutes a test lists (per market and symbol) and answered the way
// Binance pages them (startTime, endTime inclusive, limit), each row shaped after the recorded
// rest_ohlcv_* rows; funding rows after docs_rest_usdm_fundingRate.json; the statistics and
// exchangeInfo are the recorded docs payloads. An unknown symbol gets Binance's HTTP 400 answer
// {"code":-1121,"msg":"Invalid symbol."}. Routes can be replaced through server() to script
// failures. A kline request without startTime answers the newest `limit` bars, as Binance does.
//
// Made on a server of its own, or attached to another fake's server (the fake venue process), where
// it adds only the kline and funding routes and leaves that server's exchangeInfo alone.
// Mark, index and premium-index minutes follow the futures minutes of a symbol; the position and
// taker ratios are shaped after the recorded account ratios (both only on a server of its own).
#pragma once

#include "fakes/fake_server.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tw::fakes {

class BinanceHistoryFake {
 public:
  BinanceHistoryFake();
  explicit BinanceHistoryFake(FakeServer& attach_to);

  FakeServer& server() { return *server_; }
  std::string base_url() const { return server_->base_url(); }

  // The symbol trades on that market ("fapi" or "spot") over the minutes [from, to).
  void set_minutes(const std::string& market, const std::string& symbol, int64_t from, int64_t to);
  // Funding every 8 hours (at 00:00, 08:00, 16:00 UTC) over [from, to).
  void set_funding(const std::string& symbol, int64_t from, int64_t to);

  // The nth kline request from now on (1 for the next, either market) gets `reply` instead.
  void script_kline(int nth, HttpReply reply);
  // Every kline answer from now on waits this long first (0: none).
  void set_kline_delay(std::chrono::milliseconds delay);
  // Kline requests answered or scripted so far; with `before_ms`, only those whose startTime lies
  // before it (or that named none).
  int kline_requests() const;
  int kline_requests_before(int64_t before_ms) const;

  // The price the candle of minute `open_time` closes at: a test can check a stored candle.
  static double close_of(int64_t open_time);

  struct State;

 private:
  void add_routes(bool with_reference_data);
  void add_market_context_routes();

  std::unique_ptr<FakeServer> owned_;
  FakeServer* server_;
  std::shared_ptr<State> state_;
};

}  // namespace tw::fakes
