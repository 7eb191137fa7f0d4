// The case pack: ready-to-play replay cases (a coin, its candle source and a start whose history is
// already downloaded) kept in the `cases` table, one mode each ("majors" or "shitcoins"), each used
// at most once until the trader resets the used flags. The store operations take the trainer
// connection its caller holds locked; the status and the pack start take the locks themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bt/history/emit.h"
#include "bt/history/ingest.h"
#include "bt/session/session.h"
#include "bt/store/conn.h"
#include "json/json.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

namespace pack {

// Two cases of a mode and symbol closer than this are one situation.
inline constexpr int64_t kNearDuplicateMs = 86'400'000;

struct Case {
  int64_t id = 0;
  std::string mode;
  std::string symbol;
  std::string source;
  int64_t onboard_ms = 0;
  int64_t start_ms = 0;
};

struct Counts {
  int64_t total = 0;
  int64_t unused = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};
nlohmann::ordered_json to_json(const Counts& counts);  // {"total", "unused"}

// The new row's id; stored unused.
Result<int64_t> insert_case(db::Conn& conn, std::string_view mode, std::string_view symbol, std::string_view source,
                            int64_t onboard_ms, int64_t start_ms, int64_t now_ms);
// An unused case of the mode drawn uniformly, marked used at `now_ms`; none when the mode has none
// (or the draw cannot be read). Only a failing mark is an error.
Result<std::optional<Case>> take_unused(db::Conn& conn, std::string_view mode, int64_t now_ms);
// Makes one case unused again.
Result<void> unmark(db::Conn& conn, int64_t id);
// A case a session plays but has not decided yet is held out of the draw without counting as used:
// its used_ms holds minus the time it was taken, until the decision marks it used. The sessions of
// an earlier run are gone, so their reservations are released at start.
Result<std::optional<Case>> reserve_unused(db::Conn& conn, std::string_view mode, int64_t now_ms);
Result<void> mark_used(db::Conn& conn, int64_t id, int64_t now_ms);
Result<void> release_reservations(db::Conn& conn);
// True when the mode holds the symbol with a start less than a day away; the source is not compared.
Result<bool> near_duplicate(db::Conn& conn, std::string_view mode, std::string_view symbol, int64_t start_ms);
Result<Counts> counts(db::Conn& conn, std::string_view mode);
Result<void> clear(db::Conn& conn);
Result<void> reset_used(db::Conn& conn);

}  // namespace pack

// The reply of every pack command.
struct PackStatus {
  PackProgress progress;
  pack::Counts majors;
  pack::Counts shitcoins;
  bool offline = false;
  int64_t db_bytes = 0;  // the database file and its "-wal" file; a file that cannot be read counts 0
};
nlohmann::ordered_json to_json(const PackStatus& status);

// Under the database lock, then the progress lock.
Result<PackStatus> pack_status_now(AppState& state);
// bt_pack_clear and bt_pack_reset_used: the change, then the status.
Result<PackStatus> pack_clear(AppState& state);
Result<PackStatus> pack_reset_used(AppState& state);

// The arguments of bt_start_pack_case.
struct PackCaseRequest {
  std::string mode;
  model::Tf tf = model::Tf::h1;
  int64_t history_bars = 0;
  bool blind = false;
};

// A session from an unused case of the mode. The case is marked used before the session loads and
// made unused again when no session comes of it, a cancelled start included.
net::Task<Result<SessionInfo>> start_pack_case_inner(std::shared_ptr<AppState> state, PackCaseRequest request, Rng rng);

}  // namespace tw::bt
