// The loops that store open-interest and funding history: Binance's 5-minute open interest, kept
// fresh every few minutes, and the one-time history of each newly watched symbol.
#include "adapters/venue_binance_wire.h"
#include "base/symbol.h"
#include "json/json.h"
#include "pollers/loop_support.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "base/endpoints.h"

#include <set>

namespace tw::pollers {
namespace {

std::string recent_oi_url(const Polling& polling, const std::string& symbol) {
  std::string base = polling.config.binance_fapi_base;
  if (base.empty()) base = base::endpoint("binance.fapi", "https://fapi.binance.com");
  return base + "/futures/data/openInterestHist?symbol=" + symbol + "&period=5m&limit=" +
         std::to_string(polling.config.oi_recent_points);
}

}  // namespace

using detail::kPrio;
using types::ExchangeId;

boost::asio::awaitable<void> loop_oi_heal(Polling polling, std::shared_ptr<Host> host) {
  const PollerConfig& cfg = polling.config;
  const std::shared_ptr<adapters::ExchangeAdapter> binance = host->adapters().get(ExchangeId::Binance);
  for (uint64_t pass = 1;; ++pass) {
    std::vector<std::string> symbols = host->watchlist();
    // The long history once in a while, to close holes the short window below cannot reach.
    if (cfg.oi_heal_adapter_every > 0 && pass % cfg.oi_heal_adapter_every == 0) {
      for (const std::string& symbol : symbols) {
        Result<std::vector<types::OiPoint>> history = co_await binance->oi_history(symbol, kPrio);
        if (history && !history->empty()) {
          const std::vector<types::OiPoint>& points = *history;
          co_await detail::on_db(polling, [&] { host->db().put_oi_many(points); });
        }
        co_await net::sleep_for(*polling.clock, cfg.oi_heal_adapter_gap_ms);
      }
    }
    for (const std::string& symbol : symbols) {
      // The symbol goes into an address: anything but capitals and digits is never sent.
      if (base::valid_symbol(symbol)) {
        Result<nlohmann::json> reply =
            co_await host->rest().get_json(ExchangeId::Binance, recent_oi_url(polling, symbol), 1, kPrio);
        if (reply && reply->is_array()) {
          const std::vector<types::OiPoint> points = adapters::binance::read_oi_hist_rows(*reply, symbol);
          if (!points.empty()) co_await detail::on_db(polling, [&] { host->db().put_oi_many(points); });
        }
      }
      co_await net::sleep_for(*polling.clock, cfg.oi_heal_recent_gap_ms);
    }
    co_await net::sleep_for(*polling.clock, cfg.oi_heal_pass_pause_ms);
  }
}

boost::asio::awaitable<void> bootstrap(Polling polling, std::shared_ptr<Host> host) {
  const PollerConfig& cfg = polling.config;
  // Once per symbol and process: a symbol that comes back to the watchlist is not fetched again, and
  // neither is one whose first fetch failed.
  std::set<std::string, std::less<>> handled;
  for (;;) {
    std::vector<std::string> symbols = host->watchlist();
    const auto venues = detail::perpetual_venues(*host);
    for (const std::string& symbol : symbols) {
      if (!handled.insert(symbol).second) continue;
      for (const auto& adapter : venues) {
        Result<std::vector<types::FundingPoint>> funding =
            co_await adapter->funding_history(symbol, cfg.funding_history_limit, kPrio);
        if (funding && !funding->empty()) {
          const std::vector<types::FundingPoint>& points = *funding;
          co_await detail::on_db(polling, [&] { host->db().put_funding_many(points); });
        }
        Result<std::vector<types::OiPoint>> oi = co_await adapter->oi_history(symbol, kPrio);
        if (oi && !oi->empty()) {
          const std::vector<types::OiPoint>& points = *oi;
          co_await detail::on_db(polling, [&] { host->db().put_oi_many(points); });
        }
      }
    }
    co_await net::sleep_for(*polling.clock, cfg.bootstrap_pass_pause_ms);
  }
}

}  // namespace tw::pollers
