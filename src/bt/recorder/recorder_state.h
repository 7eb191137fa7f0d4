// What the snapshot recorder keeps in the trainer settings table: its settings ("recorder"), the
// single-owner lock with its heartbeat ("recorder_lock") and the outcome of the last cycle
// ("recorder_last"), and the status read from them. Only one recorder writes a trainer database at a
// time, across processes: a lock whose heartbeat is fresh belongs to its owner.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bt/history/emit.h"
#include "bt/store/conn.h"

namespace tw::bt::recorder {

struct RecCfg {
  bool enabled = false;
  uint64_t interval_min = 5;  // from the start of one cycle to the start of the next
  double min_volume = 5'000'000.0;
  uint64_t max_coins = 150;
  uint64_t concurrency = 8;
  uint32_t retention_days = 90;  // 0 keeps everything
  friend bool operator==(const RecCfg&, const RecCfg&) = default;

  // Stores the record as the setting "recorder".
  Result<void> save(db::Conn& conn) const;
  // The bounds the recorder's settings command applies to what it saves and reads.
  RecCfg bounded() const;
};

// The six keys in declared order.
nlohmann::ordered_json to_json(const RecCfg& cfg);
// Strict: missing keys take their defaults, unknown keys are skipped; a key twice, a wrong type
// (5.0 for an integer), a negative unsigned or a retention beyond 32 bits gives nothing.
std::optional<RecCfg> read_cfg_text(std::string_view text);
std::optional<RecCfg> read_cfg(const nlohmann::json& value);
// The stored setting; the defaults when it is absent, unreadable or invalid.
RecCfg load_cfg(db::Conn& conn);
// The stored setting, the defaults when there is none; nothing when it cannot be read or is
// invalid, so that a running recorder can keep the record it had instead of the defaults.
std::optional<RecCfg> read_stored_cfg(db::Conn& conn);

// The lock is fresh while now - heartbeat < interval_min x 180,000 + 300,000 (saturating), and no
// more than that far ahead of now: a heartbeat far in the future is a corrupt row, not a holder.
int64_t lock_threshold_ms(uint64_t interval_min);

// Takes the lock for `owner` unless another owner's lock is fresh. The read and the write run in one
// BEGIN IMMEDIATE transaction, so two processes can never both take a stale lock.
bool try_acquire(db::Conn& conn, std::string_view owner, uint64_t interval_min, int64_t now_ms);
void heartbeat(db::Conn& conn, std::string_view owner, int64_t now_ms);
// Removes the lock when `owner` holds it.
void release(db::Conn& conn, std::string_view owner);

// A report read back: an object with the five keys, or the array of the five values.
std::optional<CycleReport> read_report(const nlohmann::json& value);
nlohmann::json report_json(const CycleReport& report);
// The setting "recorder_last" after a cycle.
Result<void> save_last(db::Conn& conn, const CycleOutcome& outcome);

struct RecStatus {
  bool running = false;  // a fresh lock row, whoever holds it
  std::optional<std::string> owner;
  std::optional<CycleReport> last_cycle;
  std::optional<std::string> last_error;
};
// {"running", "owner", "last_cycle", "last_error", "progress": null}.
nlohmann::json to_json(const RecStatus& status);
// Never fails: what cannot be read counts as absent, with the (bounded) interval of the stored
// settings, the one the loop runs on.
RecStatus load_status(db::Conn& conn, int64_t now_ms);

}  // namespace tw::bt::recorder
