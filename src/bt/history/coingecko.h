// The trainer's client for the CoinGecko public API (under /api/v3): a coin's id from its ticker,
// its market entry and one year of daily prices and market caps, every answer kept in the trainer
// database's `cg_cache` so that repeated use within the freshness window makes no call. It paces
// itself to one call start per 2.5 s (in arrival order), makes no call for 65 s after an HTTP 429,
// sends nothing while the offline switch is on, never retries and logs nothing. Wherever a stale
// entry of the key exists, a failed fetch gives the stale value instead of the error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "bt/history/feeds.h"
#include "bt/store/conn.h"
#include "json/json.h"
#include "net/http.h"
#include "net/runtime.h"

namespace tw::bt::coingecko {

struct Config {
  std::shared_ptr<net::HttpClient> http;  // null: an HTTP client of its own
  base::Clock* clock = &base::system_clock();
  const std::atomic<bool>* offline = &feeds::OFFLINE;
  std::string base;  // empty: the "coingecko" endpoint
  std::string user_agent = "tarnwick-trainer/0.1";
  int64_t timeout_ms = 25'000;
  int64_t spacing_ms = 2500;
  int64_t cooldown_ms = 65'000;
};

// Freshness of the cache entries.
inline constexpr int64_t kIdFreshMs = 2'592'000'000;    // 30 days
inline constexpr int64_t kMarketFreshMs = 86'400'000;   // 1 day

// The trainer database as the client uses it: locked only around each cache read and write.
struct Store {
  db::Handle db;
  net::Runtime* runtime = nullptr;
};

class Coingecko {
 public:
  static Result<std::shared_ptr<Coingecko>> make(Config config = {});

  // One paced call of `/api/v3` + path.
  net::Task<Result<nlohmann::json>> get(std::string path);
  // The cached value of `key` when younger than `fresh_ms`; else `fetch`, stored on success; on a
  // failed fetch a stale entry, else the error.
  net::Task<Result<nlohmann::json>> cached(Store store, std::string key, int64_t fresh_ms,
                                           std::function<net::Task<Result<nlohmann::json>>()> fetch);
  // The coin id of a ticker ("cg:id:" + TICKER, 30 days). Only a coin whose symbol is the ticker
  // (ignoring ASCII case) counts.
  net::Task<Result<std::string>> coin_id(Store store, std::string ticker);
  // The coin's entry of /coins/markets ("cg:markets:" + id, 1 day).
  net::Task<Result<nlohmann::json>> markets(Store store, std::string id);
  // {"prices", "market_caps"} of a year of daily history ("cg:chart:" + id, 1 day).
  net::Task<Result<nlohmann::json>> chart(Store store, std::string id);

  struct State;

 private:
  Coingecko(Config config, std::shared_ptr<net::HttpClient> http);
  Config config_;
  std::shared_ptr<net::HttpClient> http_;
  std::string base_;
  std::shared_ptr<State> state_;
};

}  // namespace tw::bt::coingecko
