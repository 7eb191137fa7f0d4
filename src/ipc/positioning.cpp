/*
 * Builds the positioning and funding replies from paged venue requests through the hub's REST
 * gateway, and serves repeats from the hub's reply cache. Both entry points check the symbol
 * first, then look for a fresh cached reply with fresh(), and only on a miss fetch pages newest
 * first, moving endTime below the oldest row seen. positioning_series gathers three ratio kinds
 * into time-ordered maps and joins them on the first kind's timestamps. funding_curve sorts and
 * deduplicates premium-index closes and hands them to funding_points. A reply is stored with
 * keep() only when the call succeeds.
 */
#include "ipc/positioning.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <limits>
#include <map>

#include "base/endpoints.h"
#include "base/num.h"
#include "hub/hub.h"
#include "ipc/common.h"
#include "ipc/venue_json.h"
#include "reliability/limiter.h"
#include "base/time_units.h"

namespace tw::ipc {

namespace {

// Every request of both panes uses this priority.
constexpr auto kPrio = reliability::Prio::foreground;
constexpr double kInterest = 0.0001;    // 0.01 % per eight hours
constexpr double kPremiumClamp = 0.0005;  // +-0.05 %
using base::kDayMs;

// A fresh cached reply under `key`, if any.
std::optional<nlohmann::json> fresh(hub::Hub& hub, const std::string& key, int64_t fresh_ms) {
  // An entry exactly fresh_ms old is still answered; one millisecond older is fetched again. The
  // returned value is a copy of the cached JSON.
  auto hit = hub.cached(key);
  if (!hit || base::sat_sub(hub.clock().now_ms(), hit->computed_ms) > fresh_ms) return std::nullopt;
  return *hit->value;
}

void keep(hub::Hub& hub, const std::string& key, const nlohmann::json& reply) {
  // The cached value is shared as const JSON, so every later reader gets the same unchanged reply.
  hub.put_cached(key, {hub.clock().now_ms(), std::make_shared<const nlohmann::json>(reply)});
}

using Series = std::map<int64_t, double>;

// One kind's pages, newest first, into `series`.
net::Task<void> collect_kind(hub::Hub& hub, const PositioningConfig& config, std::string url_start, int64_t now,
                             int64_t from, Series& series) {
  // A failed, non-array or empty page ends this kind quietly, keeping the points it already has,
  // so the caller never sees an error.
  int64_t end_time = now;
  for (int page = 0; page < config.positioning_pages; ++page) {
    const std::string url = url_start + std::to_string(end_time);
    auto body = co_await hub.rest()->get_json(types::ExchangeId::Binance, url, kPositioningWeight, kPrio);
    if (!body || !body->is_array() || body->empty()) co_return;
    int64_t oldest = std::numeric_limits<int64_t>::max();
    for (const auto& row : *body) {
      // A row without a timestamp is stored under time 0.
      const int64_t t = row.is_object() && row.contains("timestamp") ? venue_time(row["timestamp"]) : 0;
      // A timestamp seen again keeps the later row's ratio.
      series.insert_or_assign(t, venue_number(row, "longShortRatio"));
      oldest = std::min(oldest, t);
    }
    // Another page is asked only when this one was full (500 rows), reached back past the endTime
    // asked, stayed within the lookback from now and did not reach `from`.
    const bool older = body->size() >= kPositioningPage && oldest < end_time &&
                       base::sat_sub(now, oldest) <= config.lookback_ms && oldest > from;
    if (!older) co_return;
    // One below the oldest row, so that row is not asked again.
    end_time = oldest - 1;
  }
}

}  // namespace

PositioningConfig::PositioningConfig() : binance_base(base::endpoint("binance.fapi", "https://fapi.binance.com")) {}

// The table runs from the longest period down; the first whose minutes do not exceed tf_min wins,
// so 239 gives "2h" and anything below 15, negatives included, gives "5m".
std::pair<std::string_view, int64_t> positioning_period(int64_t tf_min) {
  static constexpr std::array<std::pair<std::string_view, int64_t>, 8> kPeriods = {{
      {"1d", 1440}, {"12h", 720}, {"6h", 360}, {"4h", 240}, {"2h", 120}, {"1h", 60}, {"30m", 30}, {"15m", 15}}};
  for (const auto& p : kPeriods)
    if (tf_min >= p.second) return p;
  return {"5m", 5};
}

net::Task<Result<nlohmann::json>> positioning_series(std::shared_ptr<hub::Hub> hub, std::string symbol, int64_t tf_min,
                                                     std::optional<int64_t> from, PositioningConfig config) {
  if (auto ok = check_symbol(symbol); !ok) co_return std::unexpected(ok.error());
  const auto [period, minutes] = positioning_period(tf_min);
  const int64_t now = hub->clock().now_ms();
  const int64_t since = from.value_or(0);
  // The key's day comes from `start`, so a `from` older than the lookback shares the key of none;
  // paging still stops at `since` and at the lookback.
  const int64_t start = std::max(since, base::sat_sub(now, config.lookback_ms));
  const std::string key = fmt::format("__pos:{}:{}:{}", symbol, period, base::floor_div(start, kDayMs));
  if (auto hit = fresh(*hub, key, config.fresh_ms)) co_return *hit;

  std::array<Series, 3> kinds;
  // The three kinds are fetched one after another.
  for (size_t k = 0; k < kinds.size(); ++k) {
    std::string url_start = fmt::format("{}/futures/data/{}?symbol={}&period={}&limit=500&endTime=",
                                        config.binance_base, kPositioningKinds[k], symbol, period);
    co_await collect_kind(*hub, config, std::move(url_start), now, since, kinds[k]);
  }
  nlohmann::json rows = nlohmann::json::array();
  // A time missing from a kind counts as 0.
  auto at = [](const Series& s, int64_t t) {
    auto it = s.find(t);
    return it == s.end() ? 0.0 : it->second;
  };
  // Rows exist only at the first kind's timestamps, ascending since the map is ordered; times
  // found only in the other kinds are dropped.
  for (const auto& [t, global] : kinds[0])
    rows.push_back({t, finite(global), finite(at(kinds[1], t)), finite(at(kinds[2], t))});
  nlohmann::json reply = {{"period_ms", minutes * 60'000}, {"rows", std::move(rows)}};
  // Stored even when some kinds failed, since collect_kind never fails.
  keep(*hub, key, reply);
  co_return reply;
}

// Keeps a running sum of the last 96 closes and emits nothing for the first 95. Each later point
// is the mean plus the interest part clamped to ±0.0005: a mean of 0.0002 gives 0.0002 + (−0.0001)
// = 0.0001, that is 0.01 %. Whenever the mean lies within 0.0005 of kInterest, the rate is
// kInterest itself.
nlohmann::json funding_points(const std::vector<std::pair<int64_t, double>>& closes) {
  nlohmann::json out = nlohmann::json::array();
  double sum = 0;
  for (size_t i = 0; i < closes.size(); ++i) {
    sum += closes[i].second;
    if (i >= kFundingWindow) sum -= closes[i - kFundingWindow].second;
    if (i + 1 < kFundingWindow) continue;
    const double avg = sum / static_cast<double>(kFundingWindow);
    const double rate = avg + std::clamp(kInterest - avg, -kPremiumClamp, kPremiumClamp);
    out.push_back({static_cast<double>(closes[i].first), finite(rate * 100)});
  }
  return out;
}

net::Task<Result<nlohmann::json>> funding_curve(std::shared_ptr<hub::Hub> hub, std::string symbol,
                                                PositioningConfig config) {
  if (auto ok = check_symbol(symbol); !ok) co_return std::unexpected(ok.error());
  const std::string key = "__fc:" + symbol;
  if (auto hit = fresh(*hub, key, config.fresh_ms)) co_return *hit;

  std::vector<std::pair<int64_t, double>> points;
  int64_t end_time = hub->clock().now_ms();
  // A failed request returns its error before keep(), so nothing is cached; a non-array body only
  // ends the paging.
  for (int page = 0; page < config.premium_pages; ++page) {
    const std::string url = fmt::format("{}/fapi/v1/premiumIndexKlines?symbol={}&interval=5m&limit=1500&endTime={}",
                                        config.binance_base, symbol, end_time);
    auto body = co_await hub->rest()->get_json(types::ExchangeId::Binance, url, kPremiumWeight, kPrio);
    if (!body) co_return std::unexpected(body.error());
    if (!body->is_array()) break;
    int64_t oldest = std::numeric_limits<int64_t>::max();
    for (const auto& bar : *body) {
      if (!bar.is_array()) continue;
      // Non-array bars are skipped; bars too short for an open time or close take 0.
      const int64_t open = bar.size() > 0 ? venue_time(bar[0]) : 0;
      points.emplace_back(open, bar.size() > 4 ? venue_number(bar[4]) : 0.0);
      oldest = std::min(oldest, open);
    }
    // Pages on only while the page was full and moved back past the endTime asked.
    if (!(oldest < end_time && body->size() >= kPremiumPage)) break;
    end_time = base::sat_sub(oldest, 1);
  }
  // Pages arrive newest first and the sort is stable, so for a repeated open time unique keeps the
  // bar from the newer page.
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  points.erase(std::unique(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               points.end());
  nlohmann::json reply = funding_points(points);
  keep(*hub, key, reply);
  co_return reply;
}

}  // namespace tw::ipc
