/*
 * Finds, sizes and deletes the data folder and the earlier folder beside it. Deleting the folder
 * in use is split across a restart: schedule writes a marker beside the folder holding its
 * absolute path, and apply_pending on the next start compares that text with its own folder before
 * deleting through tree::remove. Each call that may delete a folder first passes protected_reason,
 * which resolves links and compares the result with the home folder. Legacy folders are deleted at
 * once by data_wipe_legacy, but only those legacy_candidates lets through.
 */
#include "app/wipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/data_dir.h"
#include "app/tree.h"
#include "base/log.h"
#include "base/os_io.h"
#include "bt/session/state.h"
#include "json/json.h"
#include "shell/platform_dirs.h"
#include "shell/shell.h"

namespace tw::app::wipe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tarnwick::wipe";

using base::os_error;

// The marker's text, or nothing when there is no marker. A marker that is not a plain file is
// read as empty (it then matches no folder).
std::optional<std::string> read_marker(const fs::path& marker) {
  // O_NONBLOCK keeps open from hanging when a FIFO sits in the marker's place; with O_NOFOLLOW a
  // link fails to open with an error other than ENOENT and so reads as an empty marker.
  int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string();
  }
  std::string text;
  struct stat st {};
  // Reads in 4096-byte chunks and stops once the text exceeds 65536 bytes, so an oversized marker
  // is cut off rather than read whole.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[4096];
    ssize_t n;
    while (text.size() <= 65536 && (n = ::read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Compares whole components, so "/a/bc" does not start with "/a/b"; an empty prefix component from
// a trailing separator is skipped. Example: path "/home/u" with prefix "/home/" gives true.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin(), q = prefix.begin();
  for (; q != prefix.end(); ++p, ++q) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// When weakly_canonical fails, the path is used as it is, so the checks still run on the
// unresolved form.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

// symlink_status looks at the link itself rather than its target; an error reads as not a link.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

}  // namespace

void to_json(nlohmann::json& out, const DirInfo& info) { out = {{"path", info.path}, {"bytes", info.bytes}}; }

void to_json(nlohmann::json& out, const DataInfo& info) {
  out = {{"current", info.current}, {"legacy", info.legacy}};
}

// Drops a trailing separator, so "/x/data/" and "/x/data/." both give "/x/data", the exact text a
// marker must hold to match; the root stays "/".
fs::path absolute_dir(const fs::path& data_dir) {
  fs::path p = fs::absolute(data_dir).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

fs::path marker_path(const fs::path& data_dir) {
  const fs::path dir = absolute_dir(data_dir);
  if (!dir.has_relative_path()) return {};  // the root has no parent
  return dir.parent_path() / kMarkerName;
}

// The literal path is checked for a link before anything is resolved, so a data folder that is a
// link is refused instead of being judged by its target; the second root check catches a path that
// only resolves to the root. Example: with home /t/home/u, /t/home is refused as holding it and
// /t/home/u/sub/.. as being it.
std::optional<std::string> protected_reason(const fs::path& dir, const fs::path& home) {
  const fs::path abs = absolute_dir(dir);
  if (!abs.has_relative_path()) return "it is the root folder";
  if (is_link(abs)) return "it is a symbolic link";
  const fs::path real = canonical_or_self(abs);
  if (!real.has_relative_path()) return "it is the root folder";
  // With no known home only the root and link checks apply.
  if (!home.empty()) {
    const fs::path real_home = canonical_or_self(absolute_dir(home));
    if (real == real_home) return "it is the home folder";
    if (starts_with_components(real_home, real)) return "it holds the home folder";
  }
  return std::nullopt;
}

// The marker text is compared byte for byte with this folder's absolute form; an unreadable or
// non-file marker reads as empty and cannot match, since absolute_dir never returns an empty path.
void apply_pending(const fs::path& data_dir) {
  const fs::path marker = marker_path(data_dir);
  if (marker.empty()) return;
  auto text = read_marker(marker);
  if (!text) return;
  const fs::path dir = absolute_dir(data_dir);
  if (*text != dir.string()) {
    // Another data folder in the same parent asked for its own deletion; it is not ours to act on.
    TW_LOG_WARN(kTarget, "wipe marker {} is not for {}: nothing deleted", marker.string(), dir.string());
    return;
  }
  auto home = shell::home_dir();
  if (auto refusal = protected_reason(dir, home ? *home : fs::path())) {
    TW_LOG_WARN(kTarget, "refusing to delete {}: {}", data_dir.string(), *refusal);
  } else if (auto removed = tree::remove(dir); removed) {
    TW_LOG_INFO(kTarget, "data folder deleted: {}", data_dir.string());
  } else {
    // A failure is logged only while the folder still exists, so a marker for a folder already
    // gone is removed without a warning.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec)))
      TW_LOG_WARN(kTarget, "could not delete {}: {}", data_dir.string(), removed.error().message);
  }
  // Once the marker matched, it is removed whatever happened, so a refused or failed wipe is not
  // tried again at every start.
  std::error_code ignored;
  fs::remove(marker, ignored);
}

tw::Result<void> schedule(const fs::path& data_dir) {
  const fs::path marker = marker_path(data_dir);
  if (marker.empty()) return tw::fail("no parent folder");
  auto home = shell::home_dir();
  // The refusal comes before any write, so no marker is left for a folder that could never be
  // deleted.
  if (auto refusal = protected_reason(data_dir, home ? *home : fs::path()))
    return tw::fail("cannot schedule the deletion: " + *refusal);
  // O_NOFOLLOW: a link planted in the marker's place must not redirect the write.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tw::fail("cannot schedule the deletion: " + os_error(errno));
  const std::string text = absolute_dir(data_dir).string();
  const bool written = base::write_all(fd, text);
  // errno is saved before close can change it; if the write failed without setting it, EIO is
  // reported.
  const int err = errno;
  ::close(fd);
  if (!written) {
    std::error_code ignored;
    // A partly written marker is deleted so no half-written request remains for the next start.
    fs::remove(marker, ignored);
    return tw::fail("cannot schedule the deletion: " + os_error(err ? err : EIO));
  }
  return {};
}

std::vector<fs::path> legacy_candidates(const fs::path& data_dir) {
  const fs::path dir = absolute_dir(data_dir);
  if (!dir.has_relative_path()) return {};
  // Only the one fixed legacy name in the same parent is considered.
  const fs::path candidate = dir.parent_path() / bt::kLegacyFolder;
  // The trainer still keeps its database there.
  if (bt::uses_trainer_db(data_dir, std::getenv("TARNWICK_BT_DB"))) return {};
  std::error_code ec;
  // symlink_status means a dangling link in the candidate's place still counts as existing.
  if (!fs::exists(fs::symlink_status(candidate, ec))) return {};
  // Refuses a candidate that equals, contains or lies inside the data folder, as when the data
  // folder itself bears the legacy name.
  if (candidate == dir || starts_with_components(dir, candidate) || starts_with_components(candidate, dir)) return {};
  return {candidate};
}

std::vector<fs::path> legacy_dirs(const shell::Shell& shell) {
  // With the data folder overridden there is no platform folder to look beside, so no legacy
  // folder is offered.
  if (data_dir_overridden()) return {};
  auto dir = data_dir(shell);
  if (!dir) return {};
  return legacy_candidates(*dir);
}

tw::Result<DataInfo> data_info(const shell::Shell& shell) {
  auto dir = data_dir(shell);
  if (!dir) return std::unexpected(dir.error());
  // Sizing never fails, since unreadable parts count 0; only resolving the data folder can.
  DataInfo info{{dir->string(), tree::size_of(*dir)}, {}};
  for (const auto& legacy : legacy_dirs(shell)) info.legacy.push_back({legacy.string(), tree::size_of(legacy)});
  return info;
}

tw::Result<void> data_wipe_current(shell::Shell& shell, const std::function<tw::Result<void>()>& restart) {
  auto dir = data_dir(shell);
  if (!dir) return std::unexpected(dir.error());
  if (auto scheduled = schedule(*dir); !scheduled) return scheduled;
  auto restarted = restart();
  // Still here: the restart failed, so take the request back rather than surprise a later start.
  std::error_code ignored;
  fs::remove(marker_path(*dir), ignored);
  // Reports the restart's error, not any trouble removing the marker.
  return std::unexpected(restarted.error());
}

tw::Result<std::vector<std::string>> data_wipe_legacy(const shell::Shell& shell) {
  auto dirs = legacy_dirs(shell);
  if (dirs.empty()) return tw::fail("no legacy data found");
  std::vector<std::string> deleted;
  auto home = shell::home_dir();
  for (const auto& dir : dirs) {
    // Stops at the first refusal or failure, and the error replaces the list, so folders already
    // deleted before it are not reported.
    if (auto refusal = protected_reason(dir, home ? *home : fs::path()))
      return tw::fail("could not delete " + dir.string() + ": " + *refusal);
    if (auto removed = tree::remove(dir); !removed)
      return tw::fail("could not delete " + dir.string() + ": " + removed.error().message);
    deleted.push_back(dir.string());
  }
  return deleted;
}

}  // namespace tw::app::wipe
