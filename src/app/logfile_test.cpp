/*
 * Tests the filter parser, the UTC time texts and the day file's filtering, line format,
 * retention, byte budget and midnight rollover. Each file test drives a FileLogger with a
 * VirtualClock fixed at kMarch14 and a temporary data folder. The tests then read the written file
 * back.
 */
#include "app/logfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "fakes/temp_dir.h"

namespace fs = std::filesystem;
using namespace tw::app::logfile;
using tw::log::Level;

namespace {

// 2025-03-14 12:00:00.250 UTC
constexpr int64_t kMarch14 = 1741953600250;

using TempDir = tw::fakes::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "trace" passes every level to standard error and Style::never keeps colour codes out. Tests that
// check file contents also turn standard error off.
FileLogger quiet_logger(const tw::base::Clock& clock) {
  return FileLogger(parse_filter("trace"), FileLogger::Style::never, clock);
}

}  // namespace

// hub at debug passes, book is off even for errors, and other targets fall back to warn.
TEST(LogFilter, LongestMatchingPrefixDecides) {
  auto d = parse_filter("warn,tarnwick::hub=debug,tarnwick::hub::book=off");
  EXPECT_TRUE(stderr_passes(d, Level::debug, "tarnwick::hub"));
  EXPECT_FALSE(stderr_passes(d, Level::trace, "tarnwick::hub"));
  EXPECT_FALSE(stderr_passes(d, Level::error, "tarnwick::hub::book"));
  EXPECT_TRUE(stderr_passes(d, Level::warn, "hyper"));
  EXPECT_FALSE(stderr_passes(d, Level::info, "hyper"));
  // Nothing usable in the variable: the caller falls back to errors only.
  EXPECT_TRUE(parse_filter(" , nonsense=loud").empty());
}

TEST(LogFilter, FileTakesWarningsOfAllAndInfoOfOurOwn) {
  struct Case { Level level; const char* target; bool file; };
  for (auto c : {Case{Level::warn, "tarnwick::hub", true}, Case{Level::info, "tarnwick::hub", true},
                 Case{Level::info, "hyper", false}, Case{Level::error, "hyper", true},
                 Case{Level::debug, "tarnwick::hub", false}, Case{Level::trace, "tarnwick", false}})
    EXPECT_EQ(file_passes(c.level, c.target), c.file) << int(c.level) << " " << c.target;
}

// Covers a negative time, which floors to the previous day, and a time past the supported range,
// which gives an empty text.
TEST(LogTimes, DayAndStampTexts) {
  EXPECT_EQ(day_of(kMarch14), "2025-03-14");
  EXPECT_EQ(stamp_of(kMarch14), "2025-03-14 12:00:00.250");
  EXPECT_EQ(stamp_of(-1), "1969-12-31 23:59:59.999");
  EXPECT_EQ(day_of(INT64_MAX), "");
}

// The level is padded to five columns, so "WARN" is followed by two spaces. Info of a non-tarnwick
// target and debug of any target stay out of the file.
TEST(DayFile, LineFormatAndFiltering) {
  TempDir dir;
  tw::base::VirtualClock clock(kMarch14);
  auto logger = quiet_logger(clock);
  logger.set_stderr_enabled(false);
  logger.attach(dir.path());
  logger.write(Level::warn, "tarnwick::hub", "stream down");
  logger.write(Level::info, "hyper", "not ours");
  logger.write(Level::debug, "tarnwick::hub", "too chatty");
  logger.write(Level::error, "hyper", "broken");
  EXPECT_EQ(read_file(dir.path() / "logs/tarnwick-2025-03-14.log"),
            "2025-03-14 12:00:00.250 WARN  tarnwick::hub stream down\n"
            "2025-03-14 12:00:00.250 ERROR hyper broken\n");
}

