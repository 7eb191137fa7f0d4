/*
 * Finds the user's home, data and download folders from environment variables, the password
 * database and the user-dirs file, falling back to fixed places under home. home_dir is the base
 * that the other two fall back on. downloads_dir hands the file's text to user_dir_from, so the
 * parsing can be tested without a file.
 */
#include "shell/platform_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tw::shell {

namespace fs = std::filesystem;

namespace {

// Returns the variable only when it is set, not empty and starts with '/'; any other value reads
// as empty, so callers take their fallback.
fs::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return {};
  return v;
}

}  // namespace

tw::Result<fs::path> home_dir() {
  if (auto home = absolute_env("HOME"); !home.empty()) return home;
  // getpwuid_r stores the entry's strings in this 16384-byte scratch buffer; if the buffer is too
  // small the call fails and the error below is returned.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return tw::fail("no home folder is known for this user");
}

tw::Result<fs::path> data_home() {
  if (auto xdg = absolute_env("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share";
}

fs::path user_dir_from(std::string_view text, std::string_view key, const fs::path& home) {
  std::istringstream in{std::string(text)};
  std::string line;
  fs::path found;
  while (std::getline(in, line)) {
    // Matches only KEY= exactly, so a longer key sharing the prefix (KEY_X=) is skipped; the last
    // matching line wins because found is overwritten.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    // Strips one pair of surrounding double quotes; with home /home/u, "$HOME/Stuff/Downloads"
    // becomes /home/u/Stuff/Downloads.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
    // A value that is still relative after expansion is ignored, leaving any earlier match in
    // place.
    if (value.starts_with("/")) found = value;
  }
  return found;
}

tw::Result<fs::path> downloads_dir() {
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  fs::path config = absolute_env("XDG_CONFIG_HOME");
  if (config.empty()) config = *home / ".config";
  // A missing or unreadable file is not an error; the default below is used instead.
  std::ifstream file(config / "user-dirs.dirs");
  if (file) {
    std::stringstream ss;
    ss << file.rdbuf();
    if (auto dir = user_dir_from(ss.str(), "XDG_DOWNLOAD_DIR", *home); !dir.empty()) return dir;
  }
  return *home / "Downloads";
}

}  // namespace tw::shell
