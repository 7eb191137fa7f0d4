// The trainer's client for Bitunix public futures market data (kline history and trading pairs,
// without authentication); Bitunix lists small coins the trainer replays that Binance does not.
// Apart from the live side's REST gateway and the Binance client; it paces itself: two requests at
// a time, each keeping its permit until 120 ms after its response head; 429 and 5xx wait attempt x
// 800 ms, network failures 500 ms x 2^attempt; at most 7 attempts; nothing is sent while the
// offline switch is on. Replies are Bitunix's envelope {"code", "msg", "data"}. Logs nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "bt/history/binance.h"
#include "bt/history/feeds.h"
#include "bt/sim/candle.h"
#include "json/json.h"
#include "net/http.h"
#include "net/runtime.h"

namespace tw::bt::bitunix {

struct Config {
  std::shared_ptr<net::HttpClient> http;  // null: an HTTP client of its own
  base::Clock* clock = &base::system_clock();
  const std::atomic<bool>* offline = &feeds::OFFLINE;
  std::string base;  // empty: the "bitunix.fapi" endpoint
  std::string user_agent = "Mozilla/5.0 tarnwick-trainer/0.1";
  int64_t timeout_ms = 20'000;
  size_t permits = 2;
  int64_t hold_after_ms = 120;
  int64_t rate_limit_step_ms = 800;
  int64_t backoff_base_ms = 500;
  int max_attempts = 7;
  size_t page_size = 200;
  // Network failures are retried only while the time since the first of them plus the next wait
  // stays within this; 0 keeps every attempt.
  int64_t give_up_after_ms = 0;
};

class Bitunix {
 public:
  static Result<std::shared_ptr<Bitunix>> make(Config config = {});
  // The same client (HTTP client and permits shared) giving up on network failures after
  // `give_up_after_ms`.
  std::shared_ptr<Bitunix> impatient(int64_t give_up_after_ms) const;

  // One paced, retried GET of a full address; the whole envelope ("code" 0 or absent).
  net::Task<Result<nlohmann::json>> get(std::string url);
  // Candles of [start, end), walking backward from the end in pages of 200; each page handed to the
  // sink in ascending order, only candles with start <= open < end.
  net::Task<Result<void>> klines(std::string symbol, std::string interval, int64_t start, int64_t end,
                                 binance::PageSink<Candle> sink);
  net::Task<Result<void>> klines_1m(std::string symbol, int64_t start, int64_t end, binance::PageSink<Candle> sink);
  // The open USDT pairs in the venue's order.
  net::Task<Result<std::vector<binance::Perp>>> pairs();

  struct State;

 private:
  Bitunix(Config config, std::shared_ptr<net::HttpClient> http);
  Bitunix(Config config, std::shared_ptr<net::HttpClient> http, std::shared_ptr<State> shared);
  Config config_;
  std::shared_ptr<net::HttpClient> http_;
  std::string base_;
  std::shared_ptr<State> state_;
};

// One kline row (an object of texts) to a candle: "bad time" or "bad number" when unreadable.
Result<Candle> parse_kline(const nlohmann::json& row);

}  // namespace tw::bt::bitunix
