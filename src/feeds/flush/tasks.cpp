/*
 * Runs the flush detector as two coroutine tasks that share one Run under its mutex. Evaluation
 * passes the current market prices to Flush::on_second at each tick, then stores, logs and emits
 * the events it returns. Seeding asks Flush which coins are unfilled, fetches their 15-minute
 * klines through the routed gateway, and either seeds each coin or schedules a retry. FlushCell
 * creates the Run once per cell and starts both tasks. flush_get joins the flush state with the
 * connection flag and the stored events.
 */
#include "feeds/flush/tasks.h"

#include "base/clock.h"
#include "base/log.h"
#include "feeds/binance_url.h"
#include "feeds/emit.h"
#include "feeds/feeds.h"
#include "feeds/host.h"
#include "feeds/market.h"
#include "json/json.h"
#include "net/runtime.h"
#include "net/sleep.h"
#include "store/db.h"
#include "base/time_units.h"

#include <limits>

namespace asio = boost::asio;

namespace tw::feeds::flush {

namespace {

constexpr std::string_view kLog = "tarnwick::feeds::flush";
using base::kWeekMs;

// Reads the detector through with_detector. Callers already hold the Run mutex, so the detector
// lock is always taken second, as the header's lock order requires.
std::vector<PriceRec> prices_now(market::Market& market, int64_t now) {
  return market.with_detector([&](market::Detector& d) { return prices(d, now); });
}

// All rows are built first so the database writes run as one batch on the runtime's blocking pool.
// Logging and emitting come only after every row is written, and they follow the event order.
asio::awaitable<void> store_and_push(Host& host, std::vector<nlohmann::json> events, int64_t now) {
  struct Row {
    int64_t ts;
    std::string sym;
    std::string data;
  };
  std::vector<Row> rows;
  for (const nlohmann::json& ev : events) {
    const nlohmann::json& t = ev.contains("ts") ? ev["ts"] : nlohmann::json();
    int64_t ts = now;
    // An event with no integer ts is stored at the tick time. So is an unsigned ts above
    // INT64_MAX, which could not be read back as int64_t.
    if (t.is_number_integer() && !(t.is_number_unsigned() && t.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
      ts = t.get<int64_t>();
    // A missing or non-string symbol is stored as an empty symbol, which is how start and end rows
    // are kept.
    const nlohmann::json& s = ev.contains("symbol") ? ev["symbol"] : nlohmann::json();
    rows.push_back({ts, s.is_string() ? s.get<std::string>() : std::string(), ev.dump()});
  }
  store::Db& db = host.db();
  // Capturing by reference is sound here because the coroutine frame keeps rows and db alive
  // across the co_await.
  co_await host.runtime().blocking([&] {
    for (const Row& r : rows) db.put_feed(r.ts, "flush", r.sym, r.data);
  });
  for (size_t i = 0; i < events.size(); ++i) {
    TW_LOG_INFO(kLog, "flush: {}", rows[i].data);
    emit_feed(host, "flush", events[i]);
  }
}

}  // namespace

std::vector<PriceRec> prices(const market::Detector& d, int64_t now_ms) {
  std::vector<PriceRec> out;
  for (const auto& [symbol, t] : d.ticks) {
    // `!(price > 0)` also drops NaN prices. The age test keeps an age of kStaleMs - 1 and drops an
    // age of kStaleMs or more.
    if (!(t.price > 0) || now_ms - t.ts > market::kStaleMs - 1) continue;
    // Keeps names of at least four characters that end in USDT and contain no underscore. The bare
    // "USDT" therefore passes.
    if (symbol.size() < 4 || !symbol.ends_with("USDT") || symbol.find('_') != std::string::npos) continue;
    if (d.tradfi.contains(symbol)) continue;
    out.push_back({symbol, t.price, t.quote_volume_24h});
  }
  return out;
}

asio::awaitable<void> evaluation(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                                 std::shared_ptr<Run> run, FlushConfig config) {
  base::Clock& clock = host->clock();
  net::Interval ticks(clock, config.tick_ms);
  for (;;) {
    co_await ticks.tick();
    const int64_t now = clock.now_ms();
    std::vector<nlohmann::json> events;
    {
      std::lock_guard lock(run->mutex);
      // on_second runs at every tick, with or without events. Storing waits until the Run lock has
      // been released.
      events = run->flush.on_second(now, prices_now(*market, now));
    }
    if (!events.empty()) co_await store_and_push(*host, std::move(events), now);
  }
}

asio::awaitable<void> seeding(std::shared_ptr<Host> host, std::shared_ptr<market::Market> market,
                              std::shared_ptr<Run> run, Routed routed, FlushConfig config) {
  base::Clock& clock = host->clock();
  const std::string base = market->config().fapi_base;
  for (;;) {
    while (!market->primed()) co_await net::sleep_for(clock, config.primed_wait_ms);
    std::vector<std::string> symbols;
    {
      const int64_t now = clock.now_ms();
      std::lock_guard lock(run->mutex);
      // At most config.batch symbols come back per round.
      symbols = run->flush.unfilled(prices_now(*market, now), now, config.batch);
    }
    if (symbols.empty()) {
      co_await net::sleep_for(clock, config.idle_ms);
      continue;
    }
    for (const std::string& symbol : symbols) {
      // A low budget drops the rest of the batch after one wait. Those coins stay unfilled and
      // come back from a later unfilled() call.
      if (routed.scan_budget_low()) {
        co_await net::sleep_for(clock, config.budget_wait_ms);
        break;
      }
      auto url = symbol_url(base, "/fapi/v1/klines", symbol, {{"interval", "15m"}, {"limit", "499"}});
      if (!url) {  // not a plain symbol: it never goes into an address; asked again in a minute
        std::lock_guard lock(run->mutex);
        run->flush.retry_later(symbol, clock.now_ms());
        continue;
      }
      Result<nlohmann::json> got = co_await routed.fetch(*url, reliability::Prio::scan);
      // A failed fetch and an answer with no usable rows are handled alike: the coin goes to
      // retry_later.
      const std::vector<KlineRow> rows = got ? kline_rows(*got) : std::vector<KlineRow>{};
      {
        const int64_t now = clock.now_ms();
        std::lock_guard lock(run->mutex);
        if (!rows.empty()) {
          run->flush.seed(symbol, rows, now);
        } else {
          run->flush.retry_later(symbol, now);
        }
      }
      // The pause also follows the last symbol of a batch.
      co_await net::sleep_for(clock, config.pace_ms);
    }
  }
}

void start(const std::shared_ptr<Host>& host, const std::shared_ptr<market::Market>& market,
           const std::shared_ptr<Run>& run, FlushConfig config, std::optional<Routed> routed) {
  if (!routed) routed = routed_gateway(*host, market->config().fapi_base);
  host->runtime().spawn(evaluation(host, market, run, config));
  host->runtime().spawn(seeding(host, market, run, std::move(*routed), config));
}

std::shared_ptr<Run> FlushCell::get(Cells& cells, const std::shared_ptr<Host>& host) {
  // Only the first caller runs the creation. Concurrent callers wait for it to finish, so every
  // caller gets the same Run.
  std::call_once(once_, [&] {
    std::shared_ptr<market::Market> market = cells.market(host);
    auto made = std::make_shared<Run>();
    {
      // run_ is set under mutex_ because if_created() reads it without going through call_once.
      std::lock_guard lock(mutex_);
      run_ = made;
    }
    // Tasks started from here use the default FlushConfig and the host's own gateway.
    if (start_tasks_) start(host, market, made);
    TW_LOG_INFO("tarnwick::feeds", "overview flush: started");
  });
  std::lock_guard lock(mutex_);
  return run_;
}

std::shared_ptr<Run> FlushCell::if_created() const {
  std::lock_guard lock(mutex_);
  return run_;
}

FlushCell& process_flush_cell() {
  static FlushCell cell;
  return cell;
}

nlohmann::json flush_get(Cells& cells, FlushCell& cell, const std::shared_ptr<Host>& host) {
  std::shared_ptr<market::Market> market = cells.market(host);
  std::shared_ptr<Run> run = cell.get(cells, host);
  const int64_t now = host->clock().now_ms();
  nlohmann::json out;
  {
    std::lock_guard lock(run->mutex);
    // The state is taken under the Run lock. The database history is read after the lock is
    // released, so the tasks are not held up by that read.
    out = run->flush.state(now);
  }
  out["connected"] = market->connected();
  out["events"] = history(cells, host, "flush", now - kWeekMs, 200);
  return out;
}

}  // namespace tw::feeds::flush
