// The live market hub: one process-wide object that owns the live side. It keeps the watch list and a
// flow per watched symbol, takes every trade of the streams and of REST fetches through one ingest
// step into the flows, the database writer and the health map, sends the "flow" events of the charts
// that clients have on screen, fills holes after outages, and runs the housekeeping.
//
// Locks are plain mutexes held for one lookup or change and never across a wait. The only nestings:
// the flows map (shared) around one flow's mutex, and `pending` around `dirty`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "adapters/registry.h"
#include "aggregate/shared_flow.h"
#include "alerts/engine.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/event_sink.h"
#include "hub/settings.h"
#include "hub/view.h"
#include "net/channel.h"
#include "net/runtime.h"
#include "net/watch.h"
#include "pollers/latest.h"
#include "pollers/pollers.h"
#include "stats/sources.h"
#include "streams/backfill.h"
#include "streams/gate.h"
#include "streams/health.h"
#include "streams/stream_hub.h"
#include "streams/supervisor.h"
#include "types/market.h"

namespace tw::reliability {
class Rest;
}
namespace tw::store {
class Db;
}

namespace tw::hub {

// Periods and switches; the defaults are the product's, tests shorten them.
struct HubConfig {
  int64_t gate_open_ms = 20'000;        // the start-up gate opens this long after creation
  int64_t emit_period_ms = 250;         // "flow" events
  int64_t housekeeping_ms = 300'000;    // prune, "health", periodic heal
  int64_t restore_pause_ms = 300;       // between restored symbols
  int64_t backfill_first_retry_ms = 1'000;
  // A seed window that failed is fetched again with this back-off (doubling up to the maximum),
  // this many times per round; the periodic heal starts another round while it stays open.
  int64_t seed_retry_first_ms = 1'000;
  int64_t seed_retry_max_ms = 60'000;
  int seed_retry_attempts = 8;
  // An enabled alert's symbol that could not be added at start is tried again with this back-off
  // (doubling up to the maximum) until it is watched or no enabled alert names it.
  int64_t alert_watch_retry_first_ms = 1'000;
  int64_t alert_watch_retry_max_ms = 60'000;
  bool supervise_streams = true;        // open the venues' trade sockets
  bool run_pollers = true;              // funding, open interest, positioning, classification
  int64_t alert_tick_ms = 2'000;
  pollers::PollerConfig pollers{};
  streams::SupervisorConfig supervisor{};
  streams::GateConfig gate{};
};

// What the hub is built from. Anything left empty is made by create().
struct HubDeps {
  std::filesystem::path data_dir;
  base::EventSink emit;
  // Where a "flow" event goes: to the clients whose view it was built for. Without it the event goes
  // to every client through `emit`.
  base::ClientEventSink emit_to;
  net::Runtime* runtime = nullptr;
  base::Clock* clock = nullptr;                // system clock when null
  std::shared_ptr<store::Db> db;               // opened from data_dir/terminal.db when null
  std::shared_ptr<reliability::Rest> rest;     // a gateway of its own when null
  std::optional<adapters::Adapters> adapters;  // the eight venues over `rest` when empty
  HubConfig config{};
  // Symbols restored with the saved watch list (those the enabled alerts watch).
  std::function<std::vector<std::string>()> restore_symbols;
};

class Hub final : public streams::StreamHub, public std::enable_shared_from_this<Hub> {
 public:
  // Builds the hub and starts its tasks; fails when the data folder or the database cannot be opened.
  static Result<std::shared_ptr<Hub>> create(HubDeps deps);
  ~Hub() override;
  // Ends the hub's tasks and closes its channels (tests; the application keeps its hub until exit).
  void stop();
  // Before the process is replaced (a restart): ends every task but the ingest loop, closes the
  // channels and waits up to `drain` for the trades still queued to reach the database writer.
  // Called from a thread that is not needed for the drain (never the only I/O worker); false when
  // the drain did not finish in time.
  bool shutdown(std::chrono::milliseconds drain);

  // --- watch list ---
  // Adds a symbol (upper-cased, then checked): its metadata from Binance, Bybit or OKX, a fresh flow,
  // the replay of its stored trades, a REST seed when none is stored. A watched symbol answers with its
  // metadata at once.
  net::Task<Result<types::SymbolMeta>> add_symbol(std::string symbol);
  // Drops a symbol's live state (compared exactly as given); its stored trades and metadata stay.
  void remove_symbol(const std::string& symbol);
  streams::WatchList watchlist() const override;
  // Why an enabled alert's symbol is not watched yet while its additions are retried ("not watched yet:
  // ..."); none once it is watched or no longer retried.
  std::optional<std::string> alert_watch_note(const std::string& symbol) const;

