/*
 * Routes each log record to up to two outputs: standard error through per-target spdlog loggers
 * filtered by the parsed directives, and a daily UTC file once attach has supplied a folder. Every
 * record goes through write, which checks the two filters on their own, so a record can reach one
 * output, both or neither. The day file is kept in a Sink guarded by sink_mutex_; write_file swaps
 * the file when the clock's day changes, applies the byte budget and runs retention. init builds
 * one process-wide FileLogger and publishes it through an atomic pointer that installed and attach
 * read.
 */
#include "app/logfile.h"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>

#include "base/num.h"
#include "base/os_io.h"

namespace tw::app::logfile {

using tw::log::Level;

namespace {

// Ranks grow with verbosity, so a directive passes every level whose rank is at or below its own;
// -1 marks a word that is not a level.
int level_rank(std::string_view name) {
  if (name == "off") return 0;
  if (name == "error") return 1;
  if (name == "warn") return 2;
  if (name == "info") return 3;
  if (name == "debug") return 4;
  if (name == "trace") return 5;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

using base::write_all;

void close_file(OpenFile& f) {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
}

}  // namespace

// Splits on commas and trims spaces and tabs from each piece. Empty pieces, and target=level
// pieces whose level is unknown, are dropped. For example " , nonsense=loud" yields nothing.
std::vector<Directive> parse_filter(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto piece = trim(text.substr(0, comma));
    // substr(0, npos) above already took the whole remainder, so the last piece ends the loop by
    // leaving text empty.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      int rank = level_rank(piece);
      // A bare target name means "everything of that target".
      if (rank >= 0) out.push_back({"", rank});
      else out.push_back({std::string(piece), 5});
      continue;
    }
    auto target = trim(piece.substr(0, eq));
    int rank = level_rank(trim(piece.substr(eq + 1)));
    if (rank < 0) continue;
    out.push_back({std::string(target), rank});
  }
  return out;
}

// Matching is a plain string prefix test, so "tarnwick::hub" also covers "tarnwick::hubx". The
// empty target matches everything. Because of >=, a later directive of equal length replaces an
// earlier one. With "warn,tarnwick::hub=debug", target "tarnwick::hub::book" picks the debug
// directive. With no match the record is refused.
bool stderr_passes(const std::vector<Directive>& directives, Level level, std::string_view target) {
  const Directive* best = nullptr;
  for (const auto& d : directives) {
    if (!target.starts_with(d.target)) continue;
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // Compares Level's integer value with the rank from level_rank, so the two scales must agree.
  return best && static_cast<int>(level) <= best->level;
}

// Error and warn pass for any target. Info passes only when the target text starts with
// "tarnwick". Debug and trace never pass.
bool file_passes(Level level, std::string_view target) {
  if (level == Level::error || level == Level::warn) return true;
  return level == Level::info && target.starts_with("tarnwick");
}

namespace {
struct Civil {
  std::chrono::year_month_day ymd;
  int64_t secs_of_day;
  int64_t millis;
};

// floor_div and floor_mod round toward minus infinity, so -1 ms gives secs -1, millis 999, days -1
// and secs_of_day 86399, which is 1969-12-31 23:59:59.999.
std::optional<Civil> civil_of(int64_t ms) {
  using namespace std::chrono;
  const int64_t secs = tw::base::floor_div(ms, 1000);
  const int64_t millis = tw::base::floor_mod(ms, 1000);
  const int64_t days = tw::base::floor_div(secs, 86400);
  // year_month_day covers years -32767..32767; stay well inside int day counts.
  if (days < -12'000'000 || days > 11'000'000) return std::nullopt;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  if (!ymd.ok()) return std::nullopt;
  return Civil{ymd, secs - days * 86400, millis};
}
}  // namespace

std::string day_of(int64_t ms) {
  auto c = civil_of(ms);
  if (!c) return {};
  return fmt::format("{:04}-{:02}-{:02}", int(c->ymd.year()), unsigned(c->ymd.month()), unsigned(c->ymd.day()));
}

std::string stamp_of(int64_t ms) {
  auto c = civil_of(ms);
  if (!c) return {};
  const int64_t s = c->secs_of_day;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", int(c->ymd.year()), unsigned(c->ymd.month()),
                     unsigned(c->ymd.day()), s / 3600, (s / 60) % 60, s % 60, c->millis);
}

