/*
 * Writes the trainer's exports as pairs of files into a folder that a DownloadsDir callback
 * supplies. Each export resolves the folder first and reads the clock once, so both file names
 * share one stamp. It builds both texts while holding db.mutex and hands them to write_pair only
 * after the lock is released. write_pair writes the first file, then the second, through
 * write_file. write_file writes a uniquely named temporary beside the target, syncs it and renames
 * it over the target. Any failure before write_pair returns its error with no file written.
 */
#include "bt/review/exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "base/num.h"
#include "base/os_io.h"
#include "bt/review/review.h"
#include "bt/store/journal.h"
#include "json/json.h"

namespace tw::bt::exports {

namespace {

// The two texts of one export, in write order: first goes under first_name, second under
// second_name.
struct Contents {
  std::string first, second;
};

// Stops at the first write that fails and returns its error unchanged; on success it answers the
// two full paths in the order they were written.
Result<std::vector<std::string>> write_pair(const std::filesystem::path& folder, const std::string& first_name,
                                            const std::string& second_name, const Contents& contents) {
  const auto first = folder / first_name;
  const auto second = folder / second_name;
  if (auto w = write_file(first, contents.first); !w) return std::unexpected(std::move(w.error()));
  // The first file stays when the second cannot be written: it is complete on its own.
  if (auto w = write_file(second, contents.second); !w) return std::unexpected(std::move(w.error()));
  return std::vector<std::string>{first.string(), second.string()};
}

}  // namespace

// Keeps only the digits of store::iso's text and turns its 'T' into '-', so "YYYY-MM-DDTHH:MM:SSZ"
// becomes "YYYYMMDD-HHMMSS": the dashes, colons and the 'Z' are dropped.
std::string stamp(int64_t ms) {
  // iso gives "YYYY-MM-DDTHH:MM:SSZ"; keep its digits.
  const std::string iso = store::iso(ms);
  std::string out;
  for (char c : iso) {
    if (c >= '0' && c <= '9') out += c;
    else if (c == 'T') out += '-';
  }
  return out;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Shared by every call in the process; together with the pid it gives each attempt a temporary
  // name not used before by this process.
  static std::atomic<uint64_t> serial{0};
  std::filesystem::path temp;
  int fd = -1;
  // Up to 100 names are tried. Only EEXIST moves on to the next name, since O_EXCL refuses an
  // existing name. Any other open error ends the loop with errno still set for the return below.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary sits in the target's own directory as ".{name}.{pid}-{serial}.tmp", so the
    // final rename stays inside one filesystem.
    temp = path.parent_path() /
           fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), serial++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(base::os_error(errno));
  // fsync runs before the rename so the bytes reach the disk before the name points at them. errno
  // is captured at once, before close can change it.
  bool ok = base::write_all(fd, bytes) && ::fsync(fd) == 0;
  int err = ok ? 0 : errno;
  // A close failure is recorded only when everything before it succeeded, so the first error is
  // the one reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // rename swaps the new file in over path in one step; until it succeeds, path keeps its earlier
  // content.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  // On any failure the temporary is removed; unlink's own result is ignored, and the error
  // returned is the first one saved in err.
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(base::os_error(err));
  }
  return {};
}

// The folder is resolved before the clock or the database is touched, so a callback error comes
// back with nothing read. Both CSVs are built in one lock hold, so trades and sessions reflect the
// same database state.
Result<std::vector<std::string>> export_csv(db::Shared& db, const base::Clock& clock, const DownloadsDir& downloads) {
  auto folder = downloads();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string when = stamp(clock.now_ms());
  Contents contents;
  {
    // The lock covers only reading and formatting. The file writes below run after the guard is
    // released at the closing brace.
    std::lock_guard lock(db.mutex);
    auto trades = store::list_trades(db.conn);
    if (!trades) return std::unexpected(std::move(trades.error()));
    contents.first = store::trades_csv(*trades);
    auto sessions = store::sessions_csv(db.conn);
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    contents.second = std::move(*sessions);
  }
  return write_pair(*folder, "tarnwick-trades-" + when + ".csv", "tarnwick-sessions-" + when + ".csv", contents);
}

Result<std::vector<std::string>> export_review(db::Shared& db, const base::Clock& clock,
                                               const DownloadsDir& downloads) {
  auto folder = downloads();
  if (!folder) return std::unexpected(std::move(folder.error()));
  // This one reading serves as the file stamp and as generated_ms inside both texts, so the names
  // and the contents agree.
  const int64_t now = clock.now_ms();
  const std::string when = stamp(now);
  Contents contents;
  nlohmann::json document;
  {
    std::lock_guard lock(db.mutex);
    auto journal = review::load(db.conn);
    if (!journal) return std::unexpected(std::move(journal.error()));
    contents.first = review::markdown(journal->trades, journal->passes, now);
    document = review::full_json(journal->trades, journal->passes, now);
  }
  // Serialised before anything is written, so a text the writer refuses leaves no half export.
  try {
    contents.second = document.dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return write_pair(*folder, "tarnwick-review-" + when + ".md", "tarnwick-review-" + when + ".json", contents);
}

}  // namespace tw::bt::exports