// With the clock at 2025-03-14 the cutoff is 2025-03-07, and names that do not fit the pattern are
// left alone.
TEST(DayFile, RetentionKeepsSevenDaysBack) {
  TempDir dir;
  fs::create_directories(dir.path() / "logs");
  for (auto name : {"tarnwick-2025-03-07.log", "tarnwick-2025-03-06.log", "tarnwick-.log", "tarnwick-old.log", "notes.log"})
    std::ofstream(dir.path() / "logs" / name) << "x";
  tw::base::VirtualClock clock(kMarch14);
  auto logger = quiet_logger(clock);
  logger.attach(dir.path());
  EXPECT_TRUE(fs::exists(dir.path() / "logs/tarnwick-2025-03-07.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "logs/tarnwick-2025-03-06.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "logs/tarnwick-.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "logs/tarnwick-old.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "logs/notes.log"));
}

// The file already holds kCapBytes bytes, so open_day reports that size. "one" writes only the cap
// line and "two" writes nothing.
TEST(DayFile, FullFileGetsOneCapLineAndNothingElse) {
  TempDir dir;
  fs::create_directories(dir.path() / "logs");
  fs::path file = dir.path() / "logs/tarnwick-2025-03-14.log";
  std::ofstream(file) << std::string(kCapBytes, 'x');
  tw::base::VirtualClock clock(kMarch14);
  auto logger = quiet_logger(clock);
  logger.set_stderr_enabled(false);
  logger.attach(dir.path());
  logger.write(Level::warn, "tarnwick::hub", "one");
  logger.write(Level::warn, "tarnwick::hub", "two");
  std::string text = read_file(file);
  EXPECT_EQ(text.substr(kCapBytes),
            "2025-03-14 12:00:00.250 [log file reached 20 MB, the rest of this day is not written]\n");
}

// Starting at exactly 16 MiB, the first warn writes the note, the other warns and the info are
// dropped, and the error is still written.
TEST(DayFile, TheLastPartOfTheBudgetIsKeptForErrors) {
  TempDir dir;
  fs::create_directories(dir.path() / "logs");
  fs::path file = dir.path() / "logs/tarnwick-2025-03-14.log";
  const uint64_t filled = kCapBytes - kErrorReserveBytes;
  std::ofstream(file) << std::string(filled, 'x');
  tw::base::VirtualClock clock(kMarch14);
  auto logger = quiet_logger(clock);
  logger.set_stderr_enabled(false);
  logger.attach(dir.path());
  for (int i = 0; i < 3; ++i) logger.write(Level::warn, "tarnwick::remote", "refused");
  logger.write(Level::info, "tarnwick::hub", "started");
  logger.write(Level::error, "tarnwick::store", "disk full");
  EXPECT_EQ(read_file(file).substr(filled),
            "2025-03-14 12:00:00.250 [log file reached 16 MB, only errors are written for the rest of this day]\n"
            "2025-03-14 12:00:00.250 ERROR tarnwick::store disk full\n");
}

// Twelve hours after noon on the 14th is 00:00:00.250 on the 15th, so the second record opens a
// new file.
TEST(DayFile, FirstRecordAfterMidnightGoesToTheNewDay) {
  TempDir dir;
  tw::base::VirtualClock clock(kMarch14);
  auto logger = quiet_logger(clock);
  logger.set_stderr_enabled(false);
  logger.attach(dir.path());
  logger.write(Level::info, "tarnwick", "before");
  clock.advance(12 * 3600 * 1000);  // 2025-03-15 00:00:00.250
  logger.write(Level::info, "tarnwick", "after");
  EXPECT_EQ(read_file(dir.path() / "logs/tarnwick-2025-03-14.log"), "2025-03-14 12:00:00.250 INFO  tarnwick before\n");
  EXPECT_EQ(read_file(dir.path() / "logs/tarnwick-2025-03-15.log"), "2025-03-15 00:00:00.250 INFO  tarnwick after\n");
}

// The early error is dropped because there is no sink yet. attach then only creates an empty file.
TEST(DayFile, NothingIsWrittenBeforeAttach) {
  TempDir dir;
  tw::base::VirtualClock clock(kMarch14);
  auto logger = quiet_logger(clock);
  logger.set_stderr_enabled(false);
  logger.write(Level::error, "tarnwick", "early");
  logger.attach(dir.path());
  EXPECT_EQ(read_file(dir.path() / "logs/tarnwick-2025-03-14.log"), "");
}
