/*
 * Checks the run store in a temporary folder: id rules and paths, save, list and read, the exact
 * stored text, pruning to ten, and how listing orders or skips files. It also covers rebuilding a
 * record's missing summary and the Dir forms. `write` puts hand-made files into the folder,
 * shaping states that save_run alone would not leave.
 */
#include "analyzer/runs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "analyzer/dir.h"
#include "fakes/temp_dir.h"
#include "json/json.h"

namespace tw::analyzer {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The summary repeats the id and carries `finished`, so the listing order follows the given
// numbers.
json record(const std::string& id, json finished) {
  return {{"run_id", id},
          {"moves", json::array()},
          {"notes", json::array()},
          {"patterns", json::array()},
          {"summary", {{"run_id", id}, {"finished", std::move(finished)}, {"coins", 3}}}};
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> listed_ids(const fs::path& folder) {
  std::vector<std::string> out;
  // Dumped values keep their quotes, so a null summary shows as "null" next to the ids.
  for (const auto& s : runs(folder)) out.push_back(s.is_object() && s.contains("run_id") ? s["run_id"].dump() : s.dump());
  return out;
}

// Counts every entry, temporary files included.
size_t files_in(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class Runs : public ::testing::Test {
 protected:
  fakes::TempDir tmp{"tw_analyzer_"};
  // The folder is not created, so the first listing sees it missing.
  fs::path folder = tmp.path() / "analyzer";
};

TEST(RunId, GoodAndBad) {
  for (const char* good : {"m", "m1734567890", "m12345678901234567890123456789012345678"})
    EXPECT_TRUE(good_run_id(good)) << good;
  // The first bad id is 40 bytes, one past the limit.
  for (const char* bad : {"m123456789012345678901234567890123456789", "", "M1", "x1", "m1a", "m-1", "m 1", "m+1",
                          "m\xd9\xa3", "../x", "m1/../../x"})
    EXPECT_FALSE(good_run_id(bad)) << bad;
  EXPECT_EQ(run_path("/d", "m"), fs::path("/d/m.json"));
  EXPECT_EQ(sum_path("/d", "m17"), fs::path("/d/m17.sum.json"));
  EXPECT_FALSE(run_path("/d", "../x"));
}

TEST_F(Runs, SaveListAndRead) {
  EXPECT_TRUE(runs(folder).empty());  // no folder yet
  ASSERT_TRUE(save_run(folder, record("m100", 100'000)));
  ASSERT_TRUE(save_run(folder, record("m300", 300'000)));
  ASSERT_TRUE(save_run(folder, record("m200", 200'000)));
  EXPECT_EQ(listed_ids(folder), (std::vector<std::string>{"\"m300\"", "\"m200\"", "\"m100\""}));
  EXPECT_EQ(runs(folder)[0], record("m300", 300'000)["summary"]);
  EXPECT_EQ(get_run(folder, "m200"), record("m200", 200'000));
  EXPECT_EQ(get_run(folder, "latest"), record("m300", 300'000));
  EXPECT_FALSE(get_run(folder, "m400"));
  EXPECT_FALSE(get_run(folder, "../analyzer/m100"));

  // Compact, keys in byte order, whole floats with a point, non-finite as null.
  json odd = record("m300", 300'000);
  odd["summary"]["from"] = 1250000.0;
  // NaN is stored as null, as the expected text shows.
  odd["summary"]["ratio"] = std::nan("");
  ASSERT_TRUE(save_run(folder, odd));
  std::ifstream in(folder / "m300.sum.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"coins":3,"finished":300000,"from":1250000.0,"ratio":null,"run_id":"m300"})");
  // Six files for three runs: saving m300 again replaced both of its files, and no temporary file
  // is left beside them.
  EXPECT_EQ(files_in(folder), 6u);  // saving an id again overwrites both files, nothing left beside them
}

TEST_F(Runs, BadRecordsWriteNothing) {
  // None of these yields a string id passing `good_run_id`, so each fails before the folder is
  // created.
  for (const json& r : {json::object(), json{{"run_id", 5}}, json{{"run_id", "../m1"}}, json::array()}) {
    auto saved = save_run(folder, r);
    ASSERT_FALSE(saved) << r.dump();
    EXPECT_EQ(saved.error().message, "bad run id");
  }
  EXPECT_FALSE(fs::exists(folder));
  write(tmp.path() / "file", "x");
  // The parent is a regular file, so creating the folder fails.
  EXPECT_FALSE(save_run(tmp.path() / "file" / "analyzer", record("m1", 1)));  // the system's text
}

TEST_F(Runs, KeepsTheTenNewest) {
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(save_run(folder, record("m" + std::to_string(i), i * 1000)));
  ASSERT_TRUE(save_run(folder, record("m11", 11'000)));
  EXPECT_EQ(runs(folder).size(), 10u);
  EXPECT_FALSE(fs::exists(folder / "m1.json"));
  EXPECT_FALSE(fs::exists(folder / "m1.sum.json"));
  EXPECT_TRUE(fs::exists(folder / "m2.json"));

  // A save older than the ten stored ones removes itself.
  ASSERT_TRUE(save_run(folder, record("m12", 500)));
  EXPECT_FALSE(fs::exists(folder / "m12.json"));
  EXPECT_EQ(runs(folder).size(), 10u);
  // Ten runs times two files, with no temporary files left.
  EXPECT_EQ(files_in(folder), 20u);
}

TEST_F(Runs, PruningTouchesOnlyTheSummarysOwnFiles) {
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(save_run(folder, record("m" + std::to_string(i), i * 1000)));
  // A summary naming another run is not removed; the temporary files of stopped saves are.
  write(folder / "m90.sum.json", R"({"run_id":"m5","finished":1})");
  write(folder / "m90.json", "{}");
  write(folder / ".tmp-abc123", "{\"half");
  // A temporary file holding a whole record is removed all the same; such names are never listed.
  write(folder / ".tmp-def456", record("m77", 1).dump());
  ASSERT_TRUE(save_run(folder, record("m11", 11'000)));
  EXPECT_TRUE(fs::exists(folder / "m5.json"));
  EXPECT_TRUE(fs::exists(folder / "m90.json"));
  EXPECT_FALSE(fs::exists(folder / ".tmp-abc123"));
  EXPECT_FALSE(fs::exists(folder / ".tmp-def456"));
  EXPECT_FALSE(fs::exists(folder / "m1.json"));
  // The ten newest plus m90, which pruning skipped.
  EXPECT_EQ(runs(folder).size(), 11u);
}

TEST_F(Runs, ListingOrderAndWhatIsLeftOut) {
  // m1's string, m2's float and m3's missing "finished" leave them unordered after m5 and m4. The
  // broken m6 is dropped, and m7's "null" is listed as null.
  write(folder / "m1.sum.json", R"({"run_id":"m1","finished":"late"})");
  write(folder / "m2.sum.json", R"({"run_id":"m2","finished":2.5})");
  write(folder / "m3.sum.json", R"({"run_id":"m3"})");
  write(folder / "m4.sum.json", R"({"run_id":"m4","finished":4})");
  write(folder / "m5.sum.json", R"({"run_id":"m5","finished":5})");
  write(folder / "m6.sum.json", "{\"half");
  write(folder / "m7.sum.json", "null");
  auto ids = listed_ids(folder);
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids[0], "\"m5\"");
  EXPECT_EQ(ids[1], "\"m4\"");
  for (size_t i = 2; i < ids.size(); ++i)
    EXPECT_TRUE(ids[i] == "\"m1\"" || ids[i] == "\"m2\"" || ids[i] == "\"m3\"" || ids[i] == "null") << ids[i];
  EXPECT_FALSE(get_run(folder, "latest"));  // m5's run file is missing
  write(folder / "m5.json", "{broken");
  EXPECT_FALSE(get_run(folder, "m5"));
  write(folder / "m5.json", R"({"run_id":"m5"})");
  EXPECT_EQ(get_run(folder, "latest"), (json{{"run_id", "m5"}}));
}

TEST_F(Runs, RecordWithoutSummaryListsNull) {
  ASSERT_TRUE(save_run(folder, json{{"run_id", "m9"}}));
  ASSERT_TRUE(save_run(folder, record("m1", 1)));
  // m9's summary is null, so it sorts after m1, whose finished is 1.
  EXPECT_EQ(runs(folder), (json::array({record("m1", 1)["summary"], nullptr})));
}

TEST_F(Runs, ARecordLeftWithoutItsSummaryIsListedAndFinished) {
  ASSERT_TRUE(save_run(folder, record("m1", 1'000)));
  // A save stopped between its two renames: the newest run's record is there, its summary is not.
  write(folder / "m2.json", record("m2", 2'000).dump());
  write(folder / "m3.json", record("m9", 3'000).dump());  // names another run: not this file's
  EXPECT_EQ(listed_ids(folder), (std::vector<std::string>{"\"m2\"", "\"m1\""}));
  EXPECT_EQ(get_run(folder, "latest"), record("m2", 2'000));
  // The repair wrote m2's summary, so the next listing reads it directly.
  ASSERT_TRUE(fs::exists(folder / "m2.sum.json")) << "finished, so the next listing reads only summaries";
  EXPECT_EQ(runs(folder), (json::array({record("m2", 2'000)["summary"], record("m1", 1'000)["summary"]})));
  EXPECT_FALSE(fs::exists(folder / "m3.sum.json"));
}

TEST_F(Runs, TheProcessFolderIsSetOnce) {
  Dir handed;
  EXPECT_FALSE(handed.get());
  EXPECT_EQ(save_run(handed, record("m1", 1)).error().message, "analyzer folder not set");
  EXPECT_TRUE(runs(handed).empty());
  EXPECT_FALSE(get_run(handed, "latest"));

  // As the checks show, the folder handed over gets "analyzer" appended, and the second `set_dir`
  // changes nothing.
  set_dir(handed, tmp.path());
  set_dir(handed, tmp.path() / "elsewhere");
  EXPECT_EQ(handed.get(), folder);
  ASSERT_TRUE(save_run(handed, record("m1", 1)));
  EXPECT_TRUE(fs::exists(folder / "m1.json"));
  EXPECT_EQ(runs(handed).size(), 1u);
  EXPECT_TRUE(get_run(handed, "latest"));
}

}  // namespace
}  // namespace tw::analyzer
