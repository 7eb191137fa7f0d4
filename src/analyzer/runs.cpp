/*
 * Stores finished analyzer runs as pairs of JSON files, the full record and its summary, and
 * lists, reads and prunes them. save_run checks the id and clears leftover temporary files. It
 * then writes the record and the summary through write_replacing, which does a temp file, fsync,
 * rename and folder fsync. Last, it lists the folder and removes the pair of every run past the
 * tenth newest. `listed` is the shared reader: it parses every summary and rebuilds a missing
 * summary from its record through finish_orphan. It orders entries by integer "finished", newest
 * first. `runs` and `get_run` build on it; the Dir and no-argument forms only resolve the folder
 * first.
 */
#include "analyzer/runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "analyzer/dir.h"
#include "base/json.h"
#include "base/os_io.h"
#include "json/json.h"

namespace tw::analyzer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSumSuffix = ".sum.json";
// Entries at this index and beyond in the newest-first listing are pruned by save_run.
constexpr size_t kKept = 10;

// Dumping with indent -1 gives no whitespace at all; the library writes non-finite numbers as
// null.
std::string compact(const nlohmann::json& v) {
  // Replacing bad UTF-8 rather than throwing: a symbol text from outside must not lose the run.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Temporary names never end in ".json", so `listed` never mistakes a half-written file for a run.
constexpr std::string_view kTempPrefix = ".tmp-";

// A rename is durable only once the folder holding it is on disk: without this, a crash after the
// rename can bring back the folder without the new name.
Result<void> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(base::os_error(errno));
  const bool synced = ::fsync(fd) == 0;
  // errno is saved before `close`, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (!synced) return fail(base::os_error(err));
  return {};
}

// The temporary files of saves that never finished (the process was stopped in between), each a whole
// run record: nothing else writes here while a run saves, so every one of them is left over.
void remove_stale_temps(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> stale;
  // Paths are collected first and removed afterwards, so the folder is not changed while it is
  // iterated; a folder that cannot be read simply keeps its temporary files.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with(kTempPrefix)) stale.push_back(it->path());
  }
  for (const auto& path : stale) fs::remove(path, ec);
}

// Writes `bytes` to a fresh file in `folder` and renames it over `target`, durably.
Result<void> write_replacing(const fs::path& folder, const fs::path& target, std::string_view bytes) {
  std::string temp = (folder / (std::string(kTempPrefix) + "XXXXXX")).string();
  // `mkstemp` fills the six X's in place, so the buffer must be mutable. The temporary file sits
  // in the target's folder, so the rename stays within one file system.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(base::os_error(errno));
  // The data is fsynced before the rename, so the target name never points at contents not yet on
  // disk.
  const bool written = base::write_all(fd, bytes) && ::fsync(fd) == 0;
  const int write_err = errno;
  // A close error is reported only when the write itself succeeded; otherwise the write's own
  // errno is returned.
  if (::close(fd) != 0 && written) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(base::os_error(err));
  }
  if (!written) {
    ::unlink(temp.c_str());
    return fail(base::os_error(write_err));
  }
  // The rename replaces an existing target in one step; on failure the temporary file is unlinked
  // so it does not linger.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(base::os_error(err));
  }
  return sync_folder(folder);
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Only an integer "finished" orders a run: 2.5 or "late" give nothing. Unsigned values above
// INT64_MAX are refused, so `get<int64_t>` cannot wrap them negative.
std::optional<int64_t> finished_of(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("finished");
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

struct Listed {
  std::string stem;  // the summary file's name without ".sum.json"
  nlohmann::json summary;
};

// A record whose summary file is missing (the save was stopped between its two renames) is finished
// here: its summary is written from the record's own, so the run is listed and "latest" finds it. A
// write that fails still lists it, from the record.
std::optional<Listed> finish_orphan(const fs::path& folder, const std::string& stem) {
  // The dereference holds because only stems passing `good_run_id` reach here.
  auto text = read_text(*run_path(folder, stem));
  if (!text) return std::nullopt;
  auto record = base::parse_json(*text);
  if (!record || !record->is_object()) return std::nullopt;
  auto id = record->find("run_id");
  // The record must name itself: an "m3.json" whose run_id is "m9" is neither listed nor given a
  // summary.
  if (id == record->end() || !id->is_string() || *id != stem) return std::nullopt;
  nlohmann::json summary = nullptr;
  if (auto it = record->find("summary"); it != record->end()) summary = *it;
  (void)write_replacing(folder, *sum_path(folder, stem), compact(summary));
  return Listed{stem, std::move(summary)};
}

std::vector<Listed> listed(const fs::path& folder) {
  std::vector<Listed> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  std::vector<std::string> summaries;
  std::vector<std::string> records;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // ".sum.json" also ends in ".json", so the summary test must come first.
    if (name.ends_with(kSumSuffix)) {
      summaries.push_back(name.substr(0, name.size() - kSumSuffix.size()));
    } else if (name.ends_with(".json")) {
      std::string stem = name.substr(0, name.size() - 5);
      if (good_run_id(stem)) records.push_back(std::move(stem));
    }
  }
  for (const std::string& stem : summaries) {
    auto text = read_text(folder / (stem + std::string(kSumSuffix)));
    if (!text) continue;
    auto parsed = base::parse_json(*text);
    if (!parsed) continue;
    out.push_back({stem, std::move(*parsed)});
  }
  // The names are sorted so `binary_search` can tell each record whether a summary file exists. An
  // unreadable summary still counts as present, so its record is not rebuilt.
  std::sort(summaries.begin(), summaries.end());
  for (const std::string& stem : records) {
    if (std::binary_search(summaries.begin(), summaries.end(), stem)) continue;
    if (auto finished = finish_orphan(folder, stem)) out.push_back(std::move(*finished));
  }
  // Entries with an integer "finished" come first, larger first; those without one compare equal,
  // so the stable sort keeps them in the order added. Example: finished 5, 4 and a "late" one list
  // as 5, 4, then the late one.
  std::stable_sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    auto fa = finished_of(a.summary);
    auto fb = finished_of(b.summary);
    if (!fb) return fa.has_value();
    return fa && *fa > *fb;
  });
  return out;
}

}  // namespace

