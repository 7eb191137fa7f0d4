// Starting and stopping this process's snapshot recorder, and the two commands that read and change
// its settings. The stop flag of the loop this process started lives in the trainer state's recorder
// slot; setting it is the only way to talk to a running loop.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "bt/context/snapshots.h"
#include "bt/recorder/recorder_loop.h"
#include "bt/recorder/recorder_state.h"
#include "bt/session/state.h"
#include "json/json.h"

namespace tw::bt {

// {"cfg", "status", "stats"}: the saved settings, the lock's status and the snapshot counts. The
// status carries "here" besides the lock's fields: true when the lock is fresh and this process owns it, so
// the page can say whether the recorder runs in this copy of the application or in another one
// sharing the database (the owner text itself means nothing to a trader).
struct RecorderInfo {
  recorder::RecCfg cfg;
  recorder::RecStatus status;
  recorder::RecStats stats;
  bool here = false;
};
nlohmann::ordered_json to_json(const RecorderInfo& info);

// What a started loop runs; tests put in a loop of their own.
using RecorderBody = std::function<net::Task<void>(recorder::RunEnv)>;

// The owner text of this process's recorder: "app-" + the process id.
std::string recorder_owner();

// Starts the loop unless the slot is filled: a connection of its own to the trainer database, a new
// stop flag in the slot, and a detached task with the owner "app-" + process id. Nothing starts when
// the connection cannot be opened or the trainer lacks its clients or run time. When the loop ends,
// its task empties the slot if the slot still holds its flag, so a loop that ended by itself can be
// started again.
void start_recorder(const std::shared_ptr<AppState>& state, RecorderBody body = recorder::run_forever);

// At launch: starts the recorder when the saved settings read as enabled.
void start_saved_recorder(const std::shared_ptr<AppState>& state, RecorderBody body = recorder::run_forever);

// The saved settings (in range; the defaults when missing or unreadable), the status and the counts.
Result<RecorderInfo> bt_recorder_get(AppState& state);
// Reads `cfg` strictly, brings it into range and saves it; then starts the loop (enabled) or tells
// it to stop. A save failure answers its text and leaves the recorder as it was.
Result<RecorderInfo> bt_recorder_set(const std::shared_ptr<AppState>& state, const nlohmann::json& cfg,
                                     RecorderBody body = recorder::run_forever);

}  // namespace tw::bt
