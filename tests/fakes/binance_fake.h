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
#include "fakes/trade_tape.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::fakes {

struct AggLedger {
  int64_t first_id = 1;
  int64_t count = 0;
  int64_t t0 = 1'700'000'000'000;
  int64_t step_ms = 1;
  // Binance stops at endTime; a fake that ignores it shows whether the client stops by itself.
  bool honour_end_time = true;
};

// One perpetual of the fake's all-market answers and streams.
struct FakeTicker {
  std::string symbol;
  double price = 0;
  double change_pct = 0;    // 24-hour change, percent
  double quote_volume = 0;  // 24-hour volume in USDT
  double funding_rate = 0;  // last funding rate as a fraction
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

  // Makes one aggregate trade of the trade's symbol on the perpetual (spot: spot) market (`id` 0 takes
  // the next one of that symbol): pushed as a combined-stream frame to the sockets that asked for
  // <symbol>@aggTrade, and kept for the market's aggTrades path, which from the first trade made on
  // answers each symbol from its tape as Binance pages it (fromId=, or startTime= and endTime=, oldest
  // first, at most `limit` and 1000). Answers the number of sockets it reached.
  size_t make_trade(bool spot, MadeTrade trade);
  // Makes several trades (of one symbol or more), one combined-stream frame each: an aggregate trade
  // is a frame of its own.
  size_t make_trades(bool spot, std::vector<MadeTrade> trades);
  const TradeTape& tape(bool spot, std::string_view symbol = kDefaultSymbol) const { return tapes_->of(spot, symbol); }
  // The aggTrades answers of the tape wait this long (a slow history, to see the backfill at work).
  void delay_trade_answers(std::chrono::milliseconds delay);

  // One combined-stream frame {"stream":..,"data":<aggTrade event>}, the event shaped after the
  // recorded aggTrade payload.
  static std::string agg_trade_frame(const std::string& symbol, int64_t id, const std::string& price,
                                     const std::string& qty, int64_t time_ms, bool buyer_maker);

  // One element of the all-symbols 24-hour ticker list "/fapi/v1/ticker/24hr". Nothing of the
  // futures list was recorded; the recorded spot ticker of one symbol (same fields) stands in, with
  // its symbol and quote volume replaced. The route answers the rows of tickers() in this shape.
  static nlohmann::json ticker_24hr(const std::string& symbol, const std::string& quote_volume);

  // Streams: the perpetual "/market/stream" and spot "/stream" routes run `route`.
  void set_streams(WsRoute route);

  // The perpetuals of "/fapi/v1/ticker/24hr" (every one, or the one named by symbol=) and of the array
  // form of "/fapi/v1/premiumIndex" (with symbol= it answers the recorded single form). Rows are the
  // recorded ticker and premium-index rows with these values, stamped with the time of the request.
  void set_tickers(std::vector<FakeTicker> tickers);
  // Adds or replaces one perpetual.
  void put_ticker(FakeTicker ticker);
  std::vector<FakeTicker> tickers() const;
  // A handful of perpetuals with rising, falling, positive and negative figures (BTCUSDT as recorded).
  static std::vector<FakeTicker> default_tickers();

  // The all-market stream frames: {"stream":"!ticker@arr","data":[24hrTicker events]} and
  // {"stream":"!markPrice@arr@1s","data":[markPriceUpdate events]}. The 24-hour ticker event is not
  // recorded: it carries the documented keys e, E, s, c, P and q. Mark events follow the recorded one.
  static std::string ticker_arr_frame(const std::vector<FakeTicker>& tickers, int64_t event_ms);
  static std::string mark_price_arr_frame(const std::vector<FakeTicker>& tickers, int64_t event_ms);
  // Sends both frames of the current perpetuals to the sockets that asked for the all-market streams;
  // returns the number of such sockets.
  size_t broadcast_all_market(int64_t event_ms);

 private:
  FakeServer server_;
  struct Tickers {
    mutable std::mutex mutex;
    std::vector<FakeTicker> list;
  };
  std::shared_ptr<Tickers> tickers_ = std::make_shared<Tickers>();
  std::shared_ptr<MarketTapes> tapes_ = std::make_shared<MarketTapes>();
  std::shared_ptr<std::atomic<int64_t>> trades_delay_ms_ = std::make_shared<std::atomic<int64_t>>(0);
};

}  // namespace tw::fakes
