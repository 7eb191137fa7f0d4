/*
 * Builds and runs the hub. create fills in a database, REST gateway and venue set when none are
 * given, then constructs the hub inside a shared_ptr and starts its tasks, which each hold a
 * shared reference. start_tasks keeps the ingest task apart, so shutdown can end everything else,
 * close the channels and still let queued trades drain, while stop aborts all at once. The getters
 * each take their own mutex for one lookup and hand back a copy, or nothing when the symbol has no
 * entry. Housekeeping prunes, drops idle signal engines, emits health and starts a heal pass on
 * each tick.
 */
#include "hub/hub.h"

#include <system_error>
#include <thread>
#include <chrono>

#include "aggregate/bar_time.h"
#include "analyzer/dir.h"
#include "base/log.h"
#include "base/time_units.h"
#include "feeds/unlock_docs.h"
#include "hub/bridges.h"
#include "json/json.h"
#include "tradfi/refresh.h"
#include "alerts/run.h"
#include "net/sleep.h"
#include "reliability/limiter.h"
#include "store/db.h"

namespace tw::hub {

namespace {
constexpr const char* kLog = "tarnwick::hub";
using base::kDayMs;
constexpr int64_t kSeriesKeepMs = 3'024'000'000;  // 35 days of open interest, positioning, funding
}  // namespace

// Only ASCII a-z is upper-cased, and the length is checked after that: "btcusdt" becomes
// "BTCUSDT", while "btc-usdt" fails on the hyphen, and an empty string or one of 33 characters
// fails on length.
Result<std::string> canonical_symbol(std::string_view symbol) {
  std::string upper(symbol);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.empty() || upper.size() > 32) return fail("invalid symbol");
  for (char c : upper) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return fail("invalid symbol");
  }
  return upper;
}

// The data folder is made first because the unlock-docs folder, the analyzer folder and the
// default database file all live under it; each failure returns before any hub exists.
Result<std::shared_ptr<Hub>> Hub::create(HubDeps deps) {
  if (!deps.runtime) return fail("hub: no runtime");
  std::error_code ec;
  std::filesystem::create_directories(deps.data_dir, ec);
  if (ec) return fail("cannot create the data folder " + deps.data_dir.string() + ": " + ec.message());
  feeds::unlock_docs::set_dir(deps.data_dir / "unlock-docs");
  analyzer::set_dir(deps.data_dir);

  auto db = deps.db;
  if (!db) {
    auto opened = store::Db::open(deps.data_dir / "terminal.db");
    if (!opened) return std::unexpected(opened.error());
    db = std::move(*opened);
  }
  base::Clock& clock = deps.clock ? *deps.clock : base::system_clock();
  auto rest = deps.rest;
  if (!rest) {
    auto made = reliability::Rest::create({}, clock);
    if (!made) return std::unexpected(made.error());
    rest = std::move(*made);
  }
  adapters::Adapters venues = deps.adapters ? std::move(*deps.adapters) : adapters::Adapters(rest);
  // The constructor is private, so the hub is made with new; it must already be owned by a
  // shared_ptr when start_tasks calls shared_from_this.
  std::shared_ptr<Hub> hub(new Hub(deps, std::move(db), std::move(rest), std::move(venues)));
  hub->start_tasks();
  return hub;
}

Hub::Hub(HubDeps& deps, std::shared_ptr<store::Db> db, std::shared_ptr<reliability::Rest> rest,
         adapters::Adapters venues)
    : runtime_(*deps.runtime),
      clock_(deps.clock ? *deps.clock : base::system_clock()),
      emit_(deps.emit ? deps.emit : base::EventSink([](std::string_view, const nlohmann::json&) {})),
      emit_to_(std::move(deps.emit_to)),
      config_(deps.config),
      data_dir_(deps.data_dir),
      rest_(std::move(rest)),
      adapters_(std::move(venues)),
      db_(std::move(db)),
      watchlist_(streams::WatchList{}),
      restore_symbols_(std::move(deps.restore_symbols)) {
  // Without a stored record the default settings stay, and the atomic retention copy is set from
  // whichever settings are in place.
  if (auto stored = db_->kv_get("settings")) settings_ = parse_settings(*stored);
  retention_days_.store(settings_.retention_days);
  gate_ = streams::StartupGate::create(backfill_tx_, clock_, config_.gate);
  alerts_ = std::make_unique<alerts::Engine>(db_, clock_);
  started_ms_ = clock_.now_ms();
}

Hub::~Hub() { stop(); }

// Swapping under tasks_mutex_ leaves the list empty and the ingest handle default, so whichever of
// stop, shutdown or the destructor comes later finds nothing to abort.
Hub::TakenTasks Hub::take_tasks() {
  TakenTasks taken;
  std::lock_guard lock(tasks_mutex_);
  taken.others.swap(tasks_);
  taken.ingest = std::exchange(ingest_task_, net::TaskHandle{});
  return taken;
}

void Hub::close_inputs() {
  trade_tx_.close();
  backfill_tx_.close();
  watchlist_.close();
}

