/*
 * Tests the tree walker and the wipe flow on real files in temporary folders: sizes and deletion
 * around symbolic links, which folders are protected, how the marker is tied to one folder across
 * schedule and apply_pending, and when the legacy folder is offered or spared. EnvVar sets HOME,
 * TARNWICK_DATA_DIR or TARNWICK_BT_DB for one scope and unsets them when the scope ends, so the
 * overrides do not reach other tests.
 */
#include "app/wipe.h"
#include "bt/session/state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/test_shell.h"
#include "app/tree.h"
#include "fakes/temp_dir.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace tw::app;
using tw::app::testing::TestShell;

namespace {

using TempDir = tw::fakes::TempDir;

// Creates the parent folders first, so a single call can lay out a nested tree.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable for one test.
struct EnvVar {
  // The destructor unsets the variable rather than restoring any earlier value.
  std::string name;
  EnvVar(std::string n, const std::string& value) : name(std::move(n)) { ::setenv(name.c_str(), value.c_str(), 1); }
  ~EnvVar() { ::unsetenv(name.c_str()); }
};

}  // namespace

TEST(Tree, SizeCountsFilesAndNeverFollowsLinks) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  write(data / "a.bin", std::string(100, 'x'));
  write(data / "logs" / "b.log", std::string(23, 'y'));
  write(tmp.path() / "big" / "huge.bin", std::string(5000, 'z'));
  fs::create_directory_symlink(tmp.path() / "big", data / "link");
  // 100 + 23 = 123: the 5000 bytes behind data/link are not counted, because the link itself is
  // measured as nothing.
  EXPECT_EQ(tree::size_of(data), 123u);
  EXPECT_EQ(tree::size_of(data / "a.bin"), 100u);
  // A missing path counts 0 instead of failing.
  EXPECT_EQ(tree::size_of(tmp.path() / "missing"), 0u);
  fs::create_directories(tmp.path() / "empty");
  EXPECT_EQ(tree::size_of(tmp.path() / "empty"), 0u);
}

TEST(Tree, RemoveDeletesLinksNotTheirTargets) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  write(data / "deep" / "er" / "f", "1");
  write(tmp.path() / "keep" / "precious", "2");
  fs::create_directory_symlink(tmp.path() / "keep", data / "deep" / "to-keep");
  fs::create_symlink(tmp.path() / "keep" / "precious", data / "file-link");
  // The links inside the tree, one to a folder and one to a file, are unlinked while their targets
  // survive.
  ASSERT_TRUE(tree::remove(data));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(read(tmp.path() / "keep" / "precious"), "2");
  // A link in the folder's own place is refused: its target is not ours to delete.
  fs::create_directory_symlink(tmp.path() / "keep", tmp.path() / "linked");
  EXPECT_EQ(tree::remove(tmp.path() / "linked").error().message, "it is a symbolic link");
  EXPECT_TRUE(fs::exists(tmp.path() / "keep" / "precious"));
}

TEST(Wipe, ProtectedFolders) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home" / "u";
  fs::create_directories(home);
  fs::create_directory_symlink(home, tmp.path() / "to-home");
  struct Case {
    fs::path dir;
    std::optional<std::string> reason;
  };
  // home/sub/.. normalizes to home itself, tmp/home contains home, to-home is caught as a link
  // before it is resolved, and a folder below home is allowed.
  for (const auto& c : {Case{"/", "it is the root folder"}, Case{home, "it is the home folder"},
                        Case{home / "sub" / "..", "it is the home folder"}, Case{tmp.path() / "home", "it holds the home folder"},
                        Case{tmp.path() / "to-home", "it is a symbolic link"}, Case{home / ".local/share/x", std::nullopt}})
    EXPECT_EQ(wipe::protected_reason(c.dir, home), c.reason) << c.dir;
}

TEST(Wipe, MarkerHoldsTheAbsoluteFolderAndIsTiedToIt) {
  TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  write(a / "terminal.db", "a");
  write(b / "terminal.db", "b");
  // a/. is stored as the plain absolute path of a, which shows the normalization.
  ASSERT_TRUE(wipe::schedule(a / "."));
  EXPECT_EQ(read(tmp.path() / ".tarnwick-wipe"), a.string());
  // The copy on folder b shares the parent, but the marker is not for it.
  wipe::apply_pending(b);
  EXPECT_TRUE(fs::exists(b / "terminal.db"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".tarnwick-wipe"));
  // The matching start deletes a and the marker, and leaves b untouched.
  wipe::apply_pending(a);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(tmp.path() / ".tarnwick-wipe"));
  EXPECT_TRUE(fs::exists(b / "terminal.db"));
}

TEST(Wipe, MarkerThatNamesNoFolderDeletesNothing) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  // A bare word, an empty marker and the root path never equal the folder's absolute path, so
  // terminal.db survives each round.
  for (std::string content : {"wipe", "", "/"}) {
    write(dir / "terminal.db", "rows");
    write(tmp.path() / ".tarnwick-wipe", content);
    wipe::apply_pending(dir);
    EXPECT_TRUE(fs::exists(dir / "terminal.db")) << content;
  }
}

TEST(Wipe, MarkerForAMissingFolderIsStillRemoved) {
  TempDir tmp;
  // The folder never existed, yet apply_pending still clears the marker.
  ASSERT_TRUE(wipe::schedule(tmp.path() / "gone"));
  wipe::apply_pending(tmp.path() / "gone");
  EXPECT_FALSE(fs::exists(tmp.path() / ".tarnwick-wipe"));
}

