/*
 * Checks replace_file against a link to a 0750 file in a temporary folder named after the process
 * id, and unpack on plain and broken gzip input.
 */
#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tw::update;
namespace fs = std::filesystem;

TEST(ReplaceFile, ReplacesTheRealFileBehindALinkAndKeepsItsMode) {
  const fs::path dir = fs::temp_directory_path() / ("tw-install-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "opt");
  std::ofstream(dir / "opt" / "tarnwick") << "old";
  ::chmod((dir / "opt" / "tarnwick").c_str(), 0750);
  fs::create_symlink(dir / "opt" / "tarnwick", dir / "link");

  // The link is passed rather than the file, so the checks below show that the real file changed,
  // the link survived, the mode was kept and no temporary file was left beside it.
  ASSERT_TRUE(replace_file(dir / "link", "new program"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  std::ifstream in(dir / "opt" / "tarnwick");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "new program");
  struct stat st {};
  ::stat((dir / "opt" / "tarnwick").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "opt"), fs::directory_iterator()), 1);

  // A path that does not exist fails at canonical, before any temporary file is made, so nothing
  // appears there.
  auto missing = replace_file(dir / "nothing", "x");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(dir / "nothing"));
  fs::remove_all(dir);
}

TEST(Unpack, GzipIsInflatedAndAnythingElseIsTheProgram) {
  EXPECT_EQ(*unpack("\x7f" "ELF...", 100), "\x7f" "ELF...");
  // This starts with the gzip magic bytes, so inflation is attempted and its failure carries the
  // unpack prefix.
  std::string broken = "\x1f\x8b\x08 not really gzip";
  auto r = unpack(broken, 100);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("the archive could not be unpacked")) << r.error().message;
}
