// Filling the case pack in the background. For "majors" and then "shitcoins", three workers share
// the mode's target: each draws a case the way a random start does (1h, 500 bars, the horizon and
// the present taken once when the job starts), drops near duplicates, recorded starts without a
// snapshot and illiquid small coins, downloads the case and stores it. Every case outcome and the
// job's end send "bt-pack-progress". A mode ends at its target, after 25 failures, after 200 dropped
// picks (which would otherwise draw, and download a day of candles, for ever) or on cancel; cancel
// also keeps the next mode from starting, while cases already under way run to their end (except a
// small coin's rate-limit pause, which the cancel cuts short: that case is dropped, not counted as a
// failure). Each mode's progress gets its final word: "done", "gave up: " + why, or "cancelled".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bt/packs/pack_download.h"
#include "bt/session/pack_store.h"
#include "net/runtime.h"

namespace tw::bt {

struct AppState;

// The arguments of bt_pack_start.
struct PackRequest {
  uint64_t majors = 0;
  uint64_t shitcoins = 0;
  double min_volume = 0;
  std::vector<std::string> required;
};

struct PackJobConfig {
  int workers = 3;
  uint64_t failure_limit = 25;
  uint64_t drop_limit = 200;
  std::optional<uint64_t> seed;  // none: each worker seeds from the operating system
  pack::DownloadConfig download;
};

// A failure as the pack dialog shows it: a venue's error answer dumped at the end of the message
// ({"code":-1121,"msg":"Invalid symbol."}) is replaced by the answer's message, or dropped when it
// has none.
std::string readable_failure(std::string_view message);

// The failure text of a case: "a case failed to download: " and the readable message after its
// last colon.
std::string case_failure_text(const std::string& message);

// Refuses while a job runs or the trainer is offline; otherwise resets the progress, starts the job
// and answers the status.
net::Task<Result<PackStatus>> pack_start(std::shared_ptr<AppState> state, PackRequest request,
                                         PackJobConfig config = {});
// Asks the running job to stop; never waits.
void pack_cancel(AppState& state);

}  // namespace tw::bt