TEST(Wipe, ScheduleRefusesWhatMustNotBeDeleted) {
  // The root has no parent, so marker_path is empty and schedule fails before the home check.
  EXPECT_EQ(wipe::schedule("/").error().message, "no parent folder");
  TempDir tmp;
  // With HOME pointed at the temporary folder, that folder is the home folder, and no marker may
  // be left in its parent.
  EnvVar home("HOME", tmp.path().string());
  EXPECT_EQ(wipe::schedule(tmp.path()).error().message, "cannot schedule the deletion: it is the home folder");
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / ".tarnwick-wipe"));
}

TEST(Wipe, WipeCurrentWritesTheMarkerAndRestarts) {
  TempDir tmp;
  // TARNWICK_DATA_DIR puts the data folder under the temporary folder, so the marker would land
  // there.
  EnvVar dir("TARNWICK_DATA_DIR", (tmp.path() / "data").string());
  TestShell shell;
  // The test shell cannot restart: the request is taken back and the failure reported.
  auto r = wipe::data_wipe_current(shell, [&shell] { return shell.restart(); });
  EXPECT_EQ(r.error().message, "could not restart: test shell");
  EXPECT_EQ(shell.log(), std::vector<std::string>{"restart"});
  EXPECT_FALSE(fs::exists(tmp.path() / ".tarnwick-wipe"));
}

TEST(Wipe, LegacyFolderBesideThePlatformFolder) {
  TempDir tmp;
  TestShell shell;
  // With data_home set, the platform data folder and the legacy folder are siblings under tmp.
  shell.data_home = tmp.path();
  const fs::path legacy = tmp.path() / "dev.pellum.fernquill";
  write(tmp.path() / "dev.pellum.marrowfin" / "terminal.db", "12345");
  // No legacy folder exists yet.
  EXPECT_TRUE(wipe::legacy_dirs(shell).empty());
  write(legacy / "notes.txt", "abc");
  EXPECT_EQ(wipe::legacy_dirs(shell), std::vector<fs::path>{legacy});
  {
    // The trainer still reads its database there: not offered.
    write(legacy / "replay.sqlite", "db");
    EXPECT_TRUE(wipe::legacy_dirs(shell).empty());
    EnvVar bt("TARNWICK_BT_DB", "/elsewhere/bt.sqlite");
    EXPECT_EQ(wipe::legacy_dirs(shell).size(), 1u);
  }
  fs::remove(legacy / "replay.sqlite");
  auto info = wipe::data_info(shell);
  ASSERT_TRUE(info);
  // The sizes are 5 bytes for "12345" and 3 for "abc", once the database file has been removed.
  EXPECT_EQ(nlohmann::json(*info), nlohmann::json::parse(R"({"current": {"path": ")" +
                                                         (tmp.path() / "dev.pellum.marrowfin").string() +
                                                         R"(", "bytes": 5}, "legacy": [{"path": ")" + legacy.string() +
                                                         R"(", "bytes": 3}]})"));
  {
    // With the data folder overridden no legacy folder is offered, so the legacy wipe fails.
    EnvVar dir("TARNWICK_DATA_DIR", (tmp.path() / "dev.pellum.marrowfin").string());
    EXPECT_TRUE(wipe::legacy_dirs(shell).empty());
    EXPECT_EQ(wipe::data_wipe_legacy(shell).error().message, "no legacy data found");
  }
  // After that scope ends, the legacy folder is deleted and reported while the data folder
  // remains.
  auto deleted = wipe::data_wipe_legacy(shell);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, std::vector<std::string>{legacy.string()});
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::exists(tmp.path() / "dev.pellum.marrowfin" / "terminal.db"));
}

TEST(Wipe, LegacyFolderIsSparedExactlyWhileTheTrainerUsesItsDatabase) {
  TempDir tmp;
  const fs::path data = tmp.path() / "dev.pellum.marrowfin";
  const fs::path legacy_db = tmp.path() / "dev.pellum.fernquill" / "replay.sqlite";
  // A folder at the database's path does not count: only a regular file makes the trainer use it
  // and spares the legacy folder.
  fs::create_directories(legacy_db);  // a folder of that name: the trainer ignores it
  for (bool file : {false, true}) {
    if (file) {
      fs::remove(legacy_db);
      write(legacy_db, "db");
    }
    EXPECT_EQ(tw::bt::uses_trainer_db(data, nullptr), file);
    EXPECT_EQ(tw::bt::db_path(data, nullptr) == legacy_db, file);
    EXPECT_EQ(wipe::legacy_candidates(data).empty(), file);
  }
}

TEST(Wipe, LegacyCandidateIsNeverTheDataFolderItself) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "dev.pellum.fernquill");
  // When the data folder itself bears the legacy name, the candidate equals it and is dropped,
  // with or without a trailing separator.
  EXPECT_TRUE(wipe::legacy_candidates(tmp.path() / "dev.pellum.fernquill").empty());
  EXPECT_TRUE(wipe::legacy_candidates(tmp.path() / "dev.pellum.fernquill" / "").empty());
}

TEST(Wipe, DataInfoFailsWithTheResolversError) {
  TestShell shell;  // no home
  // A TestShell without data_home fails app_data_dir, and data_info passes that message on
  // unchanged.
  EXPECT_EQ(wipe::data_info(shell).error().message, "no home folder is known for this user");
}