bool good_run_id(std::string_view id) {
  // Digits are tested as an ASCII range, so any non-ASCII byte fails; "m" alone passes.
  if (id.empty() || id.size() > 39 || id[0] != 'm') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<fs::path> run_path(const fs::path& folder, std::string_view id) {
  if (!good_run_id(id)) return std::nullopt;
  return folder / (std::string(id) + ".json");
}

std::optional<fs::path> sum_path(const fs::path& folder, std::string_view id) {
  if (!good_run_id(id)) return std::nullopt;
  return folder / (std::string(id) + std::string(kSumSuffix));
}

Result<void> save_run(const fs::path& folder, const nlohmann::json& record) {
  std::string id;
  // A non-object record or a non-string run_id leaves `id` empty, which fails `good_run_id`, so
  // nothing on disk is touched.
  if (record.is_object()) {
    auto it = record.find("run_id");
    if (it != record.end() && it->is_string()) id = it->get<std::string>();
  }
  auto run_file = run_path(folder, id);
  auto sum_file = sum_path(folder, id);
  if (!run_file || !sum_file) return fail("bad run id");

  std::error_code ec;
  // When a parent is a regular file this fails, and the system's message is returned.
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  remove_stale_temps(folder);
  auto wrote = write_replacing(folder, *run_file, compact(record));
  if (!wrote) return wrote;
  // A record without "summary" gets a summary file holding null, which `listed` then returns as a
  // null entry.
  nlohmann::json summary = nullptr;
  if (auto it = record.find("summary"); it != record.end()) summary = *it;
  wrote = write_replacing(folder, *sum_file, compact(summary));
  if (!wrote) return wrote;

  // The listing is taken after the write, so the new run is ranked too. A save older than the ten
  // stored runs lands at index 10 and removes itself.
  auto all = listed(folder);
  for (size_t i = kKept; i < all.size(); ++i) {
    const auto& s = all[i].summary;
    if (!s.is_object()) continue;
    auto it = s.find("run_id");
    // A summary removes only its own two files, never another run's.
    if (it == s.end() || !it->is_string() || *it != all[i].stem || !good_run_id(all[i].stem)) continue;
    fs::remove(*run_path(folder, all[i].stem), ec);
    fs::remove(*sum_path(folder, all[i].stem), ec);
  }
  return {};
}

nlohmann::json runs(const fs::path& folder) {
  nlohmann::json out = nlohmann::json::array();
  for (auto& entry : listed(folder)) out.push_back(std::move(entry.summary));
  return out;
}

std::optional<nlohmann::json> get_run(const fs::path& folder, std::string_view id) {
  std::string wanted(id);
  // "latest" is the first listed summary's run_id: the newest by "finished", or the first in
  // folder order when none has one. A missing run file then still gives nothing.
  if (id == "latest") {
    auto all = runs(folder);
    if (all.empty() || !all[0].is_object()) return std::nullopt;
    auto it = all[0].find("run_id");
    if (it == all[0].end() || !it->is_string()) return std::nullopt;
    wanted = it->get<std::string>();
  }
  // Any id failing `good_run_id`, such as one holding "../", yields no path, so nothing outside
  // the folder is read.
  auto path = run_path(folder, wanted);
  if (!path) return std::nullopt;
  auto text = read_text(*path);
  if (!text) return std::nullopt;
  auto parsed = base::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<void> save_run(const Dir& dir, const nlohmann::json& record) {
  auto folder = dir.get();
  if (!folder) return fail("analyzer folder not set");
  return save_run(*folder, record);
}

nlohmann::json runs(const Dir& dir) {
  auto folder = dir.get();
  if (!folder) return nlohmann::json::array();
  return runs(*folder);
}

std::optional<nlohmann::json> get_run(const Dir& dir, std::string_view id) {
  auto folder = dir.get();
  if (!folder) return std::nullopt;
  return get_run(*folder, id);
}

Result<void> save_run(const nlohmann::json& record) { return save_run(process_dir(), record); }

nlohmann::json runs() { return runs(process_dir()); }

std::optional<nlohmann::json> get_run(std::string_view id) { return get_run(process_dir(), id); }

}  // namespace tw::analyzer
