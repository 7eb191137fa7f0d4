// The watch list: adding a symbol (metadata, flow, replay of its stored trades, seed, start-up
// backfills), removing one, and restoring the saved list at start.
#include <algorithm>
#include <chrono>

#include "adapters/venues.h"
#include "base/json.h"
#include "base/log.h"
#include "base/time_units.h"
#include "hub/hub.h"
#include "json/json.h"
#include "net/sleep.h"
#include "store/db.h"

namespace tw::hub {

namespace {
constexpr const char* kLog = "tarnwick::hub";
using base::kDayMs;
// Passed to replay_symbol as the batch size; each batch the callback receives is ingested under a
// single hold of the flow's mutex.
constexpr size_t kReplayBatch = 20'000;
// Lookback handed to heal_gaps once the start-up gate opens, so only recent holes in the stored
// history are filled at start.
constexpr int64_t kStartupHealLookbackMs = 21'600'000;  // 6 h

// Stored as a JSON array of strings, e.g. ["BTCUSDT","ETHUSDT"]; restore_watchlist reads this form
// back.
std::string watchlist_text(const std::vector<std::string>& list) { return nlohmann::json(list).dump(); }

// "1.234567ms": the largest unit in which the duration is at least 1.
std::string elapsed_text(std::chrono::nanoseconds d) {
  // std::to_string prints six decimals, so 2,500,000 ns passes the 1e6 test and becomes
  // "2.500000ms"; below 1000 ns the integer count is printed as is.
  const double ns = static_cast<double>(d.count());
  if (ns >= 1e9) return std::to_string(ns / 1e9) + "s";
  if (ns >= 1e6) return std::to_string(ns / 1e6) + "ms";
  if (ns >= 1e3) return std::to_string(ns / 1e3) + "µs";
  return std::to_string(d.count()) + "ns";
}

// True when the venue answered that it lists no such perpetual (rather than failing to answer).
bool unknown_market(types::ExchangeId venue, const Error& e) {
  // Only the three metadata venues have a known "unknown market" prefix; a miss from any other
  // venue returns false and so counts as unreachable.
  std::string_view prefix;
  switch (venue) {
    case types::ExchangeId::Binance: prefix = adapters::kBinanceUnknown; break;
    case types::ExchangeId::Bybit: prefix = adapters::kBybitUnknown; break;
    case types::ExchangeId::Okx: prefix = adapters::kOkxUnknown; break;
    default: return false;
  }
  return std::string_view(e.message).starts_with(prefix);
}

}  // namespace

// Every metadata venue said it has no such market: the symbol is not listed. Any other failure
// (offline, HTTP errors, a venue in maintenance) must not read as "not found".
Error metadata_miss(const std::string& symbol, const std::vector<std::pair<types::ExchangeId, Error>>& misses) {
  // all_of over an empty list is true, but add_symbol calls this only after all three venues
  // missed, so the list then holds three entries.
  const bool all_unknown =
      std::all_of(misses.begin(), misses.end(), [](const auto& m) { return unknown_market(m.first, m.second); });
  if (all_unknown) return Error(symbol + ": not found on binance/bybit/okx perps");
  std::string text = symbol + ": venues unreachable (";
  for (size_t i = 0; i < misses.size(); ++i) {
    const std::string name(types::exchange_name(misses[i].first));
    std::string_view why = misses[i].second.message;
    // Drops a leading "okx: " from the message so the venue name is not doubled, e.g. "okx:
    // timeout" becomes "okx: timeout" inside "X: venues unreachable (binance: …; bybit: …; okx:
    // timeout)".
    if (why.starts_with(name + ": ")) why.remove_prefix(name.size() + 2);
    text += (i ? "; " : "") + name + ": " + std::string(why);
  }
  return Error(text + ")");
}

// Replaces the whole list; callers that read, change and write it hold watchlist_write_mutex_ so
// that concurrent edits are not lost.
void Hub::set_watchlist(std::vector<std::string> list) { watchlist_.set(std::move(list)); }

void Hub::store_watchlist() {
  // Each write stores the list as it is when the write runs, one write at a time, so the last write
  // always holds the newest list whatever order the writers came in.
  std::lock_guard lock(watchlist_store_mutex_);
  // A failed write is only logged; the in-memory list stays current, and the next write stores the
  // whole list again.
  if (auto stored = db_->kv_set("watchlist", watchlist_text(watchlist_.get())); !stored)
    TW_LOG_DEBUG(kLog, "watchlist not stored: {}", stored.error().message);
}

net::Task<Result<types::SymbolMeta>> Hub::add_symbol(std::string requested) {
  // Holds the hub alive across every co_await below.
  auto self = shared_from_this();
  auto checked = canonical_symbol(requested);
  if (!checked) co_return std::unexpected(checked.error());
  const std::string symbol = *checked;

  const auto listed = watchlist_.get();
  // An already-watched symbol returns its cached metadata without asking any venue; "meta missing"
  // means it is listed but metas_ has no entry for it.
  if (std::find(listed.begin(), listed.end(), symbol) != listed.end()) {
    auto known = meta(symbol);
    if (!known) co_return fail("meta missing");
    co_return *known;
  }
  const uint64_t cap = settings().max_symbols;
  // E.g. with max_symbols 20 and 20 listed, the error reads "<kWatchlistFull> (20 symbols)".
  if (listed.size() >= cap) co_return fail(std::string(kWatchlistFull) + " (" + std::to_string(cap) + " symbols)");

  std::optional<types::SymbolMeta> found;
  types::ExchangeId venue = types::ExchangeId::Binance;
  std::vector<std::pair<types::ExchangeId, Error>> misses;
  // Venues are asked in this fixed order and the first answer wins; the winner becomes the price
  // venue and the flow's candle source, and the remaining venues are not asked.
  for (types::ExchangeId id : {types::ExchangeId::Binance, types::ExchangeId::Bybit, types::ExchangeId::Okx}) {
    auto adapter = adapters_.get(id);
    auto m = co_await adapter->symbol_meta(types::Market::Perp, symbol, reliability::Prio::foreground);
    if (m) {
      found = std::move(*m);
      venue = id;
      break;
    }
    misses.emplace_back(id, m.error());
  }
  if (!found) co_return std::unexpected(metadata_miss(symbol, misses));

  {
    std::lock_guard lock(price_venue_mutex_);
    price_venue_[symbol] = venue;
  }
  {
    std::lock_guard lock(metas_mutex_);
    metas_[symbol] = *found;
  }
  {
    std::lock_guard lock(src_metas_mutex_);
    src_metas_[{types::source_id(venue, types::Market::Perp), symbol}] = *found;
  }
  // Runs unawaited: it fills src_metas_ for every venue and market in the background, so
  // add_symbol does not wait on it.
  runtime_.spawn(meta_task(symbol));

  // The candle source is set under the flow's own mutex, before the flow becomes reachable through
  // flows_.
  auto fresh = std::make_shared<aggregate::SharedFlow>(found->tick_size);
  {
    std::lock_guard lock(fresh->mutex);
    fresh->flow.set_candle_src(types::source_id(venue, types::Market::Perp));
  }
  bool created = false;
  {
    std::unique_lock lock(flows_mutex_);
    // try_emplace keeps an existing flow, for example one from a concurrent add of the same
    // symbol; created is then false and replay and seed are skipped, so the symbol is replayed
    // only once.
    created = flows_.try_emplace(symbol, fresh).second;
  }
  // On the list before its replay starts: a symbol reported "replayed" is always a watched one.
  bool appended = false;
  {
    std::lock_guard lock(watchlist_write_mutex_);
    // Re-read under the write mutex because another add may have appended the symbol since the
    // snapshot taken above.
    auto list = watchlist_.get();
    if (std::find(list.begin(), list.end(), symbol) == list.end()) {
      list.push_back(symbol);
      set_watchlist(std::move(list));
      appended = true;
    }
  }
  if (appended) {
    auto store = [self] { self->store_watchlist(); };
    // The database write runs on the blocking pool, and only when the list actually changed.
    co_await runtime_.blocking(std::move(store));
  }
  if (created) {
    auto db = db_;
    auto ask_stored = [db, symbol] { return db->has_trades(symbol); };
    // Whether anything is stored is asked before replay starts; a symbol with no stored trades
    // also gets a seed.
    const bool stored = co_await runtime_.blocking(std::move(ask_stored));
    // Replay covers the retention window: with retention_days 3, since = now − 3·kDayMs.
    const int64_t since = clock_.now_ms() - settings().retention_days * kDayMs;
    runtime_.spawn(replay_task(symbol, fresh, since));
    if (!stored) runtime_.spawn(seed_task(symbol));
  }
  co_return *found;
}

net::Task<void> Hub::meta_task(std::string symbol) {
  auto self = shared_from_this();
  for (const auto& adapter : adapters_.all()) {
    for (types::Market market : {types::Market::Perp, types::Market::Spot}) {
      if (!adapter->supports(market)) continue;
      // Failures are skipped silently, and the lock is taken only for the map write, never across
      // the co_await.
      auto m = co_await adapter->symbol_meta(market, symbol, reliability::Prio::live);
      if (!m) continue;
      std::lock_guard lock(src_metas_mutex_);
      src_metas_[{types::source_id(adapter->id(), market), symbol}] = std::move(*m);
    }
  }
}

net::Task<void> Hub::replay_task(std::string symbol, aggregate::FlowRef target, int64_t since) {
  auto self = shared_from_this();
  auto db = db_;
  const auto began = std::chrono::steady_clock::now();
  // Named, not a temporary inside the co_await: g++ 12 frees such a closure twice.
  auto read_stored = [db, symbol, target, since]() -> uint64_t {
    // Each trade gets the symbol set before ingest; ingest happens on the blocking thread under
    // the flow's mutex.
    auto n = db->replay_symbol(symbol, since, kReplayBatch, [&](std::vector<types::NormalizedTrade>&& batch) {
      std::lock_guard lock(target->mutex);
      for (auto& t : batch) {
        t.symbol = symbol;
        target->flow.ingest(t);
      }
    });
    // A failed read counts as zero trades replayed, and the steps that follow still run.
    return n ? *n : 0;
  };
  const uint64_t count = co_await runtime_.blocking(std::move(read_stored));
  TW_LOG_INFO(kLog, "replayed {} buffered trades for {} in {}", count, symbol,
              elapsed_text(std::chrono::steady_clock::now() - began));

  // Removed while its trades were read: it must not come back as replayed, nor queue catch-ups.
  if (flow(symbol) != target) co_return;
  {
    // Entered only after the flow check above, so removal during the read leaves no stale mark.
    std::lock_guard lock(replayed_mutex_);
    replayed_.insert(symbol);
  }
  emit_("replayed", nlohmann::json{{"symbol", symbol}, {"trades", count}});
  for (const auto& adapter : adapters_.all()) {
    for (types::Market market : {types::Market::Perp, types::Market::Spot}) {
      // One start-up backfill is queued for every adapter and each market it supports.
      if (adapter->supports(market)) queue_startup_backfill(adapter->id(), market, symbol);
    }
  }
  // Once the gate lets the catch-ups go, the holes of the last hours in the stored history follow,
  // and the seed windows an earlier run could not fetch.
  runtime_.spawn([](std::shared_ptr<Hub> hub, std::string symbol) -> net::Task<void> {
    // Strict order: wait for the gate, then refetch the seed windows, then heal the last six
    // hours.
    co_await hub->gate_->wait_open();
    co_await hub->restore_seed_gaps(symbol);
    co_await hub->heal_gaps(std::move(symbol), kStartupHealLookbackMs);
  }(self, symbol));
}

// The list is changed and stored first, then each piece of per-symbol state is dropped under its
// own mutex; erasing the flow is what makes a running replay_task stop before marking the symbol
// replayed.
void Hub::remove_symbol(const std::string& symbol) {
  {
    std::lock_guard lock(watchlist_write_mutex_);
    auto list = watchlist_.get();
    std::erase(list, symbol);
    set_watchlist(std::move(list));
  }
  // Synchronous here, unlike add_symbol, which moves the write onto the blocking pool.
  store_watchlist();
  health_.remove_symbol(symbol);
  {
    std::unique_lock lock(flows_mutex_);
    flows_.erase(symbol);
  }
  {
    std::lock_guard lock(replayed_mutex_);
    replayed_.erase(symbol);
  }
  {
    std::lock_guard lock(tapes_mutex_);
    tapes_.erase(symbol);
  }
  {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(symbol);
  }
  {
    std::lock_guard lock(dirty_mutex_);
    dirty_.erase(symbol);
  }
  {
    std::lock_guard lock(hist_cover_mutex_);
    hist_cover_.erase(symbol);
  }
  {
    std::lock_guard lock(live_start_mutex_);
    live_start_.erase(symbol);
  }
  forget_views(symbol);
  forget_seed_gaps(symbol);
}

// Database alerts come first, then whatever restore_symbols_ returns when it is set; duplicates
// are possible, and restore_watchlist removes them.
net::Task<std::vector<std::string>> Hub::alert_symbols() {
  auto db = db_;
  auto read = [db] { return alerts::alert_symbols(*db); };
  std::vector<std::string> symbols = co_await runtime_.blocking(std::move(read));
  if (restore_symbols_) {
    for (auto& s : restore_symbols_()) symbols.push_back(std::move(s));
  }
  co_return symbols;
}

std::optional<std::string> Hub::alert_watch_note(const std::string& symbol) const {
  const auto listed = watchlist_.get();
  // Watched symbols get no note, even when an old entry for them is still in alert_waits_.
  if (std::find(listed.begin(), listed.end(), symbol) != listed.end()) return std::nullopt;
  std::lock_guard lock(alert_waits_mutex_);
  auto it = alert_waits_.find(symbol);
  if (it == alert_waits_.end()) return std::nullopt;
  return it->second;
}

net::Task<void> Hub::retry_alert_symbols(std::vector<std::string> waiting) {
  auto self = shared_from_this();
  int64_t delay = config_.alert_watch_retry_first_ms;
  while (!waiting.empty()) {
    co_await net::sleep_for(clock_, delay);
    // Sleep, then double up to the cap: with first 1000 and max 8000 the waits are 1000, 2000,
    // 4000, 8000, 8000, and so on.
    delay = std::min(2 * delay, config_.alert_watch_retry_max_ms);
    const std::vector<std::string> wanted = co_await alert_symbols();
    std::vector<std::string> still;
    for (const auto& symbol : waiting) {
      // Symbols no alert wants any more leave the retry set without an attempt.
      if (std::find(wanted.begin(), wanted.end(), symbol) == wanted.end()) continue;  // no alert wants it now
      auto added = co_await add_symbol(symbol);
      if (added) {
        TW_LOG_INFO(kLog, "alert symbol {} watched after a retry", symbol);
        continue;
      }
      std::lock_guard lock(alert_waits_mutex_);
      alert_waits_[symbol] = "not watched yet: " + added.error().message;
      still.push_back(symbol);
    }
    {
      std::lock_guard lock(alert_waits_mutex_);
      // Keeps notes only for symbols still failing, so added or no-longer-wanted symbols lose
      // their note.
      std::erase_if(alert_waits_, [&](const auto& entry) {
        return std::find(still.begin(), still.end(), entry.first) == still.end();
      });
    }
    waiting = std::move(still);
  }
}

// Restores the saved list with alert symbols appended once each; symbols are added one after
// another with a pause, and failures among the alert symbols are handed to retry_alert_symbols,
// which this coroutine awaits to its end.
net::Task<void> Hub::restore_watchlist() {
  auto self = shared_from_this();
  auto db = db_;
  auto read_saved = [db] { return db->kv_get("watchlist"); };
  const std::optional<std::string> stored = co_await runtime_.blocking(std::move(read_saved));
  std::vector<std::string> extra = co_await alert_symbols();
  // A copy is kept because the loop below moves strings out of extra.
  const std::vector<std::string> wanted_by_alerts = extra;
  std::vector<std::string> list;
  if (stored) {
    // Text that does not parse, or that is not an array, leaves the list empty; entries that are
    // not strings are skipped.
    auto doc = base::parse_json(*stored);
    if (doc && doc->is_array()) {
      for (const auto& v : *doc) {
        if (v.is_string()) list.push_back(v.get<std::string>());
      }
    }
  }
  for (auto& s : extra) {
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
  }
  // An alert must not stay silent because its venue did not answer at start: its symbol is tried again.
  std::vector<std::string> waiting;
  for (const auto& symbol : list) {
    auto added = co_await add_symbol(symbol);
    if (!added) {
      TW_LOG_WARN(kLog, "restore {}: {}", symbol, added.error().message);
      const auto& alerted = wanted_by_alerts;
      if (std::find(alerted.begin(), alerted.end(), symbol) != alerted.end() &&
          std::find(waiting.begin(), waiting.end(), symbol) == waiting.end()) {
        waiting.push_back(symbol);
        std::lock_guard lock(alert_waits_mutex_);
        alert_waits_[symbol] = "not watched yet: " + added.error().message;
      }
    }
    // The pause follows every symbol, whether its add succeeded or failed.
    co_await net::sleep_for(clock_, config_.restore_pause_ms);
  }
  co_await retry_alert_symbols(std::move(waiting));
}

}  // namespace tw::hub
