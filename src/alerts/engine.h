// The alert engine: the trader's rules, their trigger log, and the judging of rules against live
// trades (on_trade) and the hub's live data (tick, every 2 s).
//
// Rules live in kv "alerts" and the log (newest first, at most 300) in kv "alertlog" of the
// terminal database. Commands (save, remove, clear_log) write at once on the caller's thread; a
// firing only changes memory and hands the writing and the "alert" event to a background job, so
// the hub's ingest task never waits on the database. Firings that come together are written once.
//
// Thread-safe: every piece of state has a lock of its own and no two are held together.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/event_sink.h"
#include "types/market.h"

namespace tw::store {
class Db;
}

namespace tw::alerts {

struct AlertDef;
class LiveData;

// Runs one job off the caller's thread (the run time's blocking pool in the application).
using Background = std::function<void(std::function<void()> job)>;

inline constexpr size_t kLogLimit = 300;
inline constexpr size_t kHistoryMinutes = 1500;
// Whatever a rule says, it fires at most once per this many seconds.
inline constexpr int64_t kMinCooldownS = 1;

class Engine {
 public:
  // Reads the rules and the log from the database. A rule element that cannot be read is set
  // aside (and written back unchanged with the list); an unreadable log starts empty.
  explicit Engine(std::shared_ptr<store::Db> db, const base::Clock& clock = base::system_clock());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Replaces the emitter of the "alert" event.
  void set_emit(base::EventSink emit);
  // Where firings write and emit. Until one is installed they do it on the firing thread.
  void set_background(Background background);

  // --- rules and log (the commands) ---
  std::vector<AlertDef> list() const;
  // These change the engine at once and then store the whole list; a store that fails answers the
  // database's error (the change holds until the next start).
  // Replaces the first rule with the same id in place (every field), else appends; then stores.
  Result<void> save(AlertDef def);
  // Removes every rule with that id; stores the list even when none matched.
  Result<void> remove(std::string_view id);
  // Writes the rule list to kv "alerts".
  Result<void> persist();
  // The log entries, newest first, as a JSON array.
  nlohmann::json log() const;
  // Empties the log and stores "[]".
  Result<void> clear_log();
  // Stored elements that did not read as rules at start (kept, not evaluated).
  size_t unreadable_rules() const;

  // --- evaluation ---
  // Every accepted live trade: keeps the minute price history and judges the trade kinds.
  void on_trade(const types::NormalizedTrade& trade);
  // One pass over the tick kinds against the hub's live data.
  void tick(const LiveData& live);
  // (price at the window start, latest price) from the minute history, when it covers at least
  // half of `window_min` minutes.
  std::optional<std::pair<double, double>> price_change(std::string_view symbol, int64_t window_min) const;
  // Fires the rule unless it is unknown, disabled or in cooldown; true when it fired.
  bool fire(std::string_view id, std::string message);

  struct Impl;

 private:
  // Shared with background jobs, which may still be writing when the engine goes.
  std::shared_ptr<Impl> impl_;
};

// The symbols of the enabled rules stored in kv "alerts", sorted, without duplicates; read from the
// database directly (the hub restores them into the watchlist at start).
std::vector<std::string> alert_symbols(store::Db& db);

}  // namespace tw::alerts
