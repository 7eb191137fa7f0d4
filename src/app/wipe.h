// The data folder's size, the earlier product's folder beside it, and deleting either.
//
// Deleting the folder in use is done in two steps: data_wipe_current writes the marker
// ".tarnwick-wipe" beside the data folder and restarts; the next start (apply_pending) deletes the
// folder before anything in it is opened. The marker holds the absolute path of the folder it is
// for, and only that folder is ever deleted by it: another data folder in the same parent, a root
// or home folder, or a data folder that is a symbolic link is never deleted, and nothing inside is
// followed through a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw::shell {
class Shell;
}

namespace tw::app::wipe {

inline constexpr const char* kMarkerName = ".tarnwick-wipe";

struct DirInfo {
  std::string path;
  uint64_t bytes = 0;
};

struct DataInfo {
  DirInfo current;
  std::vector<DirInfo> legacy;
};

void to_json(nlohmann::json& out, const DirInfo& info);
void to_json(nlohmann::json& out, const DataInfo& info);

// The data folder as an absolute path without "." or ".." parts; the text the marker holds.
std::filesystem::path absolute_dir(const std::filesystem::path& data_dir);
// The marker's place: beside the data folder. Empty when the folder has no parent.
std::filesystem::path marker_path(const std::filesystem::path& data_dir);

// Why a folder must never be deleted whole (the root, the home folder or a folder holding it, a
// symbolic link), or nothing.
std::optional<std::string> protected_reason(const std::filesystem::path& dir, const std::filesystem::path& home);

// Set-up, before the log file is attached: performs a wipe that was asked for this data folder.
void apply_pending(const std::filesystem::path& data_dir);

// Writes the marker for `data_dir`. Errors: "no parent folder", "cannot schedule the deletion: {e}".
tw::Result<void> schedule(const std::filesystem::path& data_dir);

// The earlier product's folder beside the platform data folder, when it may be deleted: it exists,
// is neither the data folder nor inside or around it, and the trainer no longer uses it.
// `data_dir` is the platform folder; with TARNWICK_DATA_DIR set there are none (legacy_dirs).
std::vector<std::filesystem::path> legacy_candidates(const std::filesystem::path& data_dir);
std::vector<std::filesystem::path> legacy_dirs(const shell::Shell& shell);

tw::Result<DataInfo> data_info(const shell::Shell& shell);
// Schedules the wipe, then calls `restart`. Returns only on failure (the schedule is then taken
// back): on success the application restarts.
tw::Result<void> data_wipe_current(shell::Shell& shell, const std::function<tw::Result<void>()>& restart);
tw::Result<std::vector<std::string>> data_wipe_legacy(const shell::Shell& shell);

}  // namespace tw::app::wipe
