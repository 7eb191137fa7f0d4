// Candle loading: the chart's candles of a symbol and timeframe come from the candle store, which is
// filled from the symbol's price venue in windows of base candles, newest first. Fetched ranges and
// the listing start are recorded, so a window is fetched once and paging back stops at the listing.
// With the venue's budget out and candles at hand, the stored ones are answered first and the window
// is filled in the background.
#include <algorithm>

#include "aggregate/bar_time.h"
#include "aggregate/candles.h"
#include "base/log.h"
#include "base/num.h"
#include "hub/hub.h"
#include "json/json.h"
#include "reliability/limiter.h"
#include "store/db.h"

namespace tw::hub {

namespace {
constexpr const char* kLog = "tarnwick::hub";
constexpr int64_t kWindowBaseCandles = 1'500;
constexpr int64_t kSpotPage = 1'000;
constexpr int64_t kPerpPage = 1'500;
constexpr int64_t kDeferWaitMs = 1'501;  // a budget wait this long shows the stored candles first
constexpr double kCandleWeight = 20;

std::string candle_key(types::ExchangeId venue, bool spot, const std::string& symbol) {
  return std::string(types::exchange_name(venue)) + (spot ? "-spot:" : ":") + symbol;
}

nlohmann::json candle_json(const types::Candle& c) {
  return {{"t", c.t}, {"o", c.o}, {"h", c.h}, {"l", c.l}, {"c", c.c}, {"v", c.v}, {"tb", c.tb}, {"sv", c.sv},
          {"stb", c.stb}};
}

// How long the venue's budget keeps a request of candle weight waiting: a pause after 429/418, or a
// weight window too full for one more request (then until just past the next minute).
int64_t budget_wait_ms(const reliability::Limiter& limiter, int64_t now) {
  int64_t wait = std::max<int64_t>(0, limiter.pause_until_ms() - now);
  if (limiter.weight_limit() > 0 &&
      static_cast<double>(limiter.weight_used_now()) + kCandleWeight > static_cast<double>(limiter.weight_limit())) {
    wait = std::max(wait, 60'050 - aggregate::positive_mod(now, 60'000));
  }
  return wait;
}

}  // namespace

net::Task<Result<void>> Hub::ensure_candles(std::string symbol, std::string interval, int64_t base_ms, int64_t from,
                                            int64_t to, types::ExchangeId venue, bool spot, reliability::Prio prio) {
  auto self = shared_from_this();
  const std::string key = candle_key(venue, spot, symbol);
  // Store reads go to the blocking pool like every other database call.
  auto covered = [this, &key, &interval](int64_t a, int64_t b) -> net::Task<bool> {
    auto db = db_;
    auto ask = [db, &key, &interval, a, b] { return db->range_covered(key, interval, a, b); };
    co_return co_await runtime_.blocking(std::move(ask));
  };
  const int64_t page = spot ? kSpotPage : kPerpPage;
  auto db = db_;
  const bool all_covered = co_await covered(from, to);
  if (all_covered) co_return Result<void>{};
  auto adapter = adapters_.get(venue);
  if (!adapter) co_return fail("no adapter for " + std::string(types::exchange_name(venue)));
  int64_t c = to;
  while (c > from) {
    const int64_t ws = std::max(base::sat_sub(c, base::sat_mul(page, base_ms)), from);
    const bool window_covered = co_await covered(ws, c);
    if (window_covered) {
      c = ws;
      continue;
    }
    candle_fetches_.fetch_add(1);
    Result<std::vector<types::Candle>> got;
    if (spot) got = co_await adapter->spot_klines(symbol, interval, ws, c - 1, prio);
    else got = co_await adapter->klines(symbol, interval, ws, c - 1, prio);
    if (!got) co_return std::unexpected(got.error());
    auto candles = std::move(*got);
    auto store = [db, &key, &interval, &candles, ws, c, base_ms] {
      db->put_candles(key, interval, candles);
      if (candles.empty()) {
        // Nothing at all in this window: the history begins at its end at the latest.
        if (!db->listing_start(key, interval)) db->set_listing_start(key, interval, c);
        db->add_range(key, interval, ws, c);
        return false;
      }
      int64_t first = candles.front().t;
      for (const auto& k : candles) first = std::min(first, k.t);
      db->add_range(key, interval, ws, c);
      if (first > ws + 2 * base_ms) {
        db->set_listing_start(key, interval, first);
        return false;
      }
      return true;
    };
    const bool more = co_await runtime_.blocking(std::move(store));
    if (!more) break;
    c = ws;
  }
  co_return Result<void>{};
}