  // --- flows and views ---
  aggregate::FlowRef flow(const std::string& symbol) const;
  // Sets (or, given none, clears) one client's chart view; "desktop" is the window's key.
  void set_client_view(const std::string& client, std::optional<ViewSub> view);
  // One tick of the event loop: a "flow" event per distinct view whose symbol had live trades, sent
  // to the clients that have that view.
  void emit_flow_events();
  // The venue whose perpetual gives the symbol's prices and candles (Binance when none was recorded).
  types::ExchangeId price_adapter(const std::string& symbol) const;
  // The recorded price venue itself; none when the symbol has no entry.
  std::optional<types::ExchangeId> price_venue(const std::string& symbol) const;
  // When the first live trade of the symbol arrived; none before one did.
  std::optional<int64_t> live_start(const std::string& symbol) const;
  std::optional<types::SymbolMeta> meta(const std::string& symbol) const;
  std::vector<std::pair<types::SourceId, types::SymbolMeta>> src_metas(const std::string& symbol) const;
  // The symbol's last live trades, oldest first, at most n.
  std::vector<types::NormalizedTrade> tape(const std::string& symbol, size_t n) const;

  // --- ingest ---
  // The one step every trade takes; `live` is true only for streamed trades.
  void ingest_one(types::NormalizedTrade trade, bool live);
  // ingest_one for each trade, in order, with the bookkeeping beside the flows done once for the
  // batch. The batch is consumed (its contents are unspecified afterwards).
  void ingest_many(std::vector<streams::IngestTrade>& batch);
  // Trades fetched over REST for one symbol (the symbol is set on each), ingested in batches; the
  // vector is consumed.
  void ingest_fetched(std::vector<types::NormalizedTrade>& trades, const std::string& symbol);

  // --- candles, older-trade history, gap healing (public) ---
  // The candles of a timeframe of at least one minute: the newest window, or the window that ends at
  // `before`. Answers {"cached", "candles", "fetched_ranges", "partial", "reached_start", "source",
  // "stale"}; when the venue cannot be reached the stored candles are answered with "stale" true and
  // "stale_reason" (the venue's error), and the call fails only when none are stored;
  // with the venue's budget out and candles stored it answers "partial" at once, fills the window in
  // the background and then emits "candles-filled" {"symbol", "tfMin"}.
  net::Task<Result<nlohmann::json>> load_candles(std::string symbol, int64_t tf_min, std::optional<int64_t> before,
                                                 reliability::Prio prio);
  // Makes the candle store cover [from, to] of one venue's (or its spot market's) base interval,
  // fetching missing windows newest first and noting where the listing begins.
  net::Task<Result<void>> ensure_candles(std::string symbol, std::string interval, int64_t base_ms, int64_t from,
                                         int64_t to, types::ExchangeId venue, bool spot, reliability::Prio prio);
  // Candle windows fetched from venues since start, all symbols.
  uint64_t candle_fetches() const { return candle_fetches_.load(); }
  // One slice (at most ten minutes, newest uncovered first) of older Binance perpetual trades within
  // [from, to]: {"remaining", "trades"} plus "loaded_from"/"loaded_to" when a slice was fetched. A
  // slice the page budget cut short before any progress answers {"remaining": true, "stalled": true,
  // "trades"}: nothing can be loaded now, and the caller stops rather than ask for it again.
  net::Task<Result<nlohmann::json>> load_history(std::string symbol, int64_t from, int64_t to, reliability::Prio prio);
  // The slice load_history fetches next for a cover list (sorted, merged) and a request [from, to]:
  // below the newest covered stretch reaching `to`, at most ten minutes, not into a covered range.
  // Nothing when [from, to] is covered.
  static std::optional<std::pair<int64_t, int64_t>> history_slice(const std::vector<std::pair<int64_t, int64_t>>& cover,
                                                                   int64_t from, int64_t to);
  // Refetches the newest holes (at most 12 per source) of the symbol's stored Binance trades over the
  // last `lookback_ms`; errors are dropped.
  net::Task<void> heal_gaps(std::string symbol, int64_t lookback_ms);
  // One pass over the watch list with a budget of 20 requests; see heal.cpp. Ends with its log line.
  net::Task<void> periodic_heal();
  // Starts a periodic pass unless one runs; true when this call started it.
  bool spawn_periodic_heal();
  bool heal_running() const { return heal_running_.load(); }


