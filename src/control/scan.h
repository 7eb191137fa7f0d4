// The market scan: every USDT-margined perpetual listed on Binance futures checked for a crowded
// funding rate, a divergence between the long/short ratio of all accounts and that of the top
// traders (a squeeze setup), and a 24-hour volume far above its weekly median.
//
// Price, volume and funding come from three exchange-wide lists per scan; per symbol only the
// divergence (up to three positioning answers) and the weekly median (two daily-kline answers) are
// asked for, by 8 workers sharing the sorted symbol list. Before the symbol list and before every
// symbol the scan holds back while the request budget is low, looking again every 500 ms.
//
// Only symbols that are plain symbols (base::valid_symbol) are scanned: a name the exchange answers
// never reaches an address unchecked.
//
// Funding rates are per 8 hours, whatever a perpetual's own interval (the funding-interval list), so
// the Scanner and the analysis card show one basis. A list a requested trait needs that does not load
// ends the scan in error ("Can't reach Binance: ..."): an empty table would read as a quiet market.
#pragma once

#include "base/clock.h"
#include "control/binance_figures.h"
#include "control/fetch.h"
#include "control/scan_item.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tw::control::scan {

// What a scan knows of one perpetual from the exchange-wide lists.
struct TickerRow {
  std::optional<double> funding_rate;     // a fraction per 8 hours
  std::optional<double> spot_volume_usd;  // the spot market of the same symbol
  double price = 0;
  double change_pct_24h = 0;
  double volume_usd = 0;
};
using Rows = std::unordered_map<std::string, TickerRow>;

// The progress of one scan, shared by its workers.
class ScanSink {
 public:
  virtual ~ScanSink() = default;
  virtual void started(uint64_t total) = 0;
  // One symbol finished: `done` counts it, `index` is its place in the symbol list.
  virtual void checked(uint64_t done, uint64_t total, size_t index, std::optional<ScanItem> item) = 0;
  virtual void waiting(bool on) = 0;
  // Every request of one symbol was answered from stored answers.
  virtual void from_cache() = 0;
};

struct ScanDeps {
  base::Clock* clock = &base::system_clock();
  analysis::Bases bases;
  int64_t hold_back_ms = 500;
  int workers = 8;
};

// The error of a scan that could not get its symbol list.
inline constexpr std::string_view kNoSymbolListError = "no symbol list";

// One scan to its end: kNoSymbolListError when no symbol list could be had, "Can't reach Binance:
// {why}" when a market list a requested trait needs did not load.
boost::asio::awaitable<Result<void>> run_scan_ex(ScanOpts opts, std::shared_ptr<fetch::Fetch> fetch, std::shared_ptr<ScanSink> sink,
                                         fetch::Context ctx, ScanDeps deps);

// The sorted perpetual symbols trading against USDT, or nothing.
boost::asio::awaitable<std::optional<std::vector<std::string>>> perp_symbols_ex(std::shared_ptr<fetch::Fetch> fetch,
                                                                               fetch::Context ctx, std::string futures_base,
                                                                               bool include_tradfi);
// The symbols of an exchange-information answer: trading, perpetual (or, with `include_tradfi`, a
// perpetual on a traditional underlying), quoted in USDT, plain symbols only; sorted by bytes.
std::optional<std::vector<std::string>> perp_symbols_of(const nlohmann::json& info, bool include_tradfi);

// The market rows from the three exchange-wide lists (an absent or odd answer is skipped), funding
// brought to 8 hours by the funding-interval list.
Rows rows_of(const std::optional<nlohmann::json>& futures_tickers, const std::optional<nlohmann::json>& premium,
             const std::optional<nlohmann::json>& spot_tickers, const std::optional<nlohmann::json>& funding_info = {});

// The checks of one symbol; nothing when no trait matched.
boost::asio::awaitable<std::optional<ScanItem>> scan_symbol(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx,
                                                            analysis::Bases bases, std::string symbol,
                                                            std::shared_ptr<const Rows> rows, std::vector<ScanTrait> traits);
// The item of one symbol from what its checks found (the rules without the fetching).
std::optional<ScanItem> judge(const std::string& symbol, const TickerRow* row, const std::vector<ScanTrait>& traits,
                              std::optional<double> global_ratio, std::optional<double> top_ratio,
                              std::optional<double> weekly_median);

boost::asio::awaitable<void> hold_back_while_budget_is_low(fetch::Fetch& fetch, ScanSink& sink, const fetch::Context& ctx,
                                                           base::Clock& clock, int64_t step_ms);

// The last ratio of a positioning answer: nothing for a failed or empty answer, NaN for an unreadable one.
std::optional<double> last_ratio(const std::optional<nlohmann::json>& answer);

}  // namespace tw::control::scan
