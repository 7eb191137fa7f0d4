// The engine's state, shared by its storage/firing half (engine.cpp) and its tick (tick.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alerts/alert_def.h"
#include "alerts/engine.h"
#include "json/json.h"
#include "store/db.h"

namespace tw::alerts {

struct Engine::Impl : std::enable_shared_from_this<Engine::Impl> {
  Impl(std::shared_ptr<store::Db> d, const base::Clock& c) : db(std::move(d)), clock(c) {}

  std::shared_ptr<store::Db> db;
  const base::Clock& clock;

  mutable std::mutex defs_mutex;
  std::vector<AlertDef> defs;                 // list order = order of first save
  std::vector<nlohmann::json> unreadable;     // stored elements that were not rules, written back as they came

  mutable std::mutex log_mutex;
  std::deque<nlohmann::json> log_entries;     // newest first

  // The last price a crossing rule saw from one source, and the symbol it was of: a rule edited to
  // watch another symbol starts afresh instead of comparing two instruments' prices.
  struct LastPrice {
    std::string symbol;
    double price = 0;
  };
  std::mutex last_px_mutex;
  std::unordered_map<std::string, LastPrice> last_px;  // "id|src" -> last price seen

  mutable std::mutex history_mutex;
  // symbol -> (minute start, last price in that minute), oldest first
  std::unordered_map<std::string, std::deque<std::pair<int64_t, double>>> history;

  // The bar a bar rule last fired in, with the symbol and bar length it was of: a rule edited to
  // another symbol or length has not fired in its new bar, even when that bar opened at the same time.
  struct FiredBar {
    std::string symbol;
    int64_t tf = 0;
    int64_t start = 0;
  };
  std::mutex bar_fired_mutex;
  std::unordered_map<std::string, FiredBar> bar_fired;  // rule id -> bar of its last firing

  std::mutex emit_mutex;
  base::EventSink emit;

  std::mutex background_mutex;
  Background background;

  // What firings left to write and emit. One drain runs at a time and loops until nothing is left,
  // so a burst of firings costs one write of each key.
  std::mutex outbox_mutex;
  bool defs_dirty = false;
  bool log_dirty = false;
  bool draining = false;
  std::vector<nlohmann::json> events;

  // Held across snapshot and write, so the last write always carries the newest state.
  std::mutex write_defs_mutex;
  std::mutex write_log_mutex;

  // Each stores its list whole; the database's error when it could not.
  Result<void> write_defs();
  Result<void> write_log();
  void queue_firing(nlohmann::json entry);
  void drain();
};

}  // namespace tw::alerts