  // --- footprint and signal views (public) ---
  // Footprint bars of the bars opening in [from, to) of tf_min minutes, closed ones first:
  // {"bars", "buffer_start", "tick"}. The closed bars come from a small cache while no trade could
  // have changed them; the forming bar is always read from the flow. Errors: "{symbol} is not on the
  // watchlist", "bad timeframe or row size" (tf_min below 1).
  Result<nlohmann::json> footprint_view(const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                                        int64_t group, uint32_t mask);
  // Footprint signals over the closed bars of [from, to), the engine warmed up on the bars before:
  // {"group", "notice", "signals", "warm_from"}. `config` is a signal configuration (object or array;
  // null for the defaults); a bad one answers the reader's error. A parsed value cannot show a key
  // given twice: it must come from the strict reader (the shells read every call that way; stored
  // texts go through aggregate::parse_signal_config). Also "bad timeframe or row size"
  // (tf_min or group below 1) and "{symbol} is not on the watchlist".
  Result<nlohmann::json> signals_history(const std::string& symbol, int64_t tf_min, int64_t from, int64_t to,
                                         int64_t group, uint32_t mask, const nlohmann::json& config);
  // Provisional signals of the forming bar, judged by an engine fed with the closed bars and kept
  // per request shape (rebuilt when a bar closes or after a minute): {"closed_through", "group", "live"}.
  Result<nlohmann::json> signals_live(const std::string& symbol, int64_t tf_min, int64_t group, uint32_t mask,
                                      const nlohmann::json& config);

  // --- settings and housekeeping ---
  Settings settings() const;
  // Replaces the settings (brought into their bounds) and stores them.
  Result<void> set_settings(Settings s);
  Result<void> save_settings();
  void prune();
  // {"streams": [...], "throttled": [{"exchange", "throttled"} x 8], "ts"}.
  nlohmann::json health_snapshot() const;

  // --- what the stream supervision uses ---
  net::Watch<streams::WatchList> watchlist_watch() const override { return watchlist_; }
  net::BoundedChannel<streams::IngestTrade> trade_channel() const override { return trade_tx_; }
  net::Broadcast<std::optional<types::ExchangeId>> reconnect_signal() const override { return reconnect_tx_; }
  streams::HealthMap& health() override { return health_; }
  void note_stream_down(types::SourceId src, const std::vector<std::string>& symbols, int64_t up_since_ms) override;
  void queue_connect_backfill(types::ExchangeId venue, types::Market market, const std::string& symbol) override;
  // Catch-up from the last trade stored before the hub started; nothing when none is stored.
  void queue_startup_backfill(types::ExchangeId venue, types::Market market, const std::string& symbol);

  // --- trade history ---
  void add_hist_cover(const std::string& symbol, int64_t from, int64_t to);
  std::vector<std::pair<int64_t, int64_t>> load_hist_cover(const std::string& symbol, int64_t lower_bound);
  std::vector<std::pair<int64_t, int64_t>> hist_cover(const std::string& symbol);

  // --- shared parts ---
  const std::shared_ptr<store::Db>& db() const { return db_; }
  const std::shared_ptr<reliability::Rest>& rest() const { return rest_; }
  const adapters::Adapters& adapters() const { return adapters_; }
  const std::shared_ptr<streams::StartupGate>& gate() const { return gate_; }
  net::Runtime& runtime() const { return runtime_; }
  base::Clock& clock() const { return clock_; }
  const base::EventSink& emit() const { return emit_; }
  int64_t started_ms() const { return started_ms_; }
  uint64_t late_trades() const { return late_trades_.load(); }
  const HubConfig& config() const { return config_; }
  alerts::Engine& alerts() { return *alerts_; }
  // The latest open interest, funding and positioning per symbol and venue (the pollers fill it).
  pollers::Latest& latest() { return latest_; }
  // The result cache of the statistics card and other slow replies.
  std::optional<stats::CachedValue> cached(std::string_view key) const;
  void put_cached(std::string_view key, stats::CachedValue value);

