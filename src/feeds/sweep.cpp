/*
 * Runs the open-interest and long/short sweep. sweep_with waits sweep_first_ms, then runs passes
 * forever. Each sweep_pass takes the top symbols from the detector and fetches each symbol's
 * open-interest history and, on even passes, its long/short ratio. It hands the readings to
 * Detector::on_positioning and publishes any events. A budget check before each symbol ends the
 * pass early, and the next pass starts again from the top of the list.
 */
#include "feeds/sweep.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/num.h"
#include "feeds/binance_url.h"
#include "feeds/host.h"
#include "feeds/market.h"
#include "feeds/wire.h"
#include "json/json.h"
#include "net/sleep.h"

#include <algorithm>
#include <cmath>

namespace asio = boost::asio;

namespace tw::feeds::market {

namespace {

constexpr std::string_view kLog = "tarnwick::feeds::market";

// Accepts a finite JSON number, or text that parse_double reads as finite; null, "nan" and other
// values give nothing.
std::optional<double> number_of(const nlohmann::json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  auto d = base::parse_double(v.get_ref<const std::string&>());
  return d && std::isfinite(*d) ? d : std::nullopt;
}

// Only the final row's longShortRatio is read, and only when it is text; a numeric ratio gives
// nothing.
std::optional<double> last_ratio(const nlohmann::json& answer) {
  if (!answer.is_array() || answer.empty()) return std::nullopt;
  const nlohmann::json& r = member(answer.back(), "longShortRatio");
  if (!r.is_string()) return std::nullopt;
  auto d = base::parse_double(r.get_ref<const std::string&>());
  return d && std::isfinite(*d) ? d : std::nullopt;
}

bool budget_in_use(const Routed& routed) {
  // The cap is strict: 400 futures-data requests still pass, 401 stop. Any scan-budget reason also
  // stops the pass.
  return routed.futures_data_used() > kSweepFuturesDataCap || routed.scan_budget_low().has_value();
}

}  // namespace

std::optional<std::pair<double, double>> last_two(const nlohmann::json& answer, std::string_view name) {
  if (!answer.is_array() || answer.size() < 2) return std::nullopt;
  auto previous = number_of(member(answer[answer.size() - 2], name));
  auto last = number_of(member(answer[answer.size() - 1], name));
  if (!previous || !last) return std::nullopt;
  return std::pair{*previous, *last};
}

asio::awaitable<void> sweep_pass(Host& host, Market& market, const Routed& routed, uint64_t pass) {
  base::Clock& clock = host.clock();
  // The rules are copied once, so a change made during a pass takes effect from the next pass.
  const LiveRules rules = market.rules();
  const bool do_oi = rules.oi_5m_pct > 0;
  // Ratios are asked only on passes 0, 2, 4 and so on, which halves those requests.
  const bool do_ls = (rules.ls_high > 0 || rules.ls_low > 0) && pass % 2 == 0;
  if ((!do_oi && !do_ls) || rules.sweep_top == 0) co_return;

  // sweep_top is capped at kSweepMaxSymbols; a sweep_top of 1,000 gives 250 symbols.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(rules.sweep_top, kSweepMaxSymbols));
  const int64_t picked_at = clock.now_ms();
  const std::vector<std::string> symbols = market.with_detector([&](Detector& d) { return d.top_symbols(n, picked_at); });
  const std::string& base = market.config().fapi_base;

  for (const std::string& symbol : symbols) {
    // Checked before each symbol rather than each request, so a symbol already begun completes
    // both of its requests.
    if (budget_in_use(routed)) {
      TW_LOG_INFO(kLog, "{}", kSweepPaused);
      co_return;
    }
    auto oi_url = symbol_url(base, "/futures/data/openInterestHist", symbol, {{"period", "5m"}, {"limit", "2"}});
    auto ls_url = symbol_url(base, "/futures/data/globalLongShortAccountRatio", symbol, {{"period", "5m"}, {"limit", "1"}});
    if (!oi_url || !ls_url) continue;  // not a plain symbol: it never goes into an address

    std::optional<double> oi_change;
    double oi = 0;
    if (do_oi) {
      Result<nlohmann::json> got = co_await routed.fetch(*oi_url, reliability::Prio::scan);
      if (got) {
        // A previous value of 0 or below gives no change, which avoids a division by zero. For
        // example, 100 then 105 gives (105/100 - 1) x 100 = 5%.
        if (auto pair = last_two(*got, "sumOpenInterestValue"); pair && pair->first > 0) {
          oi_change = (pair->second / pair->first - 1) * 100;
          // The latest value is passed on as the event's extra.
          oi = pair->second;
        }
      }
    }
    std::optional<double> ratio;
    if (do_ls) {
      Result<nlohmann::json> got = co_await routed.fetch(*ls_url, reliability::Prio::scan);
      if (got) ratio = last_ratio(*got);
    }
    // Time is read after the fetches, which may have been slow, so the detector judges liveness
    // and cool-down against the current time.
    const int64_t now = clock.now_ms();
    std::vector<LiveEv> events =
        market.with_detector([&](Detector& d) { return d.on_positioning(symbol, oi_change, oi, ratio, now, rules); });
    if (!events.empty()) co_await publish(host, std::move(events));
    // The pace sleep follows every symbol that got this far, the last one included, but not
    // symbols skipped for a bad address.
    co_await net::sleep_for(clock, market.config().sweep_pace_ms);
  }
}

asio::awaitable<void> sweep_with(std::shared_ptr<Host> host, std::shared_ptr<Market> market, Routed routed) {
  base::Clock& clock = host->clock();
  const MarketConfig& config = market->config();
  co_await net::sleep_for(clock, config.sweep_first_ms);
  for (uint64_t pass = 0;; ++pass) {
    const int64_t pass_start = clock.now_ms();
    co_await sweep_pass(*host, *market, routed, pass);
    // Clamped at 0 in case the clock reads earlier than pass_start.
    const int64_t elapsed = std::max<int64_t>(base::sat_sub(clock.now_ms(), pass_start), 0);
    // The next pass starts sweep_every_ms after this one started, but no sooner than
    // sweep_min_gap_ms after it ended. For example, every 300,000 ms with a 290,250 ms pass leaves
    // 9,750 ms, which is raised to the 30,000 ms gap.
    co_await net::sleep_for(clock, std::max(base::sat_sub(config.sweep_every_ms, elapsed), config.sweep_min_gap_ms));
  }
}

asio::awaitable<void> sweep(std::shared_ptr<Host> host, std::shared_ptr<Market> market) {
  Routed routed = routed_gateway(*host, market->config().fapi_base);
  co_await sweep_with(std::move(host), std::move(market), std::move(routed));
}

}  // namespace tw::feeds::market