net::Task<Result<nlohmann::json>> Hub::load_candles(std::string symbol, int64_t tf_min, std::optional<int64_t> before,
                                                    reliability::Prio prio) {
  auto self = shared_from_this();
  if (tf_min < 1 || tf_min > kMaxViewMinutes) co_return fail("timeframe must be between 1 minute and 1 year");
  const auto base = aggregate::base_for(tf_min);
  const std::string interval(base.label);
  const int64_t base_ms = base.minutes * aggregate::kMinuteMs;
  const int64_t tf_ms = tf_min * aggregate::kMinuteMs;
  const types::ExchangeId venue = price_adapter(symbol);
  const std::string key = candle_key(venue, false, symbol);
  const bool binance = venue == types::ExchangeId::Binance;

  const int64_t now = clock_.now_ms();
  const int64_t base_open = aggregate::bar_start(now, base_ms);
  const int64_t end = before ? *before : base::sat_add(aggregate::bar_start(now, tf_ms), tf_ms);
  const int64_t n = std::max<int64_t>(1, kWindowBaseCandles / (tf_ms / base_ms));
  const int64_t start = base::sat_sub(end, base::sat_mul(tf_ms, n));
  const int64_t stored_to = std::min(base_open, end);
  const int64_t read_to = std::max(stored_to, start);

  auto db = db_;
  bool partial = false;
  bool window_covered = false;
  if (!before && start < stored_to) {
    auto ask = [db, &key, &interval, start, stored_to] { return db->range_covered(key, interval, start, stored_to); };
    window_covered = co_await runtime_.blocking(std::move(ask));
  }
  if (!before && start < stored_to && !window_covered) {
    auto limiter = rest_->limiter(venue);
    const int64_t wait = limiter ? budget_wait_ms(*limiter, now) : 0;
    bool any_stored = false;
    if (wait >= kDeferWaitMs) {
      auto ask = [db, &key, &interval, start, stored_to] { return !db->get_candles(key, interval, start, stored_to).empty(); };
      any_stored = co_await runtime_.blocking(std::move(ask));
    }
    if (any_stored) {
      partial = true;
      TW_LOG_INFO(kLog, "candles {} {}m: the venue budget is out for {} ms, showing the stored candles first", symbol,
                  tf_min, wait);
      const std::string window = key + "|" + interval + "|" + std::to_string(start) + "|" + std::to_string(stored_to);
      // Charts of one window asked again while its fill runs wait for the same fill and its event.
      if (join_candle_fill(window, tf_min)) runtime_.spawn(candle_fill(symbol, interval, venue, base_ms, start, stored_to));
    }
  }

  const uint64_t fetches_before = candle_fetches_.load();
  // A venue that cannot be reached leaves the candles stored for the window; they are answered as
  // stale, and the call fails only when there are none.
  std::optional<Error> fetch_error;
  if (start < stored_to && !partial) {
    auto filled = co_await ensure_candles(symbol, interval, base_ms, start, stored_to, venue, false, prio);
    if (!filled) fetch_error = filled.error();
    else if (binance) (void)co_await ensure_candles(symbol, interval, base_ms, start, stored_to, venue, true, prio);
  }
  const uint64_t fetched = candle_fetches_.load() - fetches_before;

  auto read_stored = [db, &key, &interval, start, read_to] { return db->get_candles(key, interval, start, read_to); };
  auto candles = co_await runtime_.blocking(std::move(read_stored));
  if (fetch_error && candles.empty()) co_return std::unexpected(*fetch_error);

  if (!before && end > base_open && !partial && !fetch_error) {
    auto adapter = adapters_.get(venue);
    const int64_t recent_from = base_open - 2 * base_ms;
    Result<std::vector<types::Candle>> recent = fail("no adapter");
    if (adapter) recent = co_await adapter->klines(symbol, interval, recent_from, now, prio);
    if (recent) {
      std::erase_if(*recent, [&](const types::Candle& k) { return k.t < recent_from; });
      std::erase_if(candles, [&](const types::Candle& stored) {
        return std::any_of(recent->begin(), recent->end(), [&](const types::Candle& k) { return k.t == stored.t; });
      });
      candles.insert(candles.end(), recent->begin(), recent->end());
      std::stable_sort(candles.begin(), candles.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    }
  }

  if (binance) {
    const std::string spot_key = candle_key(venue, true, symbol);
    auto read_spot = [db, &spot_key, &interval, start, read_to] {
      return db->get_candles(spot_key, interval, start, read_to);
    };
    const auto spot = co_await runtime_.blocking(std::move(read_spot));
    size_t j = 0;
    for (auto& k : candles) {
      while (j < spot.size() && spot[j].t < k.t) ++j;
      if (j < spot.size() && spot[j].t == k.t) {
        k.sv = spot[j].v;
        k.stb = spot[j].tb;
      }
    }
  }

  auto read_listing = [db, &key, &interval] { return db->listing_start(key, interval); };
  const auto listing = co_await runtime_.blocking(std::move(read_listing));
  const bool reached_start = listing && start <= base::sat_add(*listing, base_ms);
  auto bars = aggregate::resample(candles, tf_ms);
  if (!reached_start) std::erase_if(bars, [&](const types::Candle& k) { return k.t < start; });

  nlohmann::json list = nlohmann::json::array();
  for (const auto& k : bars) list.push_back(candle_json(k));
  nlohmann::json out;
  out["candles"] = std::move(list);
  out["source"] = std::string(types::exchange_name(venue));
  out["fetched_ranges"] = fetched;
  out["cached"] = fetched == 0;
  out["partial"] = partial;
  out["reached_start"] = reached_start;
  out["stale"] = fetch_error.has_value();
  if (fetch_error) out["stale_reason"] = fetch_error->message;
  co_return out;
}

bool Hub::join_candle_fill(const std::string& window, int64_t tf_min) {
  std::lock_guard lock(candle_fills_mutex_);
  auto [it, fresh] = candle_fills_.try_emplace(window);
  it->second.insert(tf_min);
  return fresh;
}

net::Task<void> Hub::candle_fill(std::string symbol, std::string interval, types::ExchangeId venue, int64_t base_ms,
                                 int64_t start, int64_t stored_to) {
  auto self = shared_from_this();
  const std::string window = candle_key(venue, false, symbol) + "|" + interval + "|" + std::to_string(start) + "|" +
                             std::to_string(stored_to);
  auto filled =
      co_await ensure_candles(symbol, interval, base_ms, start, stored_to, venue, false, reliability::Prio::foreground);
  if (filled && venue == types::ExchangeId::Binance)
    (void)co_await ensure_candles(symbol, interval, base_ms, start, stored_to, venue, true,
                                  reliability::Prio::foreground);
  std::set<int64_t> waiting;
  {
    std::lock_guard lock(candle_fills_mutex_);
    if (auto it = candle_fills_.find(window); it != candle_fills_.end()) {
      waiting = std::move(it->second);
      candle_fills_.erase(it);
    }
  }
  // Also after a failed fill: the page asks again and then sees the error or the stored candles.
  for (int64_t tf : waiting) emit_("candles-filled", nlohmann::json{{"symbol", symbol}, {"tfMin", tf}});
}

}  // namespace tw::hub