 private:
  // Every task handle, taken out under the lock so that stop and shutdown never abort one twice.
  struct TakenTasks {
    std::vector<net::TaskHandle> others;
    net::TaskHandle ingest;
  };
  TakenTasks take_tasks();
  // Closes the trade, backfill and watch-list channels.
  void close_inputs();

  Hub(HubDeps& deps, std::shared_ptr<store::Db> db, std::shared_ptr<reliability::Rest> rest,
      adapters::Adapters adapters);
  void start_tasks();

  // Tasks.
  net::Task<void> ingest_loop();
  // The flow step of one trade: filters, duplicates, the late count and an id hole's backfill; true
  // when the trade is new.
  bool admit(types::NormalizedTrade& trade, bool live, const aggregate::FlowRef& flow, int64_t now);
  net::Task<void> emit_loop();
  net::Task<void> housekeeping_loop();
  net::Task<void> restore_watchlist();
  // Adds the enabled alerts' symbols that failed at start, with back-off, until each is watched.
  net::Task<void> retry_alert_symbols(std::vector<std::string> waiting);
  // The symbols the enabled alerts watch (the stored rules and restore_symbols_); on the blocking pool.
  net::Task<std::vector<std::string>> alert_symbols();
  net::Task<void> backfill_loop();
  net::Task<void> run_backfill(streams::BackfillJob job);
  net::Task<void> replay_task(std::string symbol, aggregate::FlowRef flow, int64_t since);
  // --- the REST seed of a symbol without stored trades (seed.cpp) ---
  net::Task<void> seed_task(std::string symbol);
  // Records a failed seed window of one source (memory and "seed:{symbol}") and starts its retries.
  void note_seed_failed(const std::string& symbol, types::Market market, int64_t from, const std::string& error);
  // Fetches the open seed window of one source until it is filled, with back-off.
  net::Task<void> fill_seed_gap(std::string symbol, types::Market market);
  // Reads the windows an earlier run could not fetch and starts their retries.
  net::Task<void> restore_seed_gaps(std::string symbol);
  // Starts a round of retries for every open window that has none running (periodic heal).
  void retry_seed_gaps();
  void forget_seed_gaps(const std::string& symbol);
  void store_seed_gaps(const std::string& symbol);  // blocks on the database
  // "seed failed: {error}" while the source's seed window is open.
  std::optional<std::string> seed_note(types::SourceId src, const std::string& symbol) const;
  struct SeedGap {
    int64_t from = 0;    // start of the window still missing; it ends at the first stored trade
    std::string error;   // the last fetch's error
    bool retrying = false;
  };
  mutable std::mutex alert_waits_mutex_;
  std::map<std::string, std::string> alert_waits_;  // alert symbol -> why it is not watched yet
  mutable std::mutex seed_gaps_mutex_;
  std::map<std::pair<types::SourceId, std::string>, SeedGap> seed_gaps_;
  std::mutex seed_store_mutex_;  // one write of a symbol's record at a time
  net::Task<void> meta_task(std::string symbol);
  void set_watchlist(std::vector<std::string> list);
  void store_watchlist();  // writes the current list under "watchlist" (blocks on the database)

  // --- candles, older-trade history, gap healing (private) ---
  net::Task<void> candle_fill(std::string symbol, std::string interval, types::ExchangeId venue, int64_t base_ms,
                              int64_t start, int64_t stored_to);
  // Registers a background fill of a window for a timeframe; false when one of that window runs.
  bool join_candle_fill(const std::string& window, int64_t tf_min);
  struct HealPass;   // one periodic pass's budget and counters (heal.cpp)
  struct HealMemory;  // gaps examined without result, under their own mutex (heal.cpp)
  static std::shared_ptr<HealMemory> make_heal_memory();
  net::Task<bool> heal_source(std::string symbol, types::SourceId src, HealPass& pass);
  void write_hist_cover(const std::string& symbol);

  std::atomic<uint64_t> candle_fetches_{0};
  mutable std::mutex candle_fills_mutex_;
  std::map<std::string, std::set<int64_t>> candle_fills_;  // running fill window -> timeframes waiting
  std::mutex hist_cover_write_mutex_;                      // one record write at a time, newest list last
  std::shared_ptr<HealMemory> heal_memory_ = make_heal_memory();
  std::atomic<uint64_t> heal_cursor_{0};


