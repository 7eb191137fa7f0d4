/*
 * Keeps the unlock calendar filled. A looping task downloads the emissions index when due, parses
 * the events of a window around now, stores them under the cache key and hands them to Unlocks. It
 * then fetches the daily open of each recent unlock day not yet known and saves those opens too.
 * wake picks the next sleep from how the download and the opens pass ended, and run repeats it
 * forever. All network access goes through an Outside bundle, so the same code runs on the
 * process's client and routed fetch or on scripted ones. New events and new opens are announced
 * with an empty "unlocks" event.
 */
#include "feeds/unlocks/calendar.h"

#include "base/clock.h"
#include "base/endpoints.h"
#include "base/log.h"
#include "base/num.h"
#include "base/symbol.h"
#include "control/fetch.h"
#include "feeds/binance_url.h"
#include "feeds/host.h"
#include "feeds/market.h"
#include "feeds/unlocks/unlocks.h"
#include "json/json.h"
#include "net/http_client.h"
#include "net/runtime.h"
#include "net/sleep.h"
#include "reliability/limiter.h"
#include "store/db.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace asio = boost::asio;

namespace tw::feeds::unlocks {

namespace {

using nlohmann::json;

constexpr std::string_view kLog = "tarnwick::feeds::unlocks";
constexpr std::string_view kUserAgent = "Tarnwick";

// Uses the configured origins, except that the futures origin is replaced by fapi_base, so
// requests built on that base are admitted by the fetch layer.
asio::awaitable<Result<json>> routed(std::shared_ptr<Host> host, std::string fapi_base, std::string url,
                                     reliability::Prio prio) {
  control::fetch::Origins origins = control::fetch::Origins::configured();
  origins.futures = std::move(fapi_base);
  co_return co_await control::fetch::fetch_routed_as(host->rest(), std::move(url), prio, std::move(origins));
}

// The open of a one-candle answer: [[open time, "open", ...]] with an open above 0.
std::optional<double> first_open(const json& answer) {
  // Only a non-empty array whose first row carries a text open at index 1 gets through. A numeric
  // open such as [[0, 1.5]] is rejected here.
  if (!answer.is_array() || answer.empty()) return std::nullopt;
  const json& row = answer.front();
  if (!row.is_array() || row.size() < 2 || !row[1].is_string()) return std::nullopt;
  auto open = base::parse_double(row[1].get_ref<const std::string&>());
  // Unparsable, infinite, zero or negative opens are dropped, so an answer of [[0, "0"]] stores
  // nothing.
  if (!open || !std::isfinite(*open) || *open <= 0) return std::nullopt;
  return open;
}

// A finite price: a "nan" or "inf" text would only turn a path point or a day's value into a gap.
std::optional<double> number_or_text(const json& v) {
  std::optional<double> out;
  // Candle fields are accepted both as JSON numbers and as numeric texts. Any other JSON type
  // gives nothing.
  if (v.is_number()) out = v.get<double>();
  else if (v.is_string()) out = base::parse_double(v.get_ref<const std::string&>());
  if (out && !std::isfinite(*out)) return std::nullopt;
  return out;
}

// The download, its reading and its storing; false when it failed (the status says why).
asio::awaitable<bool> refresh(Host& host, Unlocks& u, const CalendarConfig& config, const Outside& out) {
  // Starts as a failure, so a null client takes the same path as a failed download.
  Result<json> got = fail("no HTTP client");
  if (out.http) got = co_await download(*out.http, config.download, &host.runtime());
  if (!got) {
    const std::string& why = got.error().message;
    TW_LOG_WARN(kLog, "unlocks: download failed: {}", why);
    // Once an earlier dataset exists, the note stays ok and says that dataset is still shown.
    // Before any success, the note is a failure.
    if (u.fetched() > 0) u.set_status(true, fmt::format("refresh failed ({}), showing the last download", why));
    else u.set_status(false, fmt::format("DefiLlama did not answer ({}), retrying", why));
    co_return false;
  }
  // The parse keeps events from 400 days before to 365 days after this moment. Saturating
  // arithmetic keeps extreme clock values from overflowing.
  const int64_t t = host.clock().now_ms();
  const json index = std::move(*got);
  std::vector<Event> events = co_await host.runtime().blocking(
      [&] { return parse_index(index, base::sat_sub(t, kDatasetBackMs), base::sat_add(t, kDatasetAheadMs)); });
  // Coins are counted by distinct slug, so five events of three coins give the note "3 coins".
  std::set<std::string_view> slugs;
  for (const Event& e : events) slugs.insert(e.slug);
  const size_t n = slugs.size();
  TW_LOG_INFO(kLog, "unlocks: {} cliff unlocks of {} coins", events.size(), n);
  // The cache is written before Unlocks is updated. The write's result is ignored, so the new
  // dataset is shown even if storing fails.
  Cache cache{kCacheVersion, t, events};
  store::Db& db = host.db();
  co_await host.runtime().blocking([&] { (void)db.kv_set(kCacheKey, cache_text(cache)); });
  u.set_dataset(std::move(events), t);
  u.set_status(true, fmt::format("{} coins", n));
  // Announced only after a successful download; a failed one changes the status note without an
  // event.
  host.emit("unlocks", json::object());
  co_return true;
}

// One request to make: the matched perpetual symbol and the unlock time whose day's open is
// wanted.
struct Candidate {
  std::string symbol;
  int64_t ts;
};

}  // namespace

CalendarConfig::CalendarConfig() : fapi_base(base::endpoint("binance.fapi", "https://fapi.binance.com")) {}

Ticks ticks(market::Market& market) {
  return market.with_detector([](market::Detector& d) {
    Ticks out;
    // Hinting at the end keeps insertion cheap when the detector's ticks arrive in key order.
    for (const auto& [symbol, tick] : d.ticks) out.emplace_hint(out.end(), symbol, tick.price);
    return out;
  });
}

std::shared_ptr<net::HttpClient> dataset_http() {
  // Built on the first call only. If curl setup fails, the warning is logged once and the null
  // client is kept, so every later download fails with "no HTTP client".
  static const std::shared_ptr<net::HttpClient> client = [] {
    net::CurlHttpClientConfig config;
    config.user_agent = std::string(kUserAgent);
    auto made = net::CurlHttpClient::create(config);
    if (!made) {
      TW_LOG_WARN(kLog, "unlocks: no HTTP client ({}); the emissions dataset is not read", made.error().message);
      return std::shared_ptr<net::HttpClient>();
    }
    return std::shared_ptr<net::HttpClient>(*made);
  }();
  return client;
}

Fetch routed_fetch(std::shared_ptr<Host> host, std::string fapi_base) {
  // The closure owns a share of the host, keeping it alive as long as the Fetch exists.
  return [host = std::move(host), fapi = std::move(fapi_base)](std::string url, reliability::Prio prio) {
    return routed(host, fapi, std::move(url), prio);
  };
}

Outside outside_of(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
                   const CalendarConfig& config) {
  Outside out;
  out.http = dataset_http();
  out.fetch = routed_fetch(host, config.fapi_base);
  // Low means scan_budget_low() returned a value.
  out.budget_low = [host] { return host->rest().scan_budget_low().has_value(); };
  out.ticks = [market] { return ticks(*market); };
  return out;
}

asio::awaitable<Pass> fill_opens(Host& host, Unlocks& u, const CalendarConfig& config, const Outside& out) {
  const Ticks prices = out.ticks();
  // Without live prices no event can be matched, so the pass reports cut_short and wake sleeps the
  // short period instead of an hour.
  if (prices.empty()) co_return Pass::cut_short;
  const int64_t now = host.clock().now_ms();
  const int64_t from = base::sat_sub(now, kOpensWindowMs);
  std::vector<Candidate> candidates = u.with_opens([&](Opens& opens) {
    const PriceIndex index(prices);
    std::vector<Candidate> found;
    for (const Event& e : u.all()) {
      // Both ends are inclusive. An unlock exactly 30 days ago or exactly now is a candidate; one
      // millisecond further either way is not.
      if (e.ts < from || e.ts > now) continue;
      auto matched = index.match(e.coin, e.price);
      // The symbol goes into an address: only the canonical form does (symbol_url checks it again).
      if (!matched || !base::valid_symbol(matched->symbol)) continue;
      // Known opens are skipped, so a repeated pass requests only what is still missing.
      if (opens.contains(open_key(matched->symbol, e.ts))) continue;
      found.push_back({std::move(matched->symbol), e.ts});
    }
    return found;
  });
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return std::tie(a.symbol, a.ts) < std::tie(b.symbol, b.ts); });
  // After sorting by symbol and then time, entries of one symbol and day are adjacent, so unique
  // leaves one request per symbol and day. For example, unlocks at 5 ms and 9 ms past the same
  // midnight give a single request.
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const Candidate& a, const Candidate& b) {
                                 return a.symbol == b.symbol && day_start(a.ts) == day_start(b.ts);
                               }),
                   candidates.end());
  if (candidates.empty()) co_return Pass::complete;

  bool cut = false;
  size_t added = 0;
  for (const Candidate& c : candidates) {
    // Checked before each request, so opens gathered before the budget went low are still stored
    // and announced below.
    if (out.budget_low && out.budget_low()) {
      cut = true;
      break;
    }
    // The request and the stored key both use the day's start, where a daily candle begins.
    const int64_t day = day_start(c.ts);
    std::optional<std::string> url = symbol_url(config.fapi_base, "/fapi/v1/klines", c.symbol,
                                                {{"interval", "1d"}, {"startTime", std::to_string(day)}, {"limit", "1"}});
    // A symbol that symbol_url refuses keeps this failure, so no request is sent for it.
    Result<json> got = fail("not a symbol");
    if (url) got = co_await out.fetch(std::move(*url), reliability::Prio::scan);
    if (got) {
      if (auto open = first_open(*got)) {
        u.with_opens([&](Opens& opens) { opens[open_key(c.symbol, day)] = *open; });
        ++added;
      }
    }
    // The gap follows every attempt, whether it succeeded or not.
    co_await net::sleep_for(host.clock(), config.kline_gap_ms);
  }

  // Pruning and saving happen only when this pass added an open; a pass of pure failures leaves
  // both the map and the stored text as they were.
  if (added > 0) {
    const int64_t keep_from = base::sat_sub(now, kOpensKeepMs);
    std::string text = u.with_opens([&](Opens& opens) {
      // Keys look like symbol:day, and the text after the last colon must parse as a day at or
      // after keep_from. A day exactly at keep_from survives; "nocolon" and "BAD:soon" are
      // removed.
      std::erase_if(opens, [&](const auto& entry) {
        const std::string& key = entry.first;
        const size_t colon = key.rfind(':');
        auto day = base::parse_i64(colon == std::string::npos ? std::string_view() : std::string_view(key).substr(colon + 1));
        return !day || *day < keep_from;
      });
      json doc = json::object();
      for (const auto& [key, price] : opens) doc[key] = price;
      // The JSON library's dump throws on strings it cannot encode as UTF-8; in that case an empty
      // text is stored.
      try {
        return doc.dump();
      } catch (const std::exception&) {
        return std::string();
      }
    });
    store::Db& db = host.db();
    co_await host.runtime().blocking([&] { (void)db.kv_set(kOpensKey, text); });
    host.emit("unlocks", json::object());
  }
  co_return cut ? Pass::cut_short : Pass::complete;
}

