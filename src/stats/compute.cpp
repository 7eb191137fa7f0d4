/*
 * Builds one symbol's statistics card. A fresh enough cached card is returned unchanged. Otherwise
 * five Binance requests run at once, then the funding interval, the traditional class and, for a
 * crypto asset only, the CoinGecko coin are awaited in turn. The stored open-interest and funding
 * series are read in one blocking database call, and every result that came through fills its
 * quantities. The finished card is cached with its build time, which is also its ts, and get_stats
 * checks the symbol before any of this.
 */
#include "stats/compute.h"

#include "adapters/funding_intervals.h"
#include "adapters/helpers.h"
#include "base/num.h"
#include "base/symbol.h"
#include "json/json.h"
#include "reliability/limiter.h"
#include "stats/card.h"
#include "stats/coingecko.h"
#include "stats/quantities.h"
#include "store/db.h"
#include "store/records.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>

namespace tw::stats {

namespace {

using nlohmann::json;
using reliability::Prio;
using types::ExchangeId;

constexpr int64_t kOiSeriesMs = 352'800'000;       // 98 h read, de-glitched, then cut to 26 h
constexpr int64_t kFundingSeriesMs = 604'800'000;  // 7 days

struct StoredSeries {
  std::vector<types::OiPoint> oi;
  std::vector<types::FundingPoint> funding;
};

// A fresh cached record, else a newly fetched usable one (stored and cached), else whatever is cached.
net::Task<std::optional<adapters::Positioning>> positioning(Sources& sources, const std::string& symbol,
                                                            const StatsConfig& config, Prio prio) {
  // The latest record held in memory is used when its age is at most positioning_fresh_ms.
  std::optional<adapters::Positioning> cached = sources.latest_positioning(symbol);
  if (cached && base::sat_sub(sources.clock().now_ms(), cached->ts) <= config.positioning_fresh_ms) co_return cached;

  Result<std::optional<adapters::Positioning>> fetched = co_await sources.fetch_positioning(symbol, prio);
  // A record whose global account ratio is not above 0 is treated like a failed fetch.
  if (fetched && *fetched && (*fetched)->global_account_ls > 0) {
    const adapters::Positioning record = **fetched;
    store::Positioning row;
    row.ts = record.ts;
    row.gls = record.global_account_ls;
    row.tpl = record.top_position_ls;
    row.tal = record.top_account_ls;
    row.taker = record.taker_buy_sell;
    store::Db& db = sources.db();
    // Stored in the database first, then made the latest in memory, so later cards within the
    // freshness window skip the fetch.
    co_await sources.runtime().blocking([&] { db.put_positioning(symbol, row); });
    sources.set_latest_positioning(symbol, record);
    co_return record;
  }
  // After a failed or rejected fetch: whatever record is held now, of any age, or none.
  co_return sources.latest_positioning(symbol);
}

}  // namespace

net::Task<json> compute(std::shared_ptr<Sources> sources, std::string symbol, Prio prio) {
  using namespace boost::asio::experimental::awaitable_operators;
  const StatsConfig config = sources->config();

  std::optional<CachedValue> hit = sources->cached(symbol);
  // A hit needs a value and an age of at most card_fresh_ms; the cached card comes back unchanged,
  // its ts included.
  if (hit && hit->value && base::sat_sub(sources->clock().now_ms(), hit->computed_ms) <= config.card_fresh_ms)
    co_return *hit->value;

  // The base asset is used only for the coin lookup.
  const std::string base_asset = adapters::split_quote(symbol).first;

  reliability::Rest& rest = sources->rest();
  std::string ticker_url = config.fapi_base + "/fapi/v1/ticker/24hr?symbol=" + symbol;
  std::string premium_url = config.fapi_base + "/fapi/v1/premiumIndex?symbol=" + symbol;
  std::string spot_url = config.spot_base + "/api/v3/ticker/24hr?symbol=" + symbol;
  std::string hourly_url = config.fapi_base + "/fapi/v1/klines?symbol=" + symbol + "&interval=1h&limit=100";
  std::string daily_url = config.fapi_base + "/fapi/v1/klines?symbol=" + symbol + "&interval=1d&limit=8";
  // The && operator runs all five requests concurrently and waits for every one. Each result is
  // checked separately below, so one failure only leaves its own quantities absent.
  auto [ticker, premium, spot, hourly, daily] =
      co_await (rest.get_json(ExchangeId::Binance, std::move(ticker_url), 1, prio) &&
                rest.get_json(ExchangeId::Binance, std::move(premium_url), 1, prio) &&
                rest.get_json(ExchangeId::Binance, std::move(spot_url), 2, prio) &&
                rest.get_json(ExchangeId::Binance, std::move(hourly_url), 2, prio) &&
                rest.get_json(ExchangeId::Binance, std::move(daily_url), 2, prio));

  Result<double> interval = co_await sources->funding_interval_h(symbol, prio);
  std::optional<std::string> traditional = co_await sources->traditional_class(symbol, prio);
  std::optional<json> coin;
  // Traditional-asset symbols never reach the coin service.
  if (!traditional) coin = co_await coingecko(sources, base_asset, prio);

  Quantities q;
  const std::vector<double> closes = hourly ? hourly_closes(*hourly) : std::vector<double>{};
  const std::vector<double> daily_volumes = daily ? closed_daily_volumes(*daily) : std::vector<double>{};

  // Sums the latest USD open interest across every venue. A sum of 0, which includes having no
  // venue at all, leaves oi absent.
  double oi_sum = 0;
  for (const auto& p : sources->latest_oi(symbol)) oi_sum += p.usd;
  if (oi_sum > 0) q.oi = oi_sum;

  const int64_t now = sources->clock().now_ms();
  store::Db& db = sources->db();
  // Locals are captured by reference; they live in the coroutine frame while it waits for the
  // blocking call.
  StoredSeries series = co_await sources->runtime().blocking([&] {
    StoredSeries s;
    s.oi = db.get_oi_raw(symbol, now - kOiSeriesMs);
    s.funding = db.get_funding(symbol, now - kFundingSeriesMs);
    return s;
  });
  q.oi_chg = oi_change(std::move(series.oi), now);

  if (ticker) {
    q.price = binance_field(*ticker, "lastPrice");
    q.chg24 = binance_field(*ticker, "priceChangePercent");
    q.fut_vol = binance_field(*ticker, "quoteVolume");
  }
  if (spot) q.spot_vol = binance_field(*spot, "quoteVolume");
  // A median needs at least three closed daily volumes; with fewer, wk_med stays absent.
  if (daily_volumes.size() >= 3) q.wk_med = median(daily_volumes);
  if (premium) {
    const double mark = binance_field(*premium, "markPrice");
    const double index = binance_field(*premium, "indexPrice");
    // Basis is in percent: a mark of 101 over an index of 100 gives (1.01 - 1) x 100 = 1. An index
    // not above 0 leaves it absent.
    if (index > 0) q.basis = (mark / index - 1) * 100;
    // A rate is stated only at its own interval: with the interval unknown, the funding figures are
    // held back rather than shown as 8-hourly.
    if (interval) q.funding8 = adapters::funding_per(binance_field(*premium, "lastFundingRate") * 100, *interval, 8);
  }
  // The interval also goes to binance_funding_mean, so the stored 7-day rates are read at the
  // symbol's own settlement interval.
  if (interval) {
    q.funding_interval_h = *interval;
    q.funding7d = binance_funding_mean(series.funding, now, *interval);
  }
  q.positioning = co_await positioning(*sources, symbol, config, prio);
  q.rsi = rsi(closes, 14);
  q.rv = realised_vol(closes);

  // A coin entry cached without data arrives as a JSON null and counts as not found.
  const bool coin_found = coin && !coin->is_null();
  if (coin_found) {
    q.mcap = coin_number(*coin, "market_cap");
    q.fdv = coin_number(*coin, "fully_diluted_valuation");
    q.supply = supply_share(*coin);
    q.ath = coin_number(*coin, "ath");
    q.ath_chg = coin_number(*coin, "ath_change_percentage");
  }

  const int64_t built = sources->clock().now_ms();
  // baseline_ok is true when either the coin data or a traditional class is known.
  json card = build_card(symbol, traditional, q, built, coin_found || traditional.has_value());
  CachedValue entry;
  entry.computed_ms = built;
  entry.value = std::make_shared<const json>(card);
  // Cached under the bare symbol; a concurrent compute of the same symbol may overwrite it with
  // its own card.
  sources->put_cached(symbol, std::move(entry));
  co_return card;
}

Result<void> check_symbol(std::string_view symbol) {
  if (!base::valid_symbol(symbol)) return fail("invalid symbol");
  return {};
}

net::Task<Result<json>> get_stats(std::shared_ptr<Sources> sources, std::string symbol) {
  // The symbol is checked before sources is touched, so a refused symbol makes no request and
  // never dereferences sources.
  Result<void> checked = check_symbol(symbol);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  json card = co_await compute(std::move(sources), std::move(symbol), Prio::foreground);
  co_return card;
}

}  // namespace tw::stats
