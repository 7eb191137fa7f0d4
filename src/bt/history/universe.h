// The trainer's coin universe, built from three lists kept for the current UTC day in the trainer
// settings ("perps_cache", "majors_cache", "shitcoins_cache", each {"date": "%Y-%m-%d", "list"}):
// - the Binance USDT perpetuals;
// - the majors: the largest coins by market capitalisation (CoinGecko's top 80, at most 20) that
//   have a Binance perpetual, or the manual list "majors_override";
// - the small coins ("shitcoins"): every other Binance perpetual, then the open Bitunix USDT pairs
//   that Binance does not list.
// When the network is unreachable or the trainer is offline it falls back to a stored list of an
// earlier day or, for the majors, to a built-in list. The database lock is taken only around each
// settings read or write, never across a download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "bt/history/binance.h"
#include "bt/history/clients.h"
#include "bt/store/conn.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::bt::universe {

struct Major {
  std::string ticker;  // in capitals
  std::string symbol;  // the Binance perpetual it resolves to
  std::string name;    // CoinGecko's; the ticker again for manual and built-in entries
  int64_t onboard_ms = 0;
  friend bool operator==(const Major&, const Major&) = default;
};

struct Coin {
  std::string ticker;  // the perpetual's base as the venue gives it
  std::string symbol;
  std::string source;  // "binance" or "bitunix"
  int64_t onboard_ms = 0;
  friend bool operator==(const Coin&, const Coin&) = default;
};

struct MarketRow {
  std::string ticker;  // "symbol" in capitals
  std::string name;
  double price = 0;  // 0 when missing
};

struct Majors {
  std::vector<Major> list;
  std::optional<std::string> note;
};

struct Env {
  db::Handle db;
  net::Runtime* runtime = nullptr;
  base::Clock* clock = &base::system_clock();
  std::string coingecko_base;  // empty: the "coingecko" endpoint
};

// The built-in majors, in order.
extern const std::vector<std::string> FALLBACK_MAJORS;
// Bases never admitted to the small coins.
extern const std::vector<std::string> QUOTE_BASES;

net::Task<Result<std::vector<binance::Perp>>> perps_cached(Env env, std::shared_ptr<binance::Binance> client);
net::Task<Result<Majors>> majors(Env env, std::shared_ptr<binance::Binance> client);
// The small coins in ticker order. A list built while the Bitunix pairs could not be read is
// returned but not kept as the day's list, so the Bitunix coins come back once Bitunix answers.
net::Task<Result<std::vector<Coin>>> small_coins(Env env, feeds::Feeds clients);
// CoinGecko's top 80 by market capitalisation, through the Binance client's request path.
net::Task<Result<std::vector<MarketRow>>> coingecko_top(Env env, std::shared_ptr<binance::Binance> client);

// The records as the day caches store them and the coin-list commands answer them.
nlohmann::json to_json(const binance::Perp& perp);
nlohmann::json to_json(const Major& major);
nlohmann::json to_json(const Coin& coin);

// The UTC day of a time as "%Y-%m-%d".
std::string day_of(int64_t ms);

}  // namespace tw::bt::universe
