#include "analyzer/dir.h"

#include <mutex>

namespace tw::analyzer {

namespace {
std::mutex dir_mutex;
std::optional<std::filesystem::path> remembered;
}  // namespace

void set_dir(const std::filesystem::path& data_dir) {
  std::lock_guard lock(dir_mutex);
  remembered = data_dir;
}

std::optional<std::filesystem::path> data_dir() {
  std::lock_guard lock(dir_mutex);
  return remembered;
}

}  // namespace tw::analyzer
