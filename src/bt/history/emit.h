// Every event of the replay trainer goes through `bt_emit`: to the remote clients first, then to the
// window; never a system notification. It takes the typed payload records and cannot fail or wait
// (it is called from the ingest while the trainer database's lock is held).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "json/json.h"

namespace tw::bt {

// Where the trainer's events go; both are filled in at start and may be empty in tests.
struct Emitter {
  std::function<void(std::string_view name, const nlohmann::json& payload)> remote;
  std::function<void(std::string_view name, const nlohmann::json& payload)> window;
};

// "bt-fetch-progress": milliseconds of history done out of total.
struct Progress {
  std::string label;
  int64_t done = 0;
  int64_t total = 0;
};

struct PackModeProgress {
  uint64_t target = 0;
  uint64_t downloaded = 0;
  // How the mode ended, once it has: "done", "gave up: " + why, or "cancelled".
  std::optional<std::string> end;
};

// "bt-pack-progress".
struct PackProgress {
  bool running = false;
  PackModeProgress majors;
  PackModeProgress shitcoins;
  uint64_t failures = 0;
  std::optional<std::string> last_error;
};

namespace recorder {
// One snapshot-recorder cycle.
struct CycleReport {
  int64_t started_ms = 0;
  int64_t finished_ms = 0;
  uint64_t eligible = 0;
  uint64_t written = 0;
  uint64_t failed = 0;
};
}  // namespace recorder

// "bt-recorder-cycle": the report of a cycle that ran, or the error text of one that failed.
using CycleOutcome = std::variant<recorder::CycleReport, Error>;
// "bt-recorder-progress": coins done in this cycle, coins in this cycle.
using CycleCounts = std::pair<uint64_t, uint64_t>;

nlohmann::json to_payload(const Progress& p);
nlohmann::json to_payload(const PackProgress& p);
nlohmann::json to_payload(const CycleOutcome& outcome);  // {"Ok": report} or {"Err": text}
nlohmann::json to_payload(const CycleCounts& counts);    // [done, total]

template <class Payload>
void bt_emit(const Emitter& emitter, std::string_view name, const Payload& payload) {
  nlohmann::json value;
  bool converted = true;
  try {
    value = to_payload(payload);
  } catch (...) {
    converted = false;
  }
  try {
    if (converted && emitter.remote) emitter.remote(name, value);
  } catch (...) {
  }
  try {
    if (emitter.window) emitter.window(name, value);
  } catch (...) {
  }
}

// The progress reporter the trainer's commands hand to the one-minute ingest: each call emits
// "bt-fetch-progress" {label, done, total}. Labels: "Loading candles", "Reloading candles",
// "Loading history", "Loading the future".
std::function<void(int64_t done, int64_t total)> emit_progress(Emitter emitter, std::string label);

// An error whose text begins with "offline mode" counts as no error, so the caller goes on with
// what is cached; any other error is returned.
Result<void> tolerate_offline(const std::optional<Error>& error);

}  // namespace tw::bt
