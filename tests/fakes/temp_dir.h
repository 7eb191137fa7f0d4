// A fresh folder under the system's temporary directory for one test, removed with everything in it
// when the test is done.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::fakes {

class TempDir {
 public:
  // The folder's name starts with `prefix`, so a leftover one says which tests made it.
  explicit TempDir(std::string_view prefix = "tw_") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A file in the folder; "terminal.db", the store's file, when no name is given.
  std::filesystem::path file(const std::string& name = "terminal.db") const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tw::fakes
