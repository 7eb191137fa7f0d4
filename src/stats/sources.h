// What the statistics card needs of the live side. The hub implements Sources over its own state
// (gateway, database, latest-value maps, result cache, classification); tests implement it over
// fakes. The card module never reaches into the hub itself.
#pragma once

#include "adapters/adapter.h"
#include "base/clock.h"
#include "base/error.h"
#include "net/runtime.h"
#include "reliability/limiter_budget.h"
#include "types/market.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::reliability {
class Rest;
}
namespace tw::store {
class Db;
}

namespace tw::stats {

// Addresses and ages of the card. The defaults are the production values; tests shorten or redirect.
struct StatsConfig {
  StatsConfig();  // base addresses from endpoint("binance.fapi"), ("binance.api"), ("coingecko")

  std::string fapi_base;       // Binance USD-M futures REST host
  std::string spot_base;       // Binance spot REST host
  std::string coingecko_base;  // CoinGecko public API host

  int64_t card_fresh_ms = 19'999;          // a cached card at most this old is served as it is
  int64_t coin_fresh_ms = 86'400'000;      // a "cg:" entry younger than this is used without a request
  int64_t positioning_fresh_ms = 359'999;  // a latest positioning record at most this old needs no fetch
};

// One cached command reply: when it was computed and the value.
struct CachedValue {
  int64_t computed_ms = 0;
  std::shared_ptr<const nlohmann::json> value;  // never null in an entry
};

class Sources {
 public:
  virtual ~Sources() = default;

  virtual base::Clock& clock() = 0;
  // Database reads and writes run here, off the I/O workers.
  virtual net::Runtime& runtime() = 0;
  virtual reliability::Rest& rest() = 0;
  virtual store::Db& db() = 0;

  // Hours between the Binance perpetual's funding settlements (the Binance adapter's funding_interval_h).
  virtual net::Task<Result<double>> funding_interval_h(std::string symbol, reliability::Prio prio) = 0;
  // The Binance adapter's positioning operation.
  virtual net::Task<Result<std::optional<adapters::Positioning>>> fetch_positioning(std::string symbol,
                                                                                   reliability::Prio prio) = 0;
  // Every venue's latest open-interest point of the symbol (the pollers' latest-value map).
  virtual std::vector<types::OiPoint> latest_oi(std::string_view symbol) = 0;
  // The latest positioning record of the symbol, whatever its age, and its replacement.
  virtual std::optional<adapters::Positioning> latest_positioning(std::string_view symbol) = 0;
  virtual void set_latest_positioning(std::string_view symbol, const adapters::Positioning& record) = 0;

  // The result cache shared with other commands; the card is kept under the symbol text itself.
  virtual std::optional<CachedValue> cached(std::string_view key) = 0;
  virtual void put_cached(std::string_view key, CachedValue value) = 0;

  // The traditional-asset class of a perpetual ("index", "etf", "stock", "fx", "commodity", "preipo"),
  // after bringing the classification up to date when it is empty or an hour old; none for a crypto
  // perpetual. Never fails: a failed refresh answers from what is known.
  virtual net::Task<std::optional<std::string>> traditional_class(std::string symbol, reliability::Prio prio) = 0;

  virtual StatsConfig config() const { return StatsConfig(); }
};

}  // namespace tw::stats
