// The one-off rebuild of `bigtrades` from `trades`, for files written before the table was kept
// up by the writer. Runs on a thread of its own before the writer takes its first batch.
#pragma once

#include <atomic>
#include <filesystem>

#include "store/db.h"

namespace tw::store::detail {

// Copies every trade of notional kBigTradeNotional or more into a freshly emptied `bigtrades`,
// in short transactions of `rebuild_chunk_rows` row ids each, then sets `bigtrades_v`. Any
// failure, or `stop`, ends it quietly with `bigtrades_v` unset, so it runs again at the next
// opening. Returns true when the rebuild completed.
bool rebuild_big_trades(const std::filesystem::path& path, const DbOptions& options, const std::atomic<bool>& stop);

}  // namespace tw::store::detail
