// Stored runs: each finished run is two JSON files in the analyzer folder, the whole record
// "{run_id}.json" and its summary "{run_id}.sum.json". The ten newest (by the summary's "finished")
// are kept. Files are written under a temporary name, renamed into place and the folder synced, so a
// crash leaves the old file or the new one, never half of one; a save first removes the temporary
// files that stopped saves left, and a listing finishes a record left without its summary.
//
// The functions taking a folder work on that folder; those taking a `Dir` on the folder it was handed
// (dir.h), and the others on the process's.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "analyzer/dir.h"
#include "base/error.h"

namespace tw::analyzer {

// "m" and then ASCII digits, 1 to 39 bytes. Any other text never becomes a path.
bool good_run_id(std::string_view id);

std::optional<std::filesystem::path> run_path(const std::filesystem::path& folder, std::string_view id);
std::optional<std::filesystem::path> sum_path(const std::filesystem::path& folder, std::string_view id);

// Writes the record (its "run_id" names it), then its "summary" member (null when it has none), then
// removes the runs beyond the ten newest. The operating system's text on a failure.
Result<void> save_run(const std::filesystem::path& folder, const nlohmann::json& record);

// The parsed summaries, newest first by an integer "finished"; the others last, in folder order.
// A record "{id}.json" (its "run_id" the same id) without its summary file gets it written from its
// own "summary" and is listed. Unreadable files are left out; a missing folder gives an empty list.
nlohmann::json runs(const std::filesystem::path& folder);

// One run record by id, or "latest" for the newest; nothing on any failure.
std::optional<nlohmann::json> get_run(const std::filesystem::path& folder, std::string_view id);

// The same on a `Dir`; before it is handed a folder saves fail and lists are empty.
Result<void> save_run(const Dir& folder, const nlohmann::json& record);
nlohmann::json runs(const Dir& folder);
std::optional<nlohmann::json> get_run(const Dir& folder, std::string_view id);

// The same on the process's folder.
Result<void> save_run(const nlohmann::json& record);
nlohmann::json runs();
std::optional<nlohmann::json> get_run(std::string_view id);

}  // namespace tw::analyzer