// The size is read with fstat so that a file that already holds bytes from earlier today counts
// against the day's budget. When fstat fails the size is taken as 0.
OpenFile open_day(const std::filesystem::path& folder, std::string_view day) {
  auto path = folder / ("tarnwick-" + std::string(day) + ".log");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  struct stat st {};
  uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return {fd, size};
}

// Compares YYYY-MM-DD texts as strings, which orders them by date. At 2025-03-14 the cutoff is
// "2025-03-07", so 03-06 is removed and 03-07 stays. "tarnwick-.log" yields "" and is removed,
// while "tarnwick-old.log" sorts after every date and stays. An empty cutoff removes nothing,
// because no string is less than "". Errors while listing stop the scan, and failed removals are
// ignored.
void delete_old(const std::filesystem::path& folder, int64_t now_ms) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  const std::string cutoff = day_of(now_ms - kRetentionMs);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() < 9 || !name.starts_with("tarnwick-") || !name.ends_with(".log")) continue;
    const size_t begin = name.find("tarnwick-") + 9;
    const size_t end = name.rfind(".log");
    const std::string day = end >= begin ? name.substr(begin, end - begin) : std::string();
    if (day < cutoff) {
      std::error_code rm;
      std::filesystem::remove(it->path(), rm);
    }
  }
}

struct FileLogger::StderrOut {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink;
  // std::less<> lets find take the string_view target without building a std::string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

FileLogger::FileLogger(std::vector<Directive> directives, Style style, const tw::base::Clock& clock)
    : directives_(std::move(directives)), stderr_out_(std::make_unique<StderrOut>()), clock_(clock) {
  // With no usable directive, only error records of every target reach standard error.
  if (directives_.empty()) directives_.push_back({"", 1});
  auto mode = style == Style::always  ? spdlog::color_mode::always
              : style == Style::never ? spdlog::color_mode::never
                                      : spdlog::color_mode::automatic;
  stderr_out_->sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  stderr_out_->sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n %v", spdlog::pattern_time_type::utc));
}

FileLogger::~FileLogger() {
  std::lock_guard lock(sink_mutex_);
  if (sink_) close_file(sink_->file);
}

// Reports true when either output would take the record. stderr_on_ is not consulted here.
bool FileLogger::enabled(Level level, std::string_view target) const {
  return stderr_passes(directives_, level, target) || file_passes(level, target);
}

// The file check does not depend on stderr_on_, so turning standard error off leaves the day file
// unchanged.
void FileLogger::write(Level level, std::string_view target, std::string_view message) {
  if (stderr_on_ && stderr_passes(directives_, level, target)) write_stderr(level, target, message);
  if (file_passes(level, target)) write_file(level, target, message);
}

// The mutex covers only the lookup and insertion of the per-target logger. Logging happens after
// it is released, on the shared _mt sink.
void FileLogger::write_stderr(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(stderr_out_->mutex);
    auto it = stderr_out_->loggers.find(target);
    if (it == stderr_out_->loggers.end()) {
      auto made = std::make_shared<spdlog::logger>(std::string(target), stderr_out_->sink);
      // Filtering is already done by the directives, so each spdlog logger is set to pass
      // everything.
      made->set_level(spdlog::level::trace);
      it = stderr_out_->loggers.emplace(std::string(target), std::move(made)).first;
    }
    logger = it->second;
  }
  spdlog::level::level_enum lvl = spdlog::level::info;
  switch (level) {
    case Level::error: lvl = spdlog::level::err; break;
    case Level::warn: lvl = spdlog::level::warn; break;
    case Level::info: lvl = spdlog::level::info; break;
    case Level::debug: lvl = spdlog::level::debug; break;
    case Level::trace: lvl = spdlog::level::trace; break;
  }
  // The message is passed as an argument to "{}", so braces inside it are not read as format
  // fields.
  logger->log(lvl, "{}", message);
}

