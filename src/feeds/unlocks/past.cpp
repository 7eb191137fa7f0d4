/*
 * Builds Unlocks' coin view and market view for one project slug. Both start from project_of,
 * which picks the project's events, takes one copy of the live ticks and one reading of the clock,
 * and matches the perpetual using the first event's coin and price. The coin view walks the events
 * forward for upcoming rows and backward for past rows, loading daily candle windows through path.
 * path caches a window in windows_ only once it has ended. The market view sends four Binance
 * requests together and caches the finished answer in markets_ per symbol, with the time it was
 * built.
 */
#include "feeds/unlocks/past.h"

#include "base/clock.h"
#include "base/num.h"
#include "feeds/binance_url.h"
#include "feeds/unlocks/unlocks.h"
#include "feeds/unlocks/views.h"
#include "json/json.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cmath>
#include <optional>

namespace asio = boost::asio;

namespace tw::feeds::unlocks {

namespace {

using nlohmann::json;

// JSON has no NaN or infinity, so those values become null.
json num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// What both views start from: the project's events (by time) and its perpetual.
struct Kept {
  std::vector<Event> events;
  std::optional<Match> perp;
  Ticks ticks;
  int64_t now = 0;
};

Result<Kept> project_of(const Unlocks& u, const std::string& slug, const ViewSources& src) {
  Kept p;
  // Without a ticks source there are no prices, so no perpetual can match.
  p.ticks = src.ticks ? src.ticks() : Ticks{};
  // The clock is dereferenced unchecked, so ViewSources must carry one.
  p.now = src.clock->now_ms();
  for (Event& e : u.all()) {
    if (e.slug == slug) p.events.push_back(std::move(e));
  }
  // A slug with no events fails here, so coin and market can use front() safely.
  if (p.events.empty()) return fail(std::string(kNoUnlocks));
  p.perp = match_symbol(p.events.front().coin, p.ticks, p.events.front().price);
  return p;
}

// DefiLlama's page of the project; a user's own project has none, a document-derived one its source.
std::string project_url(const Kept& p, const std::string& slug, const ViewSources& src) {
  // Slugs that start with "manual-" get the src of their first event marked docs, or an empty
  // string if none is marked.
  if (!slug.starts_with("manual-")) return unlock_page(src.site_base, slug);
  for (const Event& e : p.events)
    if (e.docs) return e.src;
  return {};
}

// A failed request counts as a null answer.
asio::awaitable<json> answer_of(const Fetch& fetch, std::optional<std::string> url) {
  // A missing URL gives null without sending any request.
  if (!url) co_return json(nullptr);
  Result<json> got = co_await fetch(std::move(*url), reliability::Prio::user);
  co_return got ? std::move(*got) : json(nullptr);
}

}  // namespace

asio::awaitable<Candles> Unlocks::path(std::string symbol, int64_t start, int64_t days, const ViewSources& src) {
  // The cache key is the symbol plus the window start, so the same unlock day reuses the same
  // window.
  const std::string key = symbol + ":" + std::to_string(start);
  if (std::optional<Candles> hit = windows_.get(key)) co_return std::move(*hit);
  Candles candles = co_await klines(src.fetch, src.fapi_base, symbol, start, days);
  // Saturating arithmetic keeps start + days × kDayMs from overflowing.
  const int64_t end = base::sat_add(start, base::sat_mul(days, kDayMs));
  // Only a window that has ended can never change.
  if (end <= src.clock->now_ms() && !candles.empty()) windows_.put(key, candles);
  co_return candles;
}

asio::awaitable<Result<json>> Unlocks::coin(std::string slug, const ViewSources& src) {
  Result<Kept> got = project_of(*this, slug, src);
  if (!got) co_return std::unexpected(got.error());
  const Kept& p = *got;
  const Event& first = p.events.front();
  const PriceIndex prices(p.ticks);

  json upcoming = json::array();
  std::optional<Event> next;
  for (const Event& e : p.events) {
    // Events are in time order, so the first one after now becomes next. At most kMaxUpcoming rows
    // are kept.
    if (e.ts <= p.now) continue;
    if (!next) next = e;
    upcoming.push_back(view(e, prices.match(e.coin, e.price), false, 0, src.site_base));
    if (upcoming.size() == kMaxUpcoming) break;
  }

  json past = json::array();
  json paths = json::array();
  // Iterating newest first, future events are skipped until kMaxPast past rows are collected.
  for (auto it = p.events.rbegin(); it != p.events.rend() && past.size() < kMaxPast; ++it) {
    const Event& e = *it;
    if (e.ts > p.now) continue;
    const size_t i = past.size();
    json row = view(e, prices.match(e.coin, e.price), false, 0, src.site_base);
    if (p.perp) {
      const int64_t day = day_start(e.ts);
      const std::string& symbol = p.perp->symbol;
      const int64_t start = base::sat_sub(day, kWindowBackMs);
      Candles candles = co_await path(symbol, start, kWindowDays, src);
      for (const Candle& c : candles) {
        // This finds the candle that opens exactly at the unlock day's start. For example, with
        // 5,000,000 tokens and a 1000XUSDT open of 2.0, the value is 5,000,000 × 0.002 = 10,000.
        if (std::get<0>(c) == day) {
          // The candle's open is per contract.
          row["value_then"] = num(e.tokens * (std::get<1>(c) / tokens_per_contract(symbol)));
          break;
        }
      }
      // i is this row's position among the past rows, so only the newest kMaxPaths rows with
      // candles get a path.
      if (i < kMaxPaths && !candles.empty()) {
        json pts = rel_path(candles, day);
        paths.push_back({{"ts", e.ts}, {"pct_circ", row["pct_circ"]}, {"pts", std::move(pts)}});
      }
    }
    past.push_back(std::move(row));
  }

  json now_path = nullptr;
  if (p.perp && next) {
    const int64_t nday = day_start(next->ts);
    // This path is shown only when the next unlock's day is at most 14 days ahead. It calls klines
    // directly, bypassing windows_, because the window has not ended.
    if (base::sat_sub(nday, p.now) <= kNowPathAheadMs) {
      const std::string& symbol = p.perp->symbol;
      const int64_t start = base::sat_sub(nday, kWindowBackMs);
      Candles candles = co_await klines(src.fetch, src.fapi_base, symbol, start, kNowPathDays);
      if (!candles.empty()) now_path = {{"ts", next->ts}, {"pts", rel_path(candles, nday)}};
    }
  }

  json out = {
      {"slug", slug},
      {"coin", first.coin},
      {"name", first.name},
      {"symbol", p.perp ? p.perp->symbol : std::string()},
      {"price", num(p.perp ? p.perp->price : first.price)},
      {"circ", num(first.circ)},
      {"url", project_url(p, slug, src)},
      {"upcoming", std::move(upcoming)},
      {"past", std::move(past)},
      {"paths", std::move(paths)},
      {"now_path", std::move(now_path)},
      {"updated", fetched()},
  };
  co_return out;
}

asio::awaitable<Result<json>> Unlocks::market(std::string slug, const ViewSources& src) {
  using namespace asio::experimental::awaitable_operators;
  Result<Kept> got = project_of(*this, slug, src);
  if (!got) co_return std::unexpected(got.error());
  const Kept& p = *got;
  // With no perpetual, the answer carries only an empty symbol and is not cached.
  if (!p.perp) co_return json{{"symbol", ""}};
  const std::string& symbol = p.perp->symbol;
  // A cached answer is reused while it is younger than kMarketFreshMs (5 minutes).
  if (auto hit = markets_.get(symbol); hit && base::sat_sub(p.now, hit->first) < kMarketFreshMs)
    co_return std::move(hit->second);

  const int64_t from = base::sat_sub(p.now, kMarketSpanMs);
  json next = nullptr;
  json unlocks = json::array();
  for (const Event& e : p.events) {
    // next is the first event after now. unlocks collects every event time within [from, now].
    if (e.ts > p.now && next.is_null()) next = e.ts;
    if (from <= e.ts && e.ts <= p.now) unlocks.push_back(e.ts);
  }

  const std::string start = std::to_string(from);
  // The ratio endpoints take no start time. Their limit of 180 four-hour periods covers 30 days.
  std::optional<std::string> price_url =
      symbol_url(src.fapi_base, "/fapi/v1/klines", symbol, {{"interval", "4h"}, {"startTime", start}, {"limit", "200"}});
  std::optional<std::string> funding_url =
      symbol_url(src.fapi_base, "/fapi/v1/fundingRate", symbol, {{"startTime", start}, {"limit", "1000"}});
  std::optional<std::string> top_url = symbol_url(src.fapi_base, "/futures/data/topLongShortPositionRatio", symbol,
                                                  {{"period", "4h"}, {"limit", "180"}});
  std::optional<std::string> crowd_url = symbol_url(src.fapi_base, "/futures/data/globalLongShortAccountRatio", symbol,
                                                    {{"period", "4h"}, {"limit", "180"}});
  // The four run side by side and the view waits for all of them.
  auto [price, funding, top, crowd] =
      co_await (answer_of(src.fetch, std::move(price_url)) && answer_of(src.fetch, std::move(funding_url)) &&
                answer_of(src.fetch, std::move(top_url)) && answer_of(src.fetch, std::move(crowd_url)));

  json out = {
      {"symbol", symbol},
      {"from", from},
      {"now", p.now},
      {"next", std::move(next)},
      {"unlocks", std::move(unlocks)},
      {"price", points_json(series_rows(price, Series::candles_4h))},
      {"funding", points_json(series_rows(funding, Series::funding))},
      {"top", points_json(series_rows(top, Series::top))},
      {"crowd", points_json(series_rows(crowd, Series::crowd))},
  };
  // The answer is stored with now as its age stamp, which the freshness check above compares
  // against.
  markets_.put(symbol, {p.now, out});
  co_return out;
}

}  // namespace tw::feeds::unlocks