void Hub::stop() {
  auto taken = take_tasks();
  for (auto& task : taken.others) task.abort();
  // Unlike shutdown, the ingest task is aborted with the rest, so trades still queued in the
  // channel are not waited for.
  taken.ingest.abort();
  close_inputs();
}

bool Hub::shutdown(std::chrono::milliseconds drain) {
  auto [tasks, ingest] = take_tasks();
  // The streams stop first, so nothing new comes in; the trades already in the channel still go
  // through the ingest step to the writer, which then ends on the closed channel.
  for (auto& task : tasks) task.abort();
  close_inputs();
  // The wait polls every 5 ms on the calling thread, which is why that thread must not be the one
  // the ingest loop needs; a drain of 200 ms allows about forty polls.
  const auto deadline = std::chrono::steady_clock::now() + drain;
  while (!ingest.done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool drained = ingest.done();
  ingest.abort();
  if (!drained) TW_LOG_WARN(kLog, "shutdown: the trade channel was not drained within {} ms", drain.count());
  return drained;
}

// Holds tasks_mutex_ while spawning, so take_tasks sees either no handles or all of them. Stream
// supervision, and the pollers with the tradfi refresh, start only when their config switches are
// on.
void Hub::start_tasks() {
  auto self = shared_from_this();
  std::lock_guard lock(tasks_mutex_);
  // 1. The start-up gate opens by itself after a while, or sooner when a chart is shown.
  tasks_.push_back(runtime_.spawn([](std::shared_ptr<Hub> hub) -> net::Task<void> {
    co_await net::sleep_for(hub->clock_, hub->config_.gate_open_ms);
    hub->gate_->open();
  }(self)));
  ingest_task_ = runtime_.spawn(self->ingest_loop());
  tasks_.push_back(runtime_.spawn(self->backfill_loop()));
  if (config_.supervise_streams) {
    streams::Supervision sup(runtime_, clock_, config_.supervisor);
    for (auto& t : streams::run_all(sup, adapters_, self)) tasks_.push_back(std::move(t));
  }
  tasks_.push_back(runtime_.spawn(self->emit_loop()));
  tasks_.push_back(runtime_.spawn(self->housekeeping_loop()));
  tasks_.push_back(runtime_.spawn(self->restore_watchlist()));
  if (config_.run_pollers) {
    pollers::Polling polling(runtime_, clock_, config_.pollers);
    for (auto& t : pollers::run(polling, poller_host(self))) tasks_.push_back(std::move(t));
    tasks_.push_back(runtime_.spawn(tradfi::refresh_loop(rest_, clock_)));
  }
  tasks_.push_back(runtime_.spawn(alerts::run(runtime_, *alerts_, alert_data(self), emit_, clock_, config_.alert_tick_ms)));
}

// The hub's tasks hold a shared reference; they end when the channels close, which happens only when
// the process ends, so each one keeps its own reference for its whole life.

aggregate::FlowRef Hub::flow(const std::string& symbol) const {
  std::shared_lock lock(flows_mutex_);
  auto it = flows_.find(symbol);
  return it == flows_.end() ? nullptr : it->second;
}

streams::WatchList Hub::watchlist() const { return watchlist_.get(); }

types::ExchangeId Hub::price_adapter(const std::string& symbol) const {
  return price_venue(symbol).value_or(types::ExchangeId::Binance);
}

std::optional<types::ExchangeId> Hub::price_venue(const std::string& symbol) const {
  std::lock_guard lock(price_venue_mutex_);
  auto it = price_venue_.find(symbol);
  if (it == price_venue_.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> Hub::live_start(const std::string& symbol) const {
  std::lock_guard lock(live_start_mutex_);
  auto it = live_start_.find(symbol);
  if (it == live_start_.end()) return std::nullopt;
  return it->second;
}

std::optional<types::SymbolMeta> Hub::meta(const std::string& symbol) const {
  std::lock_guard lock(metas_mutex_);
  auto it = metas_.find(symbol);
  if (it == metas_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<types::SourceId, types::SymbolMeta>> Hub::src_metas(const std::string& symbol) const {
  std::vector<std::pair<types::SourceId, types::SymbolMeta>> out;
  std::lock_guard lock(src_metas_mutex_);
  for (const auto& [key, m] : src_metas_) {
    if (key.second == symbol) out.emplace_back(key.first, m);
  }
  return out;
}

// Copies the newest n from the back of the deque: with 500 trades held and n = 100, skip is 400
// and entries 400 to 499 come back; n at or above the size returns them all, and an unknown symbol
// returns none.
std::vector<types::NormalizedTrade> Hub::tape(const std::string& symbol, size_t n) const {
  std::lock_guard lock(tapes_mutex_);
  auto it = tapes_.find(symbol);
  if (it == tapes_.end()) return {};
  const auto& q = it->second;
  const size_t skip = q.size() > n ? q.size() - n : 0;
  return {q.begin() + static_cast<std::ptrdiff_t>(skip), q.end()};
}

// A missing view only erases the client's entry. A present view first tells the gate which symbol
// is on screen and asks it to open soon, and only then takes views_mutex_ to store it, so the gate
// calls run with no hub lock held.
void Hub::set_client_view(const std::string& client, std::optional<ViewSub> view) {
  if (!view) {
    std::lock_guard lock(views_mutex_);
    views_.erase(client);
    return;
  }
  gate_->note_view(view->symbol);
  gate_->schedule_open_soon(runtime_);
  std::lock_guard lock(views_mutex_);
  views_[client] = std::move(*view);
}

std::optional<stats::CachedValue> Hub::cached(std::string_view key) const {
  std::lock_guard lock(stats_cache_mutex_);
  auto it = stats_cache_.find(key);
  if (it == stats_cache_.end()) return std::nullopt;
  return it->second;
}

// No user of the reply cache serves an entry older than this; storing an entry drops the older ones,
// so keys made per symbol and day do not pile up.
constexpr int64_t kReplyCacheMaxAgeMs = 3'600'000;

// Every store first evicts entries computed more than an hour ago, then inserts or replaces this
// key. With the clock at 5,000,000 ms the cut is 1,400,000, so an entry computed at 1,300,000 is
// dropped.
void Hub::put_cached(std::string_view key, stats::CachedValue value) {
  const int64_t cut = base::sat_sub(clock_.now_ms(), kReplyCacheMaxAgeMs);
  std::lock_guard lock(stats_cache_mutex_);
  std::erase_if(stats_cache_, [cut](const auto& entry) { return entry.second.computed_ms < cut; });
  stats_cache_.insert_or_assign(std::string(key), std::move(value));
}

Settings Hub::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

// The clamped settings and the retention copy change together under one lock; the database write
// runs after it is released, and a failed write leaves the new settings in memory while returning
// the error.
Result<void> Hub::set_settings(Settings s) {
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = clamped(s);
    retention_days_.store(settings_.retention_days);
  }
  return save_settings();
}

Result<void> Hub::save_settings() {
  std::string text;
  {
    std::lock_guard lock(settings_mutex_);
    text = settings_text(settings_);
  }
  return db_->kv_set("settings", text);
}

// With a retention of 3 days the cutoff is now minus 259,200,000 ms, and each flow is cut at the
// start of the minute holding it, its mutex taken inside the shared map lock. The stored series
// keep 35 days whatever the retention, and a failed prune is only logged.
void Hub::prune() {
  const int64_t retention = settings().retention_days;
  const int64_t cutoff = clock_.now_ms() - retention * kDayMs;
  {
    std::shared_lock lock(flows_mutex_);
    for (const auto& [symbol, shared] : flows_) {
      std::lock_guard flow_lock(shared->mutex);
      shared->flow.prune(aggregate::minute_start(cutoff));
    }
  }
  auto pruned = db_->prune(cutoff, clock_.now_ms() - kSeriesKeepMs, clock_.now_ms() - kSeriesKeepMs);
  if (!pruned) TW_LOG_DEBUG(kLog, "prune: {}", pruned.error().message);
}

// Reports throttling for every exchange in kAllExchanges, each health row with any seed note put
// in front of the stream's note, and the writer's queue figures, with stuck_since null while it
// reads zero.
nlohmann::json Hub::health_snapshot() const {
  nlohmann::json throttled = nlohmann::json::array();
  for (types::ExchangeId id : types::kAllExchanges) {
    throttled.push_back({{"exchange", std::string(types::exchange_name(id))}, {"throttled", rest_->throttled(id)}});
  }
  nlohmann::json rows = nlohmann::json::array();
  for (auto row : health_.snapshot()) {
    // A seed window still missing outlasts the stream's own notes (a live trade clears those).
    if (auto seed = seed_note(row.src, row.symbol)) row.note = row.note.empty() ? *seed : *seed + "; " + row.note;
    rows.push_back(nlohmann::json::parse(streams::health_json(row).dump()));
  }
  // The trade writer: a batch that keeps finding the database busy waits here, and the page says so.
  const store::WriterStats w = db_->writer_stats();
  nlohmann::json writer = {{"queue_depth", w.queue_depth},
                           {"peak_depth", w.peak_depth},
                           {"busy_retries", w.busy_retries},
                           {"stuck_since", w.stuck_since_ms > 0 ? nlohmann::json(w.stuck_since_ms) : nlohmann::json()}};
  nlohmann::json j;
  j["streams"] = std::move(rows);
  j["throttled"] = std::move(throttled);
  j["ts"] = clock_.now_ms();
  j["writer"] = std::move(writer);
  return j;
}

// self keeps the hub alive for the loop's whole life; each tick runs its steps in this order, so a
// slow prune delays that tick's health event.
net::Task<void> Hub::housekeeping_loop() {
  auto self = shared_from_this();
  net::Interval every(clock_, config_.housekeeping_ms);
  for (;;) {
    co_await every.tick();
    prune();
    drop_idle_signal_engines();
    emit_("health", health_snapshot());
    spawn_periodic_heal();  // one pass at a time: a tick that finds one running starts none
  }
}

}  // namespace tw::hub
