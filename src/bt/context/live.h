// The live metric set of one small coin, as the snapshot recorder takes it: Binance's current futures
// and spot data plus the coin's cached CoinGecko record, turned into the metric set's input fields
// with a warning for each gap that matters, then its ratios and stress score.
//
// Three lifetimes: the all-symbol data (both 24-hour ticker lists and the premium index) is fetched
// once per recorder cycle and shared; the per-symbol data is fetched for each coin every cycle; the
// daily klines once per symbol and UTC day, kept in the caller's `DailyKlines`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "bt/context/metrics.h"
#include "bt/history/binance.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::bt::live {

// The per-symbol request addresses of one coin, futures symbol S and spot symbol P.
struct Urls {
  std::string open_interest;
  std::string global_ls_5m;
  std::string top_account_5m;
  std::string top_position_5m;
  std::string taker_5m;
  std::string oi_hist_1h;
  std::string funding_hist;
  std::string global_ls_1h;
  std::string klines_1h;
  std::string spot_daily;
  std::string fut_daily;
};

Urls urls(std::string_view fapi_base, std::string_view spot_base, std::string_view symbol, std::string_view spot_symbol);

using SymbolMap = std::map<std::string, nlohmann::json>;

// One cycle's all-symbol data: each list's objects keyed by their "symbol" text.
struct Bulk {
  SymbolMap fut_tickers;
  SymbolMap premium;
  SymbolMap spot_tickers;
};

// The elements of an array answer that are objects with a text "symbol", a later one replacing an
// earlier; anything but an array gives an empty map.
SymbolMap by_symbol(const nlohmann::json& answer);

// The three strict requests in turn; the first failure ends the call before the next is sent.
net::Task<Result<Bulk>> fetch_bulk(std::shared_ptr<binance::Binance> client);

// One coin's raw data; an absent field was unavailable.
struct LiveRaw {
  std::optional<nlohmann::json> spot_ticker;
  std::optional<nlohmann::json> fut_ticker;
  std::optional<nlohmann::json> premium;
  std::optional<nlohmann::json> open_interest;
  std::optional<nlohmann::json> global_ls_5m;
  std::optional<nlohmann::json> top_account_5m;
  std::optional<nlohmann::json> top_position_5m;
  std::optional<nlohmann::json> taker_5m;
  std::optional<nlohmann::json> oi_hist_1h;
  std::optional<nlohmann::json> funding_hist;
  std::optional<nlohmann::json> global_ls_1h;
  std::optional<nlohmann::json> klines_1h;
  std::optional<nlohmann::json> spot_daily;
  std::optional<nlohmann::json> fut_daily;
  std::optional<nlohmann::json> cg_market;
  // Coins per contract: 1000 for a 1000-prefixed perpetual. The futures ticker prices a contract,
  // while the metric set's price is per coin (the price the rebuild and the snapshot agree on).
  double multiplier = 1;
};

// The daily klines of a recorder run: (futures symbol, "spot_1d" or "fut_1d") -> (UTC day, answer).
// Entries are replaced, never removed; an entry of an earlier day counts as none.
class DailyKlines {
 public:
  std::optional<nlohmann::json> today(const std::string& symbol, const std::string& kind, int64_t day) const;
  void store(const std::string& symbol, const std::string& kind, int64_t day, nlohmann::json value);

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::pair<int64_t, nlohmann::json>> entries_;
};

// Never fails: a request that fails, answers "no data" or null leaves only its own field absent.
// The daily requests are skipped while today's entries are cached; the requests run one after the
// other and the cache's lock is never held across one. A symbol that is not [A-Z0-9]{1,32} reaches
// no address: its per-symbol fields are all absent (an invalid spot symbol only skips the spot
// klines).
net::Task<LiveRaw> fetch_raw(std::shared_ptr<binance::Binance> client, std::string symbol, std::string spot_symbol,
                             std::shared_ptr<const Bulk> bulk, std::shared_ptr<DailyKlines> cache,
                             std::optional<nlohmann::json> cg_market, base::Clock* clock);

struct LiveSet {
  metrics::Data data;
  std::vector<std::string> warnings;
};

// The number of a JSON value: a JSON number, or a text that, trimmed of Unicode white space, reads
// wholly as a decimal number (sign, digits, point, exponent); "nan", "inf" and the rest give nothing.
std::optional<double> number_of(const nlohmann::json& value);

// Fields 0-30 as far as the data allows, and the warnings in the order they arose. Pure.
LiveSet assemble(const LiveRaw& raw);
// assemble, then the ratios and the stress score on the set; the warnings unchanged.
LiveSet analyze(const LiveRaw& raw);

}  // namespace tw::bt::live