asio::awaitable<int64_t> wake(Host& host, Unlocks& u, const CalendarConfig& config, const Outside& out) {
  const int64_t now = host.clock().now_ms();
  // A download is due once refresh_ms has passed since the last one. With 21,600,000, a dataset
  // fetched at T is reused until T+21,599,999 and downloaded again at T+21,600,000.
  if (base::sat_sub(now, u.fetched()) >= config.refresh_ms) {
    const bool fresh = co_await refresh(host, u, config, out);
    // A failed download skips the opens pass and retries after retry_ms.
    if (!fresh) co_return config.retry_ms;
  }
  const Pass pass = co_await fill_opens(host, u, config, out);
  co_return pass == Pass::complete ? config.hourly_ms : config.short_ms;
}

asio::awaitable<Candles> klines(const Fetch& fetch, const std::string& fapi_base, std::string symbol, int64_t start,
                                int64_t count) {
  Candles out;
  // A count of 0 asks for 1 candle, and a count of 500 asks for 60.
  const int64_t limit = std::clamp<int64_t>(count, 1, 60);
  std::optional<std::string> url =
      symbol_url(fapi_base, "/fapi/v1/klines", symbol,
                 {{"interval", "1d"}, {"startTime", std::to_string(start)}, {"limit", std::to_string(limit)}});
  // An empty result comes back without a request when the symbol is refused.
  if (!url) co_return out;
  Result<json> got = co_await fetch(std::move(*url), reliability::Prio::user);
  if (!got || !got->is_array()) co_return out;
  for (const json& row : *got) {
    if (!row.is_array() || row.size() < 5) continue;
    // The open time must be an integer that fits int64, so 4.5 and 18446744073709551615 are
    // skipped.
    if (!row[0].is_number_integer() || (row[0].is_number_unsigned() && row[0].get<uint64_t>() > INT64_MAX)) continue;
    // Open is field 1 and close is field 4; rows with fewer than five fields were skipped above.
    auto open = number_or_text(row[1]);
    auto close = number_or_text(row[4]);
    if (!open || !close) continue;
    out.emplace_back(row[0].get<int64_t>(), *open, *close);
  }
  co_return out;
}

asio::awaitable<void> announce_prices(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                      CalendarConfig config) {
  // With 120 checks every 500 ms it waits at most a minute, then announces whether or not the feed
  // is primed.
  for (int i = 0; i < config.prime_checks; ++i) {
    if (market->primed()) break;
    co_await net::sleep_for(host->clock(), config.prime_every_ms);
  }
  host->emit("unlocks", json::object());
}

asio::awaitable<void> run(std::shared_ptr<Host> host, std::shared_ptr<Unlocks> u, CalendarConfig config, Outside out) {
  for (;;) {
    const int64_t sleep_ms = co_await wake(*host, *u, config, out);
    co_await net::sleep_for(host->clock(), sleep_ms);
  }
}

void start(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
           const std::shared_ptr<Unlocks>& u, const CalendarConfig& config) {
  net::Runtime& rt = host->runtime();
  // The two coroutines run independently: the calendar never waits for the announcement, nor the
  // announcement for the calendar.
  rt.spawn(announce_prices(host, market, config));
  rt.spawn(run(host, u, config, outside_of(host, market, config)));
}

}  // namespace tw::feeds::unlocks
