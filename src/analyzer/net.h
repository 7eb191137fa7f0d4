// An analysis run's access to Binance's REST interfaces. Every request goes through `get`, which
// holds back while the shared gateway reports the scan budget low (the live status shows
// `waiting`), retries failures that may pass with growing pauses, gives up at once on those that
// cannot, and notices a cancel before each attempt and every half second of a pause. The series
// readers page candles, futures statistics, funding, mark and index prices and aggregated trades
// on top of it. One Net serves the whole run and may be used by several of its tasks at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/detect.h"
#include "base/error.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::feeds {
class Host;
}

namespace tw::analyzer {

// How requests leave the run: the fetch itself, the gateway's budget test and the two REST bases.
struct Wire {
  std::function<net::Task<Result<nlohmann::json>>(std::string url)> fetch;
  std::function<std::optional<std::string>()> budget_low;  // a reason while the scan budget is low
  std::string futures_base;  // "https://fapi.binance.com"
  std::string spot_base;     // "https://api.binance.com"

  // The program's: the tools' fetch layer at scan priority on the host's gateway, and the
  // configured Binance bases.
  static Wire routed(std::shared_ptr<feeds::Host> host);
};

struct NetConfig {
  int64_t budget_poll_ms = 800;  // between budget tests while the budget is low
  int64_t pause_step_ms = 5'000;  // the nth retry waits n steps ...
  int64_t pause_max_ms = 60'000;  // ... up to this
  int64_t cancel_poll_ms = 500;   // how often a pause looks at the cancel flag
  int max_retries = 12;
};

// One statistics point of the "/futures/data/" series; `extra` is the open interest in contracts.
struct FdPoint {
  int64_t t = 0;
  double value = 0;
  std::optional<double> extra;
  friend bool operator==(const FdPoint&, const FdPoint&) = default;
};

struct FundingPoint {
  int64_t t = 0;      // funding time
  double rate = 0;    // fraction per funding interval
  friend bool operator==(const FundingPoint&, const FundingPoint&) = default;
};

struct PricePoint {
  int64_t t = 0;  // open time of the minute
  double close = 0;
  friend bool operator==(const PricePoint&, const PricePoint&) = default;
};

// One aggregated trade as the footprint stage keeps it.
struct Trade {
  int64_t time = 0;
  double price = 0;
  double qty = 0;
  bool buyer_maker = false;
};

struct TradePages {
  std::vector<Trade> trades;
  bool complete = false;  // false when the page limit or the run's budget stopped the download
};

class Net {
 public:
  Net(std::shared_ptr<feeds::Host> host, std::shared_ptr<const std::atomic<bool>> cancel, uint64_t trade_budget,
      Wire wire, NetConfig cfg = {});

  // One JSON answer, or the last error text ("cancelled" once the run's cancel flag is set). A failure
  // to connect at all (no name resolution, no connection) before any request of the run has been
  // answered is not retried: it fails with "cannot reach Binance: {e}".
  net::Task<Result<nlohmann::json>> get(std::string url);

  // Candles of [start, end) in pages of 1000; a failed page fails the call, a short page or a reply
  // that is not a list ends it, and so does a page with nothing at or past the cursor (rows before it
  // are dropped as served again), with a warning logged and counted in `stalls`.
  net::Task<Result<std::vector<detect::Bar>>> klines(std::string symbol, std::string interval, int64_t interval_ms,
                                                     int64_t start, int64_t end, bool spot);

  // The 5-minute statistics of one kind ("oi", "glsr", "ttar", "ttpr", "taker") over [start, end), in
  // 40-hour chunks; a failed chunk leaves a gap. Sorted by time, the first of equal times kept.
  net::Task<std::vector<FdPoint>> fd(std::string kind, std::string symbol, int64_t start, int64_t end);

  // Funding rates with funding time in [start, end); empty on a failure.
  net::Task<std::vector<FundingPoint>> funding(std::string symbol, int64_t start, int64_t end);

  // One-minute "mark" or "index" closes over [start, end), in pages of 500; a failure ends the series,
  // and a page that does not move the cursor ends it as for `klines`.
  net::Task<std::vector<PricePoint>> price_1m(std::string kind, std::string symbol, int64_t start, int64_t end);

  // The aggregated trades of [from, to): hour windows by time, then by id after a full page; at most
  // `page_limit` pages, and none once the run's trade budget is used up. Trades outside [from, to),
  // or without a usable time, are dropped.
  net::Task<Result<TradePages>> trades(std::string symbol, int64_t from, int64_t to, uint64_t page_limit);

  // The run-wide trade budget: pages fetched so far, and whether a budget (0 = none) is used up.
  uint64_t trade_pages_used() const { return pages_used_.load(); }
  bool trade_budget_used_up() const { return trade_budget_ != 0 && pages_used_.load() >= trade_budget_; }

  // Series whose paging stopped because an answer did not move the cursor.
  uint64_t stalls() const { return stalls_.load(); }

  // A path on the futures base ("/fapi/v1/exchangeInfo").
  std::string futures_url(std::string_view path) const { return wire_.futures_base + std::string(path); }

  bool cancelled() const { return cancel_->load(std::memory_order_relaxed); }
  feeds::Host& host() const { return *host_; }
  const std::shared_ptr<feeds::Host>& host_ptr() const { return host_; }

 private:
  net::Task<Result<nlohmann::json>> attempts(const std::string& url);
  void stalled(const std::string& symbol, const std::string& series, int64_t cursor);

  std::shared_ptr<feeds::Host> host_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  uint64_t trade_budget_;
  std::atomic<uint64_t> pages_used_{0};
  std::atomic<uint64_t> stalls_{0};
  std::atomic<bool> answered_{false};  // some request of the run got an answer
  Wire wire_;
  NetConfig cfg_;
};

}  // namespace tw::analyzer
