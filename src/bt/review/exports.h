// The trainer's two exports into the user's downloads folder: the journal as two CSV files, and the
// review as a Markdown report and a JSON document. One UTC stamp "%Y%m%d-%H%M%S" names both files
// of one export. Content is gathered under the trainer database lock and written after it is
// released; each file is written whole under a temporary name and renamed into place, so a file of
// that name is either the complete new one or the earlier one, never a torn mix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "bt/store/conn.h"

namespace tw::bt::exports {

using DownloadsDir = std::function<Result<std::filesystem::path>()>;

// "%Y%m%d-%H%M%S" of the UTC time, milliseconds dropped.
std::string stamp(int64_t ms);

// "tarnwick-trades-{stamp}.csv" then "tarnwick-sessions-{stamp}.csv"; answers their full paths.
Result<std::vector<std::string>> export_csv(db::Shared& db, const base::Clock& clock, const DownloadsDir& downloads);
// "tarnwick-review-{stamp}.md" then "tarnwick-review-{stamp}.json"; answers their full paths.
Result<std::vector<std::string>> export_review(db::Shared& db, const base::Clock& clock,
                                               const DownloadsDir& downloads);

// Replaces `path` with `bytes` in one step: written to a fresh name beside it, flushed, renamed over
// it. On failure the system's text, and `path` is as it was.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tw::bt::exports
