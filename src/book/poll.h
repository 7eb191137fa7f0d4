// The operation behind the command "book_poll": keeps the symbol's book alive (starting its task on
// the first poll), adjusts the sampling to what the caller draws, and answers with the new samples
// and the current bucketed levels.
//
// Reply (keys sorted): {"bucket", "live_bucket", "mid" (null without one), "snaps": [{"t", "m",
// "l": [[bucket index, bid qty, ask qty], ...]}, ...] (only ts > since, oldest first), "synced",
// "tick", and, when live_levels > 0 and the book is synced, "live": {"bids": [[index, qty], ...]
// from the best bid downwards, "asks": [[index, qty], ...] from the best ask upwards}}.
#pragma once

#include "base/error.h"
#include "book/book_deps.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tw::book {

// The command's arguments under their keys "symbol", "bucketTicks", "rangePct", "since",
// "liveLevels" and the optional "liveBucket".
struct PollArgs {
  std::string symbol;
  int64_t bucket_ticks = 0;  // < 1: leave the sampling alone and ask for no samples
  double range_pct = 0;      // half-range as a fraction of the mid, used within [0.002, 0.1]
  int64_t since = 0;         // only samples with ts > since
  uint64_t live_levels = 0;  // current buckets per side; 0 for none
  std::optional<int64_t> live_bucket;  // width of the current buckets; absent: the sample width
};

inline constexpr double kMinRange = 0.002;
inline constexpr double kMaxRange = 0.1;

// Fails with "{symbol}: no tick size" (and creates nothing) when the hub knows no tick size > 0 for
// the symbol. Never blocks; callable from any thread. Spawns run_book on deps.runtime.
Result<nlohmann::json> poll(const BookDeps& deps, const PollArgs& args);

}  // namespace tw::book
