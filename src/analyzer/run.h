// The body of one analysis run: the coin universe, the one-minute scan for moves, the quiet control
// windows, each coin's data and the measuring of every window, the pattern table, and the stored
// record. Progress goes to the live status as it happens; a cancel ends the run at its next step
// with nothing saved.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "analyzer/net.h"
#include "analyzer/runner.h"
#include "base/error.h"
#include "net/runtime.h"

namespace tw::analyzer {

// What the run takes from its caller, so that this module needs neither the unlock calendar nor the
// hub itself.
struct RunHooks {
  // The unlock calendar's snapshot; called once, on the blocking pool. Absent: no calendar.
  std::function<nlohmann::json()> unlocks;
  // How requests leave; absent: the tools' fetch layer on the host's gateway (Wire::routed).
  std::function<Wire(std::shared_ptr<feeds::Host>)> wire;
  NetConfig net;
  // Where the record is saved; absent: the process-wide analyzer folder.
  std::optional<std::filesystem::path> folder;
};

net::Task<Result<void>> run(RunCtx ctx, RunHooks hooks);

// `run` as the body `start` is given.
RunBody run_body(RunHooks hooks);

}  // namespace tw::analyzer
