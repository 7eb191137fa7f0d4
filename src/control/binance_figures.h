// One perpetual's Binance figures for its analysis card, in three gatherings that never fail: a
// request that fails, or an answer of another shape, leaves its figures absent and, for some sources,
// adds a warning. Numbers are read as JavaScript's parseFloat reads them (an unreadable value is NaN).
//
//   get_binance_data           12 requests at once: tickers, premium index, open interest, positioning,
//                              open-interest and funding history, the 24-hour ratio range, and the
//                              funding intervals
//
// Funding figures are per 8 hours whatever the perpetual's own interval: a rate of a perpetual that
// settles every 4 hours (fundingInfo's fundingIntervalHours; 8 where it is not listed) is doubled,
// so that every "8h" text and the daily and yearly costs are true.
//   get_binance_technicals     hourly klines: RSI(14) with Wilder smoothing, 24-hour realised volatility
//   get_weekly_volume_metrics  spot and futures daily klines: the median daily volume of the last week
//
// A symbol that is not a plain symbol (base::valid_symbol) sends no request at all; its figures are
// then absent, with their warnings.
#pragma once

#include "control/analysis_data.h"
#include "control/fetch.h"
#include "json/json.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::control::analysis {

// Binance's two API bases (the futures one also serves "/futures/data/").
struct Bases {
  std::string futures;
  std::string spot;
  static Bases of(const fetch::Origins& o) { return {o.futures, o.spot}; }
};

boost::asio::awaitable<Data> get_binance_data(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx, Bases bases,
                                              std::string symbol);
boost::asio::awaitable<Data> get_binance_technicals(std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx, Bases bases,
                                                    std::string symbol);
boost::asio::awaitable<std::pair<std::optional<double>, std::vector<std::string>>> get_weekly_volume_metrics(
    std::shared_ptr<fetch::Fetch> fetch, fetch::Context ctx, Bases bases, std::string symbol);

// The pure readers behind them, over the answers as they came (absent: the request failed).
struct MarketAnswers {
  std::optional<nlohmann::json> spot_ticker, futures_ticker, premium, open_interest, global_ratio, top_account,
      top_position, taker, oi_history, funding_history, ratio_range, funding_info;
};
Data read_market(const std::string& symbol, MarketAnswers a);
// The hours between two fundings of the symbol: its fundingIntervalHours, else 8.
double funding_interval_hours(const std::optional<nlohmann::json>& funding_info, const std::string& symbol);
Data read_technicals(const std::optional<nlohmann::json>& hourly_klines);
std::pair<std::optional<double>, std::vector<std::string>> read_weekly_volume(const std::optional<nlohmann::json>& spot_daily,
                                                                              const std::optional<nlohmann::json>& futures_daily);

// The median of finite values (non-finite ones are dropped); nothing for none.
std::optional<double> median(std::vector<double> values);
// RSI(14) with Wilder smoothing over every close; nothing with fewer than 15 closes.
std::optional<double> rsi14(const std::vector<double>& closes);
// The hourly volatility of the last 25 closes scaled to 24 hours, in percent (population variance).
std::optional<double> realized_vol_24h_pct(const std::vector<double>& closes);

}  // namespace tw::control::analysis
