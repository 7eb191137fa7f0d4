// A replay session: one exercise of the trainer. A coin, a start in the past and a cursor that only
// moves forward from it while the future stays hidden; in blind mode its prices are scaled and its
// dates moved to a random day, so the trader can recognise neither the coin nor the moment.
// Sessions live in memory in `AppState::sessions` for the rest of the process run; a decision,
// once stored, lifts the disguise.
//
// Inside the trainer prices are real and times are milliseconds; what goes to the page carries
// display prices (real × price_scale) and times in seconds shifted by time_offset_s.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "bt/history/ingest.h"
#include "bt/sim/sim.h"
#include "json/json.h"

namespace tw::bt {

// A coin resolved for replay.
struct Target {
  std::string symbol;
  std::string source;  // "binance" or "bitunix"
  int64_t onboard_ms = 0;
};

// The generator every random choice of the trainer draws from; tests seed it.
using Rng = std::mt19937_64;

namespace replay {

struct Session {
  uint64_t id = 0;
  std::string symbol;
  std::string source;
  std::string mode;  // as the start command named it ("majors", "shitcoins")
  int64_t onboard_ms = 0;
  int64_t start_ms = 0;  // a whole minute
  int64_t cursor_ms = 0;
  bool blind = false;
  double price_scale = 1.0;
  int64_t time_offset_s = 0;
  std::optional<sim::SimState> trade;
  std::optional<int64_t> plan_cursor_ms;
  std::optional<model::Tf> plan_tf;
  bool decided = false;
  std::optional<nlohmann::json> context;
  std::optional<int64_t> pack_case_id;  // the pack case it plays, marked used by the decision
};

// "%Y-%m-%d %H:%M UTC" of the instant; empty outside the years -32767..32767.
std::string label(int64_t ms);

// What the page shows for the cursor: a blind session before its decision reads its display day
// counted from the start's and the time of day, "D+2 05:07", as the page's blind dates do; any other
// session shows label(cursor).
std::string cursor_label(const Session& session, int64_t cursor_ms);

}  // namespace replay

// The reply of every start command.
struct SessionInfo {
  uint64_t id = 0;
  std::optional<std::string> symbol;  // none in blind mode
  bool blind = false;
  std::optional<int64_t> base_time_s;  // blind mode: the display day's first second
  std::string cursor_label;
};

nlohmann::ordered_json to_json(const SessionInfo& info);

namespace blind {

// The display day lies in [kFirstDisplayDay, kEndDisplayDay): 2003-01-01 to 2035-09-16.
inline constexpr int64_t kFirstDisplayDay = 12053;
inline constexpr int64_t kEndDisplayDay = 24000;

struct Disguise {
  double price_scale = 1.0;   // in [0.15, 0.6) or [1.7, 7), log-uniform within the half drawn
  int64_t time_offset_s = 0;  // whole days: a disguised time keeps its time of day
  int64_t base_time_s = 0;    // display day × 86,400
};

Disguise random_display(Rng& rng, int64_t start_ms);

}  // namespace blind

}  // namespace tw::bt
