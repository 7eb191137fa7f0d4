/*
 * Runs the market feed as four endless coroutines that start spawns: stream, clock, meta and
 * sweep. Stream keeps a websocket open to the all-market ticker and mark-price streams and reseeds
 * the detector from a REST snapshot before each attempt. Meta refreshes the set of traditional
 * symbols and the funding intervals, and clock runs the detector each tick, publishes its events
 * and prunes old feed rows. All of them share one Detector only through Market::with_detector
 * under its mutex. Rules are copied out under a second mutex, and the connected, primed and data
 * flags are atomics that other threads read.
 */
#include "feeds/market.h"

#include "adapters/funding_intervals.h"
#include "base/clock.h"
#include "base/endpoints.h"
#include "base/log.h"
#include "control/fetch.h"
#include "feeds/emit.h"
#include "feeds/host.h"
#include "feeds/sweep.h"
#include "feeds/wire.h"
#include "json/json.h"
#include "net/runtime.h"
#include "net/sleep.h"
#include "net/ws_client.h"
#include "reliability/limiter.h"
#include "store/db.h"
#include "tradfi/classes.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

namespace asio = boost::asio;

namespace tw::feeds::market {

namespace {

constexpr std::string_view kLog = "tarnwick::feeds::market";

// Every Binance request of the feed goes through the tools' fetch layer at the lowest priority.
asio::awaitable<nlohmann::json> fetch_scan(Host& host, const MarketConfig& config, std::string path) {
  // Only the futures origin is replaced, so a test pointing fapi_base at a fake routes there. A
  // failed fetch becomes a null json, and every caller checks the type before using it.
  control::fetch::Origins origins = control::fetch::Origins::configured();
  origins.futures = config.fapi_base;
  std::string url = config.fapi_base + path;
  auto got = co_await control::fetch::fetch_routed_as(host.rest(), std::move(url), reliability::Prio::scan, origins);
  co_return got ? std::move(*got) : nlohmann::json();
}

}  // namespace

MarketConfig::MarketConfig()
    : ws_base(base::endpoint("binance.fstream", "wss://fstream.binance.com")),
      fapi_base(base::endpoint("binance.fapi", "https://fapi.binance.com")) {}

Market::Market(LiveRules rules, MarketConfig config) : config_(std::move(config)), rules_(std::move(rules)) {}

LiveRules Market::rules() const {
  std::lock_guard lock(rules_mutex_);
  return rules_;
}

void Market::set_rules(const LiveRules& rules) {
  std::lock_guard lock(rules_mutex_);
  rules_ = rules;
}

void start(const std::shared_ptr<Host>& host, const std::shared_ptr<Market>& market) {
  net::Runtime& rt = host->runtime();
  rt.spawn(stream(host, market));
  rt.spawn(clock(host, market));
  rt.spawn(meta(host, market));
  rt.spawn(sweep(host, market));
}

// Both snapshots are awaited before the detector lock is taken, so no network wait happens under
// it.
asio::awaitable<void> seed(Host& host, Market& market) {
  nlohmann::json tickers = co_await fetch_scan(host, market.config(), "/fapi/v1/ticker/24hr");
  nlohmann::json marks = co_await fetch_scan(host, market.config(), "/fapi/v1/premiumIndex");
  const int64_t now = host.clock().now_ms();
  market.with_detector([&](Detector& d) { apply_snapshot(d, tickers, marks, now); });
  // Set even when both fetches failed, so primed means the first snapshot step ran, not that it
  // succeeded.
  market.set_primed();
}

asio::awaitable<void> stream(std::shared_ptr<Host> host, std::shared_ptr<Market> market) {
  base::Clock& clock = host->clock();
  const MarketConfig& config = market->config();
  auto executor = co_await asio::this_coro::executor;
  net::WsOptions options;
  options.connect_timeout = std::chrono::milliseconds(config.connect_timeout_ms);

  // With the defaults the waits run 2 s, 4 s, 8 s and so on, capped at 60 s. The wait returns to
  // the first value only when a connection delivers data.
  int64_t wait = config.first_wait_ms;
  uint64_t misses = 0;  // attempts that brought no data
  for (;;) {
    // misses grows only on attempts without data, so the path flips between the two kStreamPaths
    // forms after each empty attempt and stays the same after one that brought data.
    const std::string url = config.ws_base + std::string(kStreamPaths[misses % 2]);
    co_await seed(*host, *market);
    bool got_data = false;
    auto opened = co_await net::WsClient::connect(executor, url, options);
    if (opened) {
      net::WsClient ws = std::move(*opened);
      for (;;) {
        auto frame = co_await ws.read_until(clock, clock.steady_ms() + config.read_timeout_ms);
        // An error result, or an empty frame for end of stream or read_timeout_ms of silence, ends
        // this connection and leads to the retry below.
        if (!frame || !frame->has_value()) break;  // error, end of stream, or silence
        const net::WsFrame& got = **frame;
        if (got.kind == net::WsFrame::Kind::close) break;
        if (got.kind != net::WsFrame::Kind::text) continue;
        nlohmann::json message = nlohmann::json::parse(got.payload, nullptr, false);
        if (message.is_discarded()) continue;
        const nlohmann::json& data = member(message, "data");
        // Only combined-stream messages whose data member is an array reach the detector; anything
        // else is skipped.
        if (!data.is_array()) continue;
        if (!got_data) {
          got_data = true;
          // Logged before the flag goes up, so whoever sees the feed connected finds the line written.
          TW_LOG_INFO(kLog, "overview feed: market stream live ({})", url);
          market->set_connected(true);
          wait = config.first_wait_ms;
        }
        // The time is read before the lock so the locked section only applies the batch.
        const int64_t now = clock.now_ms();
        market->with_detector([&](Detector& d) { apply_stream_data(d, data, now); });
        market->set_data_arrived();
      }
    }
    // Reached after every way out: a failed connect, an error, a close frame or silence.
    market->set_connected(false);
    if (!got_data) ++misses;
    TW_LOG_WARN(kLog, "overview feed: market stream down, retrying in {}s", wait / 1000);
    co_await net::sleep_for(clock, wait);
    // The logged wait is the one just slept; the doubled value applies to the next drop.
    wait = std::min(2 * wait, config.max_wait_ms);
  }
}

asio::awaitable<void> refresh_meta(Host& host, Market& market) {
  nlohmann::json info = co_await fetch_scan(host, market.config(), "/fapi/v1/exchangeInfo");
  // A failed or non-object answer keeps the previous set. An object without a symbols array
  // replaces it with an empty set.
  if (info.is_object()) {
    tradfi::learn(info);
    std::set<std::string, std::less<>> classed;
    const nlohmann::json& symbols = member(info, "symbols");
    if (symbols.is_array()) {
      for (const nlohmann::json& entry : symbols) {
        const nlohmann::json& s = member(entry, "symbol");
        if (s.is_string() && tradfi::class_of_info(entry)) classed.insert(s.get<std::string>());
      }
    }
    market.with_detector([&](Detector& d) { d.tradfi = std::move(classed); });
  }
  nlohmann::json funding = co_await fetch_scan(host, market.config(), "/fapi/v1/fundingInfo");
  if (funding.is_array()) {
    std::unordered_map<std::string, double> hours = adapters::read_binance_funding_info(funding);
    // An empty interval map keeps the intervals already held.
    if (!hours.empty()) market.with_detector([&](Detector& d) { d.funding_hours = std::move(hours); });
  }
}

asio::awaitable<void> meta(std::shared_ptr<Host> host, std::shared_ptr<Market> market) {
  for (;;) {
    co_await refresh_meta(*host, *market);
    // A failed pass is not retried sooner; the next one comes after meta_every_ms.
    co_await net::sleep_for(host->clock(), market->config().meta_every_ms);
  }
}

// The json values are kept so that what is emitted matches the stored text. All rows are written
// in one blocking call before any emission, so a listener never sees an event whose row is
// missing.
asio::awaitable<void> publish(Host& host, std::vector<LiveEv> events) {
  std::vector<nlohmann::json> values;
  std::vector<std::string> texts;
  values.reserve(events.size());
  texts.reserve(events.size());
  for (const LiveEv& ev : events) {
    values.push_back(ev_json(ev));
    texts.push_back(values.back().dump());
  }
  store::Db& db = host.db();
  co_await host.runtime().blocking([&] {
    for (size_t i = 0; i < events.size(); ++i) db.put_feed(events[i].ts, "live", events[i].symbol, texts[i]);
  });
  for (const nlohmann::json& v : values) emit_feed(host, "live", v);
}

asio::awaitable<void> clock(std::shared_ptr<Host> host, std::shared_ptr<Market> market) {
  base::Clock& clk = host->clock();
  const MarketConfig& config = market->config();
  net::Interval ticks(clk, config.tick_ms);
  // last_prune starts at 0, so the first tick prunes. After that the gap must strictly exceed
  // prune_every_ms.
  int64_t last_prune = 0;
  for (;;) {
    co_await ticks.tick();
    const int64_t now = clk.now_ms();
    // Copied under the rules mutex before the detector lock, so the two mutexes are never held
    // together.
    const LiveRules rules = market->rules();
    std::vector<LiveEv> events = market->with_detector([&](Detector& d) { return d.on_second(now, rules); });
    // on_second runs under the detector lock, and publish waits on the database only after that
    // lock is released.
    if (!events.empty()) co_await publish(*host, std::move(events));
    if (now - last_prune > config.prune_every_ms) {
      last_prune = now;
      store::Db& db = host->db();
      const int64_t cutoff = now - config.keep_feed_ms;
      co_await host->runtime().blocking([&db, cutoff] { db.prune_feed(cutoff); });
    }
  }
}

}  // namespace tw::feeds::market
