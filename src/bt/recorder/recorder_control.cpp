/*
 * Starts, stops and reports on this process's snapshot recorder for the trainer commands.
 * start_recorder puts a fresh stop flag in the state's recorder slot under recorder_mutex, then
 * spawns a detached task that runs the body on a database connection of its own. A guard in that
 * task empties the slot when the body ends. bt_recorder_set saves the bounded settings under the
 * database mutex, then either starts the loop or takes the flag out of the slot and sets it. Both
 * setter paths answer with bt_recorder_get, which reads the settings, lock status and counts under
 * the database mutex.
 */
#include "bt/recorder/recorder_control.h"

#include <unistd.h>

#include "bt/store/schema.h"

namespace tw::bt {

nlohmann::ordered_json to_json(const RecorderInfo& info) {
  nlohmann::ordered_json out;
  out["cfg"] = recorder::to_json(info.cfg);
  out["status"] = recorder::to_json(info.status);
  // "here" is written into the status object after conversion, so it sits beside the lock's own
  // fields.
  out["status"]["here"] = info.here;
  out["stats"] = recorder::to_json(info.stats);
  return out;
}

std::string recorder_owner() { return "app-" + std::to_string(::getpid()); }

void start_recorder(const std::shared_ptr<AppState>& state, RecorderBody body) {
  if (!state || !state->runtime || state->unavailable()) return;
  std::lock_guard slot(state->recorder_mutex);
  // A filled slot means a loop of this process is still running or has not cleared yet, so a
  // second enable starts nothing.
  if (state->recorder) return;
  auto conn = db::open(state->db_path);
  if (!conn) return;
  // Taken at once, so the answer to the command that started the recorder already shows it running;
  // the loop takes it again (as its owner) before each cycle, or waits while another owner holds it.
  const std::string owner = recorder_owner();
  // The result is not checked: when another owner holds a fresh lock the take fails, and the loop
  // keeps retrying by itself.
  recorder::try_acquire(*conn, owner, recorder::load_cfg(*conn).interval_min, state->clock->now_ms());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The flag goes into the slot before the spawn and under the slot lock, so a concurrent start
  // already sees the slot filled.
  state->recorder = stop;

  recorder::RunEnv env;
  env.db = std::make_shared<db::Shared>(std::move(*conn));
  env.emitter = state->emitter;
  env.feeds = state->feeds;
  env.coingecko = state->coingecko;
  env.coingecko_base = state->coingecko_base;
  env.owner = owner;
  env.stop = stop;
  env.runtime = state->runtime;
  env.clock = state->clock;
  // The slot is emptied when the loop ends, whichever way, unless a newer loop holds it already.
  auto task = [](std::weak_ptr<AppState> weak, std::shared_ptr<std::atomic<bool>> flag, RecorderBody run,
                 recorder::RunEnv env) -> net::Task<void> {
    // The destructor runs whenever the coroutine frame ends, normally or by abort. It holds only a
    // weak pointer, so a running loop never keeps AppState alive. The flag comparison leaves a
    // newer loop's flag in place.
    struct ClearSlot {
      std::weak_ptr<AppState> weak;
      std::shared_ptr<std::atomic<bool>> flag;
      ~ClearSlot() {
        auto st = weak.lock();
        if (!st) return;
        std::lock_guard lock(st->recorder_mutex);
        if (st->recorder && *st->recorder == flag) st->recorder.reset();
      }
    } clear{std::move(weak), std::move(flag)};
    co_await run(std::move(env));
  };
  // The lambda captures nothing: a coroutine's captures live in the closure, which dies with this
  // statement, while its by-value parameters are moved into the frame.
  state->runtime->spawn(task(state, stop, std::move(body), std::move(env)));
}

void start_saved_recorder(const std::shared_ptr<AppState>& state, RecorderBody body) {
  if (!state || !state->db) return;
  recorder::RecCfg cfg;
  {
    std::lock_guard lock(state->db->mutex);
    cfg = recorder::load_cfg(state->db->conn);
  }
  // A record that cannot be read gives the defaults, where enabled is false, so nothing starts.
  if (cfg.enabled) start_recorder(state, std::move(body));
}

Result<RecorderInfo> bt_recorder_get(AppState& state) {
  if (auto why = state.unavailable()) return std::unexpected(*why);
  std::lock_guard lock(state.db->mutex);
  RecorderInfo info;
  // A setting written by other means is shown, and used, within the command's bounds.
  info.cfg = recorder::load_cfg(state.db->conn).bounded();
  info.status = recorder::load_status(state.db->conn, state.clock->now_ms());
  // Needs both a fresh lock (running) and an owner equal to this process's owner text; a stale
  // lock of our own pid is not "here".
  info.here = info.status.running && info.status.owner && *info.status.owner == recorder_owner();
  auto stats = recorder::stats(state.db->conn);
  // A failed count query fails the whole answer, even though cfg and status were read.
  if (!stats) return std::unexpected(stats.error());
  info.stats = *stats;
  return info;
}

Result<RecorderInfo> bt_recorder_set(const std::shared_ptr<AppState>& state, const nlohmann::json& cfg,
                                     RecorderBody body) {
  if (auto why = state->unavailable()) return std::unexpected(*why);
  auto read = recorder::read_cfg(cfg);
  if (!read) return fail("invalid recorder settings: expected an object of enabled, interval_min, min_volume, max_coins, concurrency and retention_days");
  const recorder::RecCfg bounded = read->bounded();
  {
    std::lock_guard lock(state->db->mutex);
    // Returns before the slot is touched, so a failed save leaves the recorder as it was.
    if (auto saved = bounded.save(state->db->conn); !saved) return std::unexpected(saved.error());
  }
  if (bounded.enabled) {
    start_recorder(state, std::move(body));
  } else {
    std::optional<std::shared_ptr<std::atomic<bool>>> flag;
    {
      std::lock_guard slot(state->recorder_mutex);
      // The swap empties the slot under the lock, so the ended loop's ClearSlot no longer finds
      // its flag there, and a following enable can start a new loop at once.
      flag.swap(state->recorder);
    }
    // Setting the flag only asks the loop to stop; it ends at its next stop check.
    if (flag && *flag) (*flag)->store(true);
  }
  // The answer reflects the change: a just-started loop already shows as running because
  // start_recorder took the lock.
  return bt_recorder_get(*state);
}

}  // namespace tw::bt
