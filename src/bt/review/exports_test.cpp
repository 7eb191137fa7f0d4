/*
 * Tests the exports against a fresh trainer database in a temporary directory. The fixture creates
 * a Downloads folder and a DownloadsDir that answers it. ReadingClock advances on every now_ms
 * read, so a stamp taken from a second reading would land in a later second; this checks that one
 * export reads the clock once. The cases cover the UTC stamp under a non-UTC local zone, a
 * same-second export replacing the first pair, and a second file blocked by a directory of its
 * name. They also cover failures that leave the folder empty, the review's two files, and stamp
 * around zero.
 */
#include "bt/review/exports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/os_io.h"
#include "bt/review/review_test_support.h"
#include "bt/store/test_support.h"
#include "json/json.h"

namespace tw::bt::exports {
namespace {

namespace fs = std::filesystem;
using review::testing::kT0;
using review::testing::seed_trade;

// Moves on by `step_ms` every time it is read, so a second reading lands in a later second.
class ReadingClock final : public base::Clock {
 public:
  // now_ms answers the current value and then adds step_ms; steady_ms reads the value without
  // advancing it.
  ReadingClock(int64_t start, int64_t step_ms) : next_(start), step_(step_ms) {}
  int64_t now_ms() const override { return next_.fetch_add(step_); }
  int64_t steady_ms() const override { return next_.load(); }

 private:
  // mutable so the const now_ms can advance it; the atomic fetch_add makes each read-and-advance a
  // single step.
  mutable std::atomic<int64_t> next_;
  int64_t step_;
};

// Reads the whole file in binary, byte for byte, so newline counts below are exact.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted so comparisons do not depend on the order of directory iteration.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Exports : ::testing::Test {
  testing::TempDir dir;
  db::Shared db{testing::open_fresh(dir)};
  fs::path folder = fs::path(dir.file("Downloads"));
  // The first reading sits 1 ms before a second boundary, so an export that read the clock twice
  // would give its two files different stamps.
  ReadingClock clock{kT0 + 999, 600};  // 22:13:20.999, then 22:13:21.599, ...
  DownloadsDir downloads = [this]() -> Result<fs::path> { return folder; };

  // Created for each test, so the export's folder exists and starts empty.
  void SetUp() override { fs::create_directories(folder); }
};

// TZ is switched and restored only around the export itself; tzset makes the C library reread TZ,
// and restoring the old value, or unsetting it, keeps the change from leaking into later tests.
TEST_F(Exports, EmptyJournalWritesHeaderOnlyCsvsUnderOneUtcStamp) {
  // Local time is not UTC here; the names must not follow it.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  auto paths = export_csv(db, clock, downloads);
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  ASSERT_TRUE(paths) << paths.error().message;
  EXPECT_EQ(*paths, (std::vector<std::string>{(folder / "tarnwick-trades-20231114-221320.csv").string(),
                                              (folder / "tarnwick-sessions-20231114-221320.csv").string()}));
  // A header-only CSV has exactly one newline, at its end: the first newline found is the last
  // byte.
  EXPECT_EQ(read_file((*paths)[0]).find('\n'), read_file((*paths)[0]).size() - 1);
  EXPECT_TRUE(read_file((*paths)[0]).starts_with("id,session_id,logged_at,"));
  EXPECT_TRUE(read_file((*paths)[1]).starts_with("id,logged_at,mode,"));
  EXPECT_EQ(read_file((*paths)[1]).find('\n'), read_file((*paths)[1]).size() - 1);
  EXPECT_EQ(names_in(folder).size(), 2u);
}

// With a zero step both exports get the same stamp. The second export sees one seeded trade, so
// the surviving trades file holds a header and one row (two newlines), and the folder still holds
// only the two names.
TEST_F(Exports, ASameSecondExportReplacesTheFirst) {
  ReadingClock fixed{kT0, 0};
  ASSERT_TRUE(export_csv(db, fixed, downloads));
  seed_trade(db.conn, {});
  auto again = export_csv(db, fixed, downloads);
  ASSERT_TRUE(again) << again.error().message;
  const std::string trades = read_file((*again)[0]);
  EXPECT_EQ(std::count(trades.begin(), trades.end(), '\n'), 2);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"tarnwick-sessions-20231114-221320.csv",
                                                        "tarnwick-trades-20231114-221320.csv"}));
}

// A directory under the sessions file's name makes the final rename onto it fail with EISDIR. The
// trades file, written first with one seeded trade, keeps its header and row.
TEST_F(Exports, ASecondFileThatCannotBeWrittenKeepsTheFirst) {
  seed_trade(db.conn, {});
  fs::create_directories(folder / "tarnwick-sessions-20231114-221320.csv" / "inside");
  auto paths = export_csv(db, clock, downloads);
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().message, base::os_error(EISDIR));
  const std::string trades = read_file(folder / "tarnwick-trades-20231114-221320.csv");
  EXPECT_EQ(std::count(trades.begin(), trades.end(), '\n'), 2);
  // No temporary file is left behind.
  EXPECT_EQ(names_in(folder).size(), 2u);
}

// Three failures that come before any write. The folder callback's own message passes through
// unchanged. A folder that does not exist fails at the first open with ENOENT. A non-numeric net_r
// makes review::load fail, whatever its text.
TEST_F(Exports, FailuresBeforeWritingWriteNothing) {
  const DownloadsDir none = []() -> Result<fs::path> { return fail("no downloads folder: HOME is not set"); };
  auto r = export_review(db, clock, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no downloads folder: HOME is not set");

  const DownloadsDir missing = [this]() -> Result<fs::path> { return folder / "absent"; };
  auto w = export_csv(db, clock, missing);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, base::os_error(ENOENT));

  seed_trade(db.conn, {});
  db.conn.raw().exec("UPDATE trades SET net_r = 'x'");
  auto bad = export_review(db, clock, downloads);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());
  // None of the three left a file or a temporary in Downloads.
  EXPECT_TRUE(names_in(folder).empty());
}

// The JSON file has no newline because dump() is called without indentation. generated_ms is the
// raw first reading, kT0 + 999, not truncated to the stamp's second.
TEST_F(Exports, ReviewWritesTheReportAndTheDocument) {
  seed_trade(db.conn, {.tag = "breakout", .net_r = 1.5});
  auto paths = export_review(db, clock, downloads);
  ASSERT_TRUE(paths) << paths.error().message;
  EXPECT_EQ((*paths)[0], (folder / "tarnwick-review-20231114-221320.md").string());
  EXPECT_EQ((*paths)[1], (folder / "tarnwick-review-20231114-221320.json").string());
  EXPECT_TRUE(read_file((*paths)[0]).starts_with("# Backtest review\n"));
  const std::string text = read_file((*paths)[1]);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["generated_ms"], kT0 + 999);
  EXPECT_EQ(doc["trades"].at(0)["tag"], "breakout");
}

// Milliseconds are floored, not truncated toward zero: -1 ms falls in the last second before zero.
TEST(ExportStamp, UtcDigits) {
  EXPECT_EQ(stamp(kT0), "20231114-221320");
  EXPECT_EQ(stamp(0), "19700101-000000");
  EXPECT_EQ(stamp(-1), "19691231-235959");
}

}  // namespace
}  // namespace tw::bt::exports