// Before attach, sink_ is empty and the record is dropped.
void FileLogger::write_file(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(sink_mutex_);
  if (!sink_) return;
  const int64_t now = clock_.now_ms();
  const std::string today = day_of(now);
  // The next file is opened before the old one is closed, and both budget flags are reset. If the
  // open fails, fd stays -1 and records are dropped until the next change of day.
  if (today != sink_->day) {
    OpenFile next = open_day(sink_->folder, today);
    close_file(sink_->file);
    sink_->file = next;
    sink_->capped = false;
    sink_->errors_only = false;
    sink_->day = today;
    delete_old(sink_->folder, now);
  }
  if (sink_->file.fd < 0) return;
  // The last part of the day's budget is kept for errors, so that a flood of warnings (from
  // anyone who can make this program refuse something) cannot silence them.
  const uint64_t limit = level == tw::log::Level::error ? kCapBytes : kCapBytes - kErrorReserveBytes;
  if (sink_->file.size < limit) {
    std::string line = fmt::format("{} {:<5} {} {}\n", stamp_of(now), tw::log::level_name(level), target, message);
    if (write_all(sink_->file.fd, line)) sink_->file.size += line.size();
  } else if (sink_->file.size < kCapBytes) {
    if (!sink_->errors_only) {
      sink_->errors_only = true;
      std::string line = fmt::format("{} [log file reached {} MB, only errors are written for the rest of this day]\n",
                                     stamp_of(now), (kCapBytes - kErrorReserveBytes) / (1024 * 1024));
      if (write_all(sink_->file.fd, line)) sink_->file.size += line.size();
    }
  } else if (!sink_->capped) {
    sink_->capped = true;
    std::string line = fmt::format("{} [log file reached {} MB, the rest of this day is not written]\n", stamp_of(now),
                                   kCapBytes / (1024 * 1024));
    write_all(sink_->file.fd, line);
  }
}

// When the folder cannot be created, or the path is not a directory, it returns with the sink
// unchanged. Retention runs before today's file is opened. Only the swap is locked, and a previous
// file is closed when attach is called again.
void FileLogger::attach(const std::filesystem::path& data_dir) {
  const auto folder = data_dir / "logs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) return;
  const int64_t now = clock_.now_ms();
  delete_old(folder, now);
  const std::string today = day_of(now);
  OpenFile file = open_day(folder, today);
  std::lock_guard lock(sink_mutex_);
  if (sink_) close_file(sink_->file);
  sink_ = Sink{folder, today, file, false};
}

namespace {
std::atomic<FileLogger*> g_logger{nullptr};
}

void init() {
  const char* filter = std::getenv("TARNWICK_LOG");
  const char* style_text = std::getenv("TARNWICK_LOG_STYLE");
  std::string_view st = style_text ? style_text : "auto";
  // Any style text other than "always" or "never" means automatic.
  auto style = st == "always" ? FileLogger::Style::always : st == "never" ? FileLogger::Style::never : FileLogger::Style::automatic;
  // Lives for the whole process: records may arrive from any thread until exit.
  auto* logger = new FileLogger(parse_filter(filter ? filter : ""), style);
  // When another backend is already installed, this logger is deleted and g_logger stays null, so
  // installed returns null and attach does nothing.
  if (!tw::log::set_backend(logger)) {
    delete logger;
    return;
  }
  // The release store pairs with the acquire load in installed, so a thread that sees the pointer
  // also sees the fully built logger.
  g_logger.store(logger, std::memory_order_release);
}

void attach(const std::filesystem::path& data_dir) {
  if (auto* l = installed()) l->attach(data_dir);
}

FileLogger* installed() { return g_logger.load(std::memory_order_acquire); }

}  // namespace tw::app::logfile
