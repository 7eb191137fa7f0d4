// The calendar task: downloads the emissions index every 6 hours (retrying a failure every 10
// minutes), stores it under "unlocks_cache" and reports its state in the status note, and once an
// hour asks Binance for the daily open of every unlock day of the last 30 days it does not know yet,
// at the lowest request priority, stopping as soon as the REST gateway says its scan budget is low.
// Every change the page should see is announced with the event "unlocks" {}.
#pragma once

#include "base/error.h"
#include "feeds/fwd.h"
#include "feeds/unlocks/index.h"
#include "feeds/unlocks/match.h"
#include "feeds/unlocks/series.h"
#include "reliability/limiter_budget.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace tw::feeds::unlocks {

class Unlocks;

inline constexpr int64_t kDatasetBackMs = 34'560'000'000;   // 400 days
inline constexpr int64_t kDatasetAheadMs = 31'536'000'000;  // 365 days
inline constexpr int64_t kOpensWindowMs = 2'592'000'000;    // candidates: the last 30 days
inline constexpr int64_t kOpensKeepMs = 2'678'400'000;      // stored: the last 31 days

// Periods; the defaults are the product's, tests shorten them.
struct CalendarConfig {
  CalendarConfig();  // the addresses from base::endpoint

  DownloadConfig download;
  std::string fapi_base;  // https://fapi.binance.com
  int64_t refresh_ms = 21'600'000;
  int64_t retry_ms = 600'000;
  int64_t hourly_ms = 3'600'000;
  int64_t short_ms = 60'000;  // no prices yet, or the budget cut the opens pass
  int prime_checks = 120;
  int64_t prime_every_ms = 500;
  int64_t kline_gap_ms = 300;
};

// A Binance REST request through the tools' fetch layer: the answer as JSON, or the error text.
using Fetch = std::function<boost::asio::awaitable<Result<nlohmann::json>>(std::string url, reliability::Prio)>;

// The product's Fetch: control::fetch::fetch_routed_as on the host's gateway, `fapi_base` admitted as
// the futures origin.
Fetch routed_fetch(std::shared_ptr<Host> host, std::string fapi_base);

// What the task reaches outside the calendar; tests hand in fakes.
struct Outside {
  std::shared_ptr<net::HttpClient> http;  // the dataset's own client; null: every download fails
  Fetch fetch;
  std::function<bool()> budget_low;  // the gateway's scan budget is low
  std::function<Ticks()> ticks;      // a copy of the live feed's prices
};

// The product's: the dataset client (user agent "Tarnwick"), the routed fetch on the host's gateway,
// its scan budget and the live feed's prices.
Outside outside_of(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
                   const CalendarConfig& config);
// The dataset's HTTP client of the process, created once; null when curl could not be set up.
std::shared_ptr<net::HttpClient> dataset_http();

// A copy of the live feed's last prices, by symbol.
Ticks ticks(market::Market& market);

// One wake of the task: the download when due, then the opens pass. Answers how long to sleep.
boost::asio::awaitable<int64_t> wake(Host& host, Unlocks& u, const CalendarConfig& config, const Outside& out);

enum class Pass { complete, cut_short };

// The opens pass.
boost::asio::awaitable<Pass> fill_opens(Host& host, Unlocks& u, const CalendarConfig& config, const Outside& out);

// Daily candles of a perpetual from `start`: (open time, open, close), `count` brought into 1..60, at
// the user priority; a candle whose open or close is not a finite number is left out. Empty on any
// failure, and for a symbol that is not 1 to 32 capitals and digits.
boost::asio::awaitable<Candles> klines(const Fetch& fetch, const std::string& fapi_base, std::string symbol,
                                       int64_t start, int64_t count);

// Emits "unlocks" {} once the live feed has its first prices, or after the checks run out.
boost::asio::awaitable<void> announce_prices(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                             CalendarConfig config);

// The task: never returns.
boost::asio::awaitable<void> run(std::shared_ptr<Host> host, std::shared_ptr<Unlocks> u, CalendarConfig config,
                                 Outside out);

// Spawns both on the host's run time.
void start(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
           const std::shared_ptr<Unlocks>& u, const CalendarConfig& config);

}  // namespace tw::feeds::unlocks
