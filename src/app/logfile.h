// The process-wide logger: every record goes to standard error under the filter of TARNWICK_LOG
// (directives such as "info,tarnwick::hub=debug"; style TARNWICK_LOG_STYLE = auto|always|never), and
// once the data folder is known, to a day file "logs/tarnwick-YYYY-MM-DD.log" (UTC day).
//
// The day file takes error and warn records of every target and info records of targets under
// "tarnwick" only. Past 16 MiB a day it takes errors only, and it stops at 20 MiB with one cap line, and files dated more than seven days
// before today are deleted at attach and at every change of day.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log.h"

namespace tw::app::logfile {

// One directive of the standard-error filter: records whose target begins with `target` (every
// target when empty) pass at `level` or more severe. `level` 0 means off.
struct Directive {
  std::string target;
  int level = 0;
};

// Parses "warn", "tarnwick::hub=debug", "info,tarnwick::net=off" ... Unknown pieces are skipped.
// An empty result means the caller should fall back to "error".
std::vector<Directive> parse_filter(std::string_view text);

// Whether a record passes the directives: the directive with the longest matching prefix decides.
bool stderr_passes(const std::vector<Directive>& directives, tw::log::Level level, std::string_view target);

// Whether a record belongs in the day file.
bool file_passes(tw::log::Level level, std::string_view target);

// UTC "%Y-%m-%d" and "%Y-%m-%d %H:%M:%S.mmm" of a millisecond time; empty when out of range.
std::string day_of(int64_t ms);
std::string stamp_of(int64_t ms);

inline constexpr uint64_t kCapBytes = 20ull * 1024 * 1024;
// Past kCapBytes - kErrorReserveBytes only error records are written (after one note line).
inline constexpr uint64_t kErrorReserveBytes = 4ull * 1024 * 1024;
inline constexpr int64_t kRetentionMs = 7ll * 24 * 3600 * 1000;

struct OpenFile {
  int fd = -1;  // -1 when opening failed
  uint64_t size = 0;
};

// Opens folder/"tarnwick-{day}.log" for appending, creating it with mode 0666 (before umask).
OpenFile open_day(const std::filesystem::path& folder, std::string_view day);

// Deletes day files dated strictly before the day of (now - seven days). Other names stay.
void delete_old(const std::filesystem::path& folder, int64_t now_ms);

class FileLogger final : public tw::log::Backend {
 public:
  enum class Style { automatic, always, never };

  FileLogger(std::vector<Directive> directives, Style style, const tw::base::Clock& clock = tw::base::system_clock());
  ~FileLogger() override;

  bool enabled(tw::log::Level level, std::string_view target) const override;
  void write(tw::log::Level level, std::string_view target, std::string_view message) override;

  // Starts (or replaces) the day file in data_dir/logs.
  void attach(const std::filesystem::path& data_dir);

  // For tests: write to standard error or not at all.
  void set_stderr_enabled(bool on) { stderr_on_ = on; }

 private:
  struct Sink {
    std::filesystem::path folder;
    std::string day;
    OpenFile file;
    bool capped = false;
    bool errors_only = false;
  };
  void write_stderr(tw::log::Level level, std::string_view target, std::string_view message);
  void write_file(tw::log::Level level, std::string_view target, std::string_view message);

  struct StderrOut;  // spdlog loggers, one per target, over one colour sink

  std::vector<Directive> directives_;
  std::unique_ptr<StderrOut> stderr_out_;
  const tw::base::Clock& clock_;
  bool stderr_on_ = true;
  std::mutex sink_mutex_;
  std::optional<Sink> sink_;
};

// Installs the process-wide logger from the environment. A second call, or a logger installed by
// someone else, leaves things as they are (and attach then does nothing).
void init();

// Attaches the day file of the installed logger to data_dir/logs. Does nothing before init.
void attach(const std::filesystem::path& data_dir);

// The installed logger, or null.
FileLogger* installed();

}  // namespace tw::app::logfile
