// The loops that read each venue's current open interest, funding and positioning.
#include "base/log.h"
#include "pollers/loop_support.h"
#include "reliability/limiter.h"
#include "store/db.h"

#include <optional>

namespace tw::pollers {

using detail::kPrio;
using types::ExchangeId;

// Walks each watched symbol across every perpetual venue one call at a time, sleeping
// oi_call_gap_ms after each call, failed or not, then oi_pass_pause_ms after the pass;
// watched_symbols holds the loop while the watchlist is empty.
boost::asio::awaitable<void> loop_oi(Polling polling, std::shared_ptr<Host> host) {
  const PollerConfig& cfg = polling.config;
  for (;;) {
    std::vector<std::string> symbols = co_await detail::watched_symbols(polling, *host);
    // The venue list is built again each pass, after the wait for symbols.
    const auto venues = detail::perpetual_venues(*host);
    for (const std::string& symbol : symbols) {
      for (const auto& adapter : venues) {
        const ExchangeId venue = adapter->id();
        Result<types::OiPoint> point = co_await adapter->open_interest(symbol, kPrio);
        // A failed call is only logged at debug level and leaves Latest and the store as they
        // were.
        if (!point) {
          TW_LOG_DEBUG(kLogTarget, "oi {} {}: {}", types::exchange_log_name(venue), symbol, point.error().message);
        } else if (detail::has_value(*point)) {
          // Binance's live readings only feed the card; its stored series is the exchange's own
          // 5-minute history, which does not jitter with the moment of polling.
          if (venue != ExchangeId::Binance) {
            // p refers into point, which lives in the coroutine frame until the awaited on_db has
            // finished.
            const types::OiPoint& p = *point;
            co_await detail::on_db(polling, [&] { host->db().put_oi(p); });
          }
          // Latest is updated after the store write and only for a reading with usd above 0, so a
          // worthless reading keeps the previous entry.
          host->latest().put_oi(symbol, venue, *point);
        }
        co_await net::sleep_for(*polling.clock, cfg.oi_call_gap_ms);
      }
    }
    co_await net::sleep_for(*polling.clock, cfg.oi_pass_pause_ms);
  }
}

// Reads only Binance's live open interest, with no gap between symbols and no log on failure, and
// writes only to Latest; it reads the watchlist directly, so an empty list costs just one pass
// pause per turn.
boost::asio::awaitable<void> loop_oi_fast(Polling polling, std::shared_ptr<Host> host) {
  const std::shared_ptr<adapters::ExchangeAdapter> binance = host->adapters().get(ExchangeId::Binance);
  for (;;) {
    std::vector<std::string> symbols = host->watchlist();
    for (const std::string& symbol : symbols) {
      Result<types::OiPoint> point = co_await binance->open_interest(symbol, kPrio);
      if (point && detail::has_value(*point)) host->latest().put_oi(symbol, ExchangeId::Binance, *point);
    }
    co_await net::sleep_for(*polling.clock, polling.config.oi_fast_pass_pause_ms);
  }
}

boost::asio::awaitable<void> loop_funding(Polling polling, std::shared_ptr<Host> host) {
  const PollerConfig& cfg = polling.config;
  for (;;) {
    std::vector<std::string> symbols = co_await detail::watched_symbols(polling, *host);
    const auto venues = detail::perpetual_venues(*host);
    for (const std::string& symbol : symbols) {
      for (const auto& adapter : venues) {
        const ExchangeId venue = adapter->id();
        Result<types::FundingPoint> point = co_await adapter->funding_rate(symbol, kPrio);
        if (!point) {
          TW_LOG_DEBUG(kLogTarget, "funding {} {}: {}", types::exchange_log_name(venue), symbol,
                       point.error().message);
        } else {
          const types::FundingPoint& p = *point;
          co_await detail::on_db(polling, [&] { host->db().put_funding(p); });
          host->latest().put_funding(symbol, venue, p);
        }
        co_await net::sleep_for(*polling.clock, cfg.funding_call_gap_ms);
      }
    }
    co_await net::sleep_for(*polling.clock, cfg.funding_pass_pause_ms);
  }
}

boost::asio::awaitable<void> loop_pos(Polling polling, std::shared_ptr<Host> host) {
  const PollerConfig& cfg = polling.config;
  const std::shared_ptr<adapters::ExchangeAdapter> binance = host->adapters().get(ExchangeId::Binance);
  for (;;) {
    std::vector<std::string> symbols = co_await detail::watched_symbols(polling, *host);
    for (const std::string& symbol : symbols) {
      Result<std::optional<Positioning>> answer = co_await binance->positioning(symbol, kPrio);
      // A record counts only when the call succeeds, a record is present and its global account
      // ratio is above 0; NaN fails that comparison too.
      if (answer && answer->has_value() && (*answer)->global_account_ls > 0) {
        const Positioning& r = **answer;
        // The store row takes the four ratios under its own short field names; the symbol goes to
        // put_positioning separately.
        store::Positioning row;
        row.ts = r.ts;
        row.gls = r.global_account_ls;
        row.tpl = r.top_position_ls;
        row.tal = r.top_account_ls;
        row.taker = r.taker_buy_sell;
        co_await detail::on_db(polling, [&] { host->db().put_positioning(symbol, row); });
        // Latest keeps the whole adapter record, the store only the copied fields.
        host->latest().put_positioning(symbol, r);
      }
      co_await net::sleep_for(*polling.clock, cfg.pos_call_gap_ms);
    }
    co_await net::sleep_for(*polling.clock, cfg.pos_pass_pause_ms);
  }
}

}  // namespace tw::pollers
