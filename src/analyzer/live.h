// The live status of the current or last analysis run, and the changes a run makes to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json.h"

namespace tw::analyzer {

struct Live {
  std::string run_id;
  std::string state = "running";  // "running", "done", "error", "cancelled"
  std::string phase = "scan";     // "scan", "moves", "done"
  uint64_t done = 0;              // units of the current phase finished
  uint64_t total = 0;             // coins while scanning; moves and control windows while measuring
  std::string current;            // a symbol, "{symbol} (again)" on a retry, or empty
  uint64_t moves_found = 0;
  bool waiting = false;  // the run's requests wait for the shared REST budget
  int64_t started = 0;   // ms
  std::optional<int64_t> finished;
  std::optional<std::string> error;
  nlohmann::json params;

  // Exactly the twelve fields; `finished` and `error` null when absent.
  nlohmann::json json() const;
};

namespace change {
struct BeginScan { uint64_t coins; };
struct CoinScanned { uint64_t done; std::string symbol; uint64_t moves; };
struct MovesFound { uint64_t moves; };
struct BeginMoves { uint64_t windows; };
struct CoinMeasured { uint64_t done; std::string symbol; };
struct Progress { uint64_t done; };
struct RetryCoin { std::string symbol; };
struct Waiting { bool on; };
}  // namespace change

using Change = std::variant<change::BeginScan, change::CoinScanned, change::MovesFound, change::BeginMoves,
                            change::CoinMeasured, change::Progress, change::RetryCoin, change::Waiting>;

void apply(Live& live, const Change& c);

// The end of a run at `now_ms`: "done" on success, else "cancelled" (when the run's cancel flag was
// set) or "error", with the error text and the phase it stopped in.
void finish(Live& live, int64_t now_ms, bool cancelled, const std::optional<std::string>& error);

}  // namespace tw::analyzer