  // --- footprint and signal views (private) ---
  struct ViewState;  // hub/views.h: the closed-bar view cache and the live signal engines
  static std::shared_ptr<ViewState> make_view_state();
  std::shared_ptr<ViewState> view_state_ = make_view_state();
  // The symbol's cached views and live signal engines go with it (remove_symbol).
  void forget_views(const std::string& symbol);
  // Live signal engines unused for 300 s (housekeeping).
  void drop_idle_signal_engines();

  bool is_replayed(const std::string& symbol) const;

  net::Runtime& runtime_;
  base::Clock& clock_;
  base::EventSink emit_;
  base::ClientEventSink emit_to_;
  HubConfig config_;
  std::filesystem::path data_dir_;
  std::shared_ptr<reliability::Rest> rest_;
  adapters::Adapters adapters_;
  std::shared_ptr<store::Db> db_;
  streams::HealthMap health_;

  mutable std::shared_mutex flows_mutex_;
  std::unordered_map<std::string, aggregate::FlowRef> flows_;

  mutable std::mutex metas_mutex_;
  std::map<std::string, types::SymbolMeta, std::less<>> metas_;
  mutable std::mutex src_metas_mutex_;
  std::map<std::pair<types::SourceId, std::string>, types::SymbolMeta> src_metas_;
  mutable std::mutex price_venue_mutex_;
  std::map<std::string, types::ExchangeId, std::less<>> price_venue_;

  net::Watch<streams::WatchList> watchlist_;
  mutable std::mutex watchlist_write_mutex_;  // one read-modify-write of the list at a time
  std::mutex watchlist_store_mutex_;          // one write of the stored list at a time
  net::BoundedChannel<streams::IngestTrade> trade_tx_{streams::kHubTradeChannelCapacity};

  mutable std::mutex tapes_mutex_;
  std::unordered_map<std::string, std::deque<types::NormalizedTrade>> tapes_;
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, std::vector<types::NormalizedTrade>> pending_;
  mutable std::mutex dirty_mutex_;
  std::unordered_map<std::string, bool> dirty_;
  mutable std::mutex views_mutex_;
  std::map<std::string, ViewSub> views_;

  net::UnboundedChannel<streams::BackfillJob> backfill_tx_;
  std::shared_ptr<streams::StartupGate> gate_;
  mutable std::mutex outages_mutex_;
  std::map<std::pair<types::SourceId, std::string>, std::pair<int64_t, int64_t>> outages_;
  mutable std::mutex replayed_mutex_;
  std::set<std::string, std::less<>> replayed_;
  mutable std::mutex hist_cover_mutex_;
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> hist_cover_;
  mutable std::mutex live_start_mutex_;
  std::unordered_map<std::string, int64_t> live_start_;
  net::Broadcast<std::optional<types::ExchangeId>> reconnect_tx_{16};

  mutable std::mutex settings_mutex_;
  Settings settings_;
  std::atomic<int64_t> retention_days_{3};  // settings_.retention_days, kept in step by its writers
  std::unique_ptr<alerts::Engine> alerts_;
  pollers::Latest latest_;
  mutable std::mutex stats_cache_mutex_;
  std::map<std::string, stats::CachedValue, std::less<>> stats_cache_;

  std::function<std::vector<std::string>()> restore_symbols_;
  int64_t started_ms_ = 0;
  std::atomic<uint64_t> late_trades_{0};
  std::atomic<uint64_t> taken_trades_{0};  // by the ingest loop since the emit loop last looked
  std::atomic<bool> heal_running_{false};
  std::mutex tasks_mutex_;
  std::vector<net::TaskHandle> tasks_;
  net::TaskHandle ingest_task_;  // apart: a shutdown lets it drain the trade channel
};

// The start of add_symbol's error when the watch list holds max_symbols symbols:
// "watchlist cap reached ({n} symbols)".
inline constexpr std::string_view kWatchlistFull = "watchlist cap reached";

// The symbol check of the watch list: upper-cases, then 1 to 32 of A-Z and 0-9; "invalid symbol" else.
Result<std::string> canonical_symbol(std::string_view symbol);

// The error of a symbol that no metadata venue gave: "{symbol}: not found on binance/bybit/okx perps"
// when every venue answered that it has no such market, else "{symbol}: venues unreachable
// (binance: {error}; bybit: {error}; okx: {error})".
Error metadata_miss(const std::string& symbol, const std::vector<std::pair<types::ExchangeId, Error>>& misses);

}  // namespace tw::hub
