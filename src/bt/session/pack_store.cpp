/*
 * Keeps the replay cases of the `cases` table and starts sessions from them. A row's used_ms tells
 * its state: NULL means unused, a negative value means a live session holds it, and a positive
 * value means used. Most store functions run their statements inside db::guarded on a connection
 * the caller has locked. The draw is the exception: it catches errors itself and reports them as
 * an empty pack. start_pack_case_inner reserves a case and begins a session, and a TakenCase guard
 * returns the case if no session results; the status and the commands built on it take the locks
 * themselves.
 */
#include "bt/session/pack_store.h"

#include <filesystem>
#include <mutex>

#include "bt/history/feeds.h"
#include "bt/session/session_start.h"
#include "bt/session/state.h"
#include "bt/store/db_task.h"

namespace tw::bt {

namespace pack {

// Built as an ordered object, so "total" always comes before "unused" in the reply.
nlohmann::ordered_json to_json(const Counts& counts) {
  nlohmann::ordered_json out;
  out["total"] = counts.total;
  out["unused"] = counts.unused;
  return out;
}

// The new row's used_ms is NULL, so the row is unused. The id comes from the connection's last
// insert rowid, which is read straight after the insert while the caller still holds the lock.
Result<int64_t> insert_case(db::Conn& conn, std::string_view mode, std::string_view symbol, std::string_view source,
                            int64_t onboard_ms, int64_t start_ms, int64_t now_ms) {
  return db::guarded([&]() -> Result<int64_t> {
    auto q = conn.prepared(
        "INSERT INTO cases(mode, symbol, source, onboard_ms, start_ms, created_ms, used_ms)"
        " VALUES (?, ?, ?, ?, ?, ?, NULL)");
    db::bind_text(*q, 1, mode);
    db::bind_text(*q, 2, symbol);
    db::bind_text(*q, 3, source);
    q->bind(4, onboard_ms);
    q->bind(5, start_ms);
    q->bind(6, now_ms);
    q->exec();
    return conn.raw().getLastInsertRowid();
  });
}

namespace {

// ORDER BY RANDOM() LIMIT 1 picks one unused row of the mode with equal chance. Any exception,
// whether from the query or from reading a column, gives no case, so an unreadable table looks
// like an empty pack.
std::optional<Case> draw_unused(db::Conn& conn, std::string_view mode) {
  try {
    auto q = conn.prepared(
        "SELECT id, mode, symbol, source, onboard_ms, start_ms FROM cases"
        " WHERE mode = ? AND used_ms IS NULL ORDER BY RANDOM() LIMIT 1");
    db::bind_text(*q, 1, mode);
    if (!q->executeStep()) return std::nullopt;
    return Case{db::col_i64(q->getColumn(0)),  db::col_text(q->getColumn(1)), db::col_text(q->getColumn(2)),
                db::col_text(q->getColumn(3)), db::col_i64(q->getColumn(4)),  db::col_i64(q->getColumn(5))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The draw and the mark are two separate statements, and the lock the caller holds keeps another
// taker from drawing the same row between them. The mark writes now_ms as given, whatever its
// sign.
Result<std::optional<Case>> take_unused(db::Conn& conn, std::string_view mode, int64_t now_ms) {
  auto found = draw_unused(conn, mode);
  // An empty mode is a success with no case, not an error.
  if (!found) return std::optional<Case>{};
  return db::guarded([&]() -> Result<std::optional<Case>> {
    auto q = conn.prepared("UPDATE cases SET used_ms = ? WHERE id = ?");
    q->bind(1, now_ms);
    q->bind(2, found->id);
    q->exec();
    return found;
  });
}

// Stores minus the time, so the row leaves the draw without counting as used. For example, now_ms
// 1,700,000,000,000 stores -1,700,000,000,000. A now_ms of zero or below stores -1, so the value
// stays negative.
Result<std::optional<Case>> reserve_unused(db::Conn& conn, std::string_view mode, int64_t now_ms) {
  return take_unused(conn, mode, now_ms > 0 ? -now_ms : -1);
}

// Overwrites a reservation with a positive time. After that, release_reservations no longer
// touches the row.
Result<void> mark_used(db::Conn& conn, int64_t id, int64_t now_ms) {
  return db::guarded([&]() -> Result<void> {
    auto q = conn.prepared("UPDATE cases SET used_ms = ? WHERE id = ?");
    q->bind(1, now_ms);
    q->bind(2, id);
    q->exec();
    return {};
  });
}

// Clears only negative values: rows that are reserved go back into the draw, and rows that are
// used stay used.
Result<void> release_reservations(db::Conn& conn) {
  return db::guarded([&]() -> Result<void> {
    conn.raw().exec("UPDATE cases SET used_ms = NULL WHERE used_ms < 0");
    return {};
  });
}

Result<void> unmark(db::Conn& conn, int64_t id) {
  return db::guarded([&]() -> Result<void> {
    auto q = conn.prepared("UPDATE cases SET used_ms = NULL WHERE id = ?");
    q->bind(1, id);
    q->exec();
    return {};
  });
}

// Both bounds are exclusive. With a start t, a stored start of t + 86,399,999 matches, and t +
// 86,400,000 does not.
Result<bool> near_duplicate(db::Conn& conn, std::string_view mode, std::string_view symbol, int64_t start_ms) {
  return db::guarded([&]() -> Result<bool> {
    // Compared as a window on start_ms so that no subtraction of stored values can overflow.
    const int64_t lo = start_ms > INT64_MIN + kNearDuplicateMs ? start_ms - kNearDuplicateMs : INT64_MIN;
    const int64_t hi = start_ms < INT64_MAX - kNearDuplicateMs ? start_ms + kNearDuplicateMs : INT64_MAX;
    auto q = conn.prepared(
        "SELECT EXISTS(SELECT 1 FROM cases WHERE mode = ? AND symbol = ? AND start_ms > ? AND start_ms < ?)");
    db::bind_text(*q, 1, mode);
    db::bind_text(*q, 2, symbol);
    q->bind(3, lo);
    q->bind(4, hi);
    // EXISTS always yields exactly one row, so the result of the step is not checked.
    q->executeStep();
    return db::col_i64(q->getColumn(0)) != 0;
  });
}

// SUM(used_ms IS NULL) counts only NULL rows, so reserved rows count neither as used nor as
// unused. A mode with no rows gives a NULL sum, which COALESCE turns into 0, for the pair {0, 0}.
Result<Counts> counts(db::Conn& conn, std::string_view mode) {
  return db::guarded([&]() -> Result<Counts> {
    auto q = conn.prepared(
        "SELECT COUNT(*), COALESCE(SUM(used_ms IS NULL), 0) FROM cases WHERE mode = ?");
    db::bind_text(*q, 1, mode);
    q->executeStep();
    return Counts{db::col_i64(q->getColumn(0)), db::col_i64(q->getColumn(1))};
  });
}

// Deletes the cases of every mode.
Result<void> clear(db::Conn& conn) {
  return db::guarded([&]() -> Result<void> {
    conn.raw().exec("DELETE FROM cases");
    return {};
  });
}

// Clears used and reserved rows alike, in every mode.
Result<void> reset_used(db::Conn& conn) {
  return db::guarded([&]() -> Result<void> {
    conn.raw().exec("UPDATE cases SET used_ms = NULL");
    return {};
  });
}

}  // namespace pack

// Keys are inserted in a fixed order, and a missing end or last_error becomes JSON null.
nlohmann::ordered_json to_json(const PackStatus& status) {
  nlohmann::ordered_json out;
  // The progress record keeps its own key order.
  nlohmann::ordered_json progress;
  progress["running"] = status.progress.running;
  // The mode's name selects its progress record and also becomes its key.
  for (const char* mode : {"majors", "shitcoins"}) {
    const auto& m = std::string_view(mode) == "majors" ? status.progress.majors : status.progress.shitcoins;
    nlohmann::ordered_json one;
    one["target"] = m.target;
    one["downloaded"] = m.downloaded;
    one["end"] = m.end ? nlohmann::ordered_json(*m.end) : nlohmann::ordered_json(nullptr);
    progress[mode] = std::move(one);
  }
  progress["failures"] = status.progress.failures;
  progress["last_error"] = status.progress.last_error ? nlohmann::ordered_json(*status.progress.last_error)
                                                      : nlohmann::ordered_json(nullptr);
  out["progress"] = std::move(progress);
  out["majors"] = pack::to_json(status.majors);
  out["shitcoins"] = pack::to_json(status.shitcoins);
  out["offline"] = status.offline;
  out["db_bytes"] = status.db_bytes;
  return out;
}

namespace {

// A file that is missing or cannot be read adds nothing to the total.
int64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

}  // namespace

// Copies the progress and reads both counts while holding the database lock and the progress lock,
// in that order, so they describe one moment. The database lock stays held until the function
// returns.
Result<PackStatus> pack_status_now(AppState& state) {
  if (auto why = state.unavailable()) return std::unexpected(*why);
  PackStatus status;
  std::lock_guard db_lock(state.db->mutex);
  {
    std::lock_guard progress_lock(*state.pack_progress_mutex);
    status.progress = *state.pack_progress;
    auto majors = pack::counts(state.db->conn, "majors");
    if (!majors) return std::unexpected(majors.error());
    auto small = pack::counts(state.db->conn, "shitcoins");
    if (!small) return std::unexpected(small.error());
    status.majors = *majors;
    status.shitcoins = *small;
  }
  status.offline = feeds::OFFLINE.load();
  auto wal = state.db_path;
  wal += "-wal";
  status.db_bytes = size_or_zero(state.db_path) + size_or_zero(wal);
  return status;
}

namespace {

// The change runs in its own scope, so the database lock is released before pack_status_now takes
// it again. Another writer may therefore act between the change and the status.
Result<PackStatus> change_then_status(AppState& state, Result<void> (*change)(db::Conn&)) {
  if (auto why = state.unavailable()) return std::unexpected(*why);
  {
    std::lock_guard lock(state.db->mutex);
    auto changed = change(state.db->conn);
    if (!changed) return std::unexpected(changed.error());
  }
  return pack_status_now(state);
}

// Puts a taken case back unless a session came of it. A start that is cancelled is destroyed while
// suspended, so the guard cannot wait: it hands the write to a task of its own.
class TakenCase {
 public:
  TakenCase(std::shared_ptr<AppState> state, int64_t id) : state_(std::move(state)), id_(id) {}
  TakenCase(const TakenCase&) = delete;
  TakenCase& operator=(const TakenCase&) = delete;
  // Without a runtime, the case is returned synchronously under the lock and any error is ignored.
  // Otherwise the write is spawned, and it holds its own shared_ptr so that the state outlives the
  // guard.
  ~TakenCase() {
    if (!armed_) return;
    if (!state_->runtime) {
      std::lock_guard lock(state_->db->mutex);
      (void)pack::unmark(state_->db->conn, id_);
      return;
    }
    state_->runtime->spawn(put_back(state_, id_));
  }
  // Called once a session exists, so that the destructor leaves the case reserved.
  void keep() { armed_ = false; }
  // Disarms the guard before awaiting, so the destructor does not spawn a second write for the
  // same case.
  net::Task<void> put_back_now() {
    armed_ = false;
    co_await put_back(state_, id_);
  }

 private:
  // Static, and it takes the state by value, so the spawned task depends on nothing in the guard.
  // Its result is dropped.
  static net::Task<void> put_back(std::shared_ptr<AppState> state, int64_t id) {
    auto done = co_await with_db(state->db, state->runtime, [id](db::Conn& conn) { return pack::unmark(conn, id); });
    (void)done;
  }
  std::shared_ptr<AppState> state_;
  int64_t id_;
  bool armed_ = true;
};

}  // namespace

Result<PackStatus> pack_clear(AppState& state) { return change_then_status(state, pack::clear); }
Result<PackStatus> pack_reset_used(AppState& state) { return change_then_status(state, pack::reset_used); }

// The case is reserved rather than taken, which makes used_ms negative until the session's
// decision. A state that is unavailable ends the start before anything is reserved.
net::Task<Result<SessionInfo>> start_pack_case_inner(std::shared_ptr<AppState> state, PackCaseRequest request, Rng rng) {
  using Out = Result<SessionInfo>;
  if (auto why = state->unavailable()) co_return Out(std::unexpected(*why));
  const int64_t now = state->clock->now_ms();
  auto taken = co_await with_db(state->db, state->runtime,
                                [&](db::Conn& conn) { return pack::reserve_unused(conn, request.mode, now); });
  if (!taken) co_return Out(std::unexpected(taken.error()));
  if (!*taken)
    co_return Out(fail("No unused " + request.mode + " cases in the pack: download more, or reset the used flags"));
  const pack::Case c = std::move(**taken);
  // Created before the first suspension of begin_session. A failure, or the frame being destroyed
  // while the task is suspended on cancellation, then returns the case.
  TakenCase guard(state, c.id);
  auto begin = begin_session(state, Target{c.symbol, c.source, c.onboard_ms}, std::move(request.mode), c.start_ms,
                             request.history_bars, request.tf, request.blind, std::move(rng));
  auto info = co_await std::move(begin);
  if (info) {
    guard.keep();
    // The case counts as used once the session is decided.
    std::lock_guard lock(state->sessions_mutex);
    // Attaches the case id to the session entry. If the session is already gone, nothing is
    // attached.
    if (auto it = state->sessions.find(info->id); it != state->sessions.end()) it->second.pack_case_id = c.id;
  } else {
    // Awaited rather than left to the destructor, so the case is unused again by the time the
    // error reaches the caller.
    co_await guard.put_back_now();
  }
  co_return info;
}

}  // namespace tw::bt
